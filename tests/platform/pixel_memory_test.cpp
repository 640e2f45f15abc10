#include "platform/pixel_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bitmap.h"
#include "platform/file_bytes.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);

// Sizes on both sides of the two mapping thresholds, and ones that are not a whole number of
// pages.
constexpr std::size_t kSizes[] = {1,
                                  4096,
                                  TPixelBuffer::kPrefaultedBytes - 1,
                                  TPixelBuffer::kPrefaultedBytes,
                                  TPixelBuffer::kPrefaultedBytes + 5,
                                  TPixelBuffer::kMappedBytes - 1,
                                  TPixelBuffer::kMappedBytes, (std::size_t{5} << 20) + 3};

TEST(PixelMemory, BlocksOfEverySizeHoldWhatIsWritten) {
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    TPixelBuffer buffer(size);
    ASSERT_EQ(buffer.size(), size);
    ASSERT_NE(buffer.data(), nullptr);
    for (std::size_t i = 0; i < size; ++i) buffer.data()[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(buffer.data()[size - 1], static_cast<std::uint8_t>((size - 1) * 7));

    const TPixelBuffer zeroed = TPixelBuffer::Zeroed(size);
    EXPECT_TRUE(std::all_of(zeroed.data(), zeroed.data() + size, [](auto b) { return b == 0; }));

    TPixelBuffer moved(std::move(buffer));
    EXPECT_EQ(moved.size(), size);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.data(), nullptr);
  }
  EXPECT_TRUE(TPixelBuffer(0).empty());
}

// A freed block may come back for the next one of its length: with what was written into it
// for a plain block, but cleared for a zeroed one, however often it goes round.
TEST(PixelMemory, ZeroedBlocksAreClearedWhenTheirMemoryWasUsedBefore) {
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 3; ++round) {
      {
        TPixelBuffer used(size);
        std::fill(used.data(), used.data() + size, std::uint8_t{0xA5});
      }
      TPixelBuffer zeroed = TPixelBuffer::Zeroed(size);
      ASSERT_TRUE(std::all_of(zeroed.data(), zeroed.data() + size, [](auto b) { return b == 0; }));
      std::fill(zeroed.data(), zeroed.data() + size, std::uint8_t{0x5A});
      TPixelBuffer moved = std::move(zeroed);
      moved = TPixelBuffer();
      const TPixelBuffer again = TPixelBuffer::Zeroed(size);
      ASSERT_TRUE(std::all_of(again.data(), again.data() + size, [](auto b) { return b == 0; }));
    }
  }
}

// Blocks freed on one thread and taken on another: each thread's blocks hold what it wrote
// (ThreadSanitizer watches the blocks going round).
TEST(PixelMemory, FreedBlocksGoRoundBetweenThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 50; ++round) {
        const std::size_t size = TPixelBuffer::kMappedBytes + static_cast<std::size_t>(round % 3) * 4096;
        TPixelBuffer block = round % 2 == 0 ? TPixelBuffer(size) : TPixelBuffer::Zeroed(size);
        if (round % 2 == 1 && block.data()[size / 2] != 0) ++wrong;
        std::fill(block.data(), block.data() + size, static_cast<std::uint8_t>(t + 1));
        if (block.data()[0] != t + 1 || block.data()[size - 1] != t + 1) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A heap block freed over a heap block and a mapped one over a mapped one: the move
// assignment must free what it held, not leak or free twice (ASan and LSan watch this).
TEST(PixelMemory, MoveAssignmentFreesTheOldBlock) {
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    TPixelBuffer target(size);
    target = TPixelBuffer(size + 1);
    EXPECT_EQ(target.size(), size + 1);
    target = TPixelBuffer();
    EXPECT_TRUE(target.empty());
  }
}

TEST(PixelMemory, SharedBlocksAreCopiedBeforeWriting) {
  TSharedPixels first(TPixelBuffer::CopyOf(std::vector<std::uint8_t>{1, 2, 3}));
  TSharedPixels second = first;
  EXPECT_TRUE(first.Shared());
  EXPECT_EQ(first.data(), second.data());

  second.Mutable()[0] = 9;
  EXPECT_FALSE(first.Shared());
  EXPECT_NE(first.data(), second.data());
  EXPECT_EQ(first.data()[0], 1);
  EXPECT_EQ(second.data()[0], 9);

  // A holder alone writes in place.
  const std::uint8_t* before = second.data();
  second.Mutable()[1] = 8;
  EXPECT_EQ(second.data(), before);
  EXPECT_EQ(TSharedPixels().Mutable(), nullptr);
}

// Bitmaps made from one another share their pixels until one writes; reading never copies.
TEST(PixelMemory, BitmapCopiesShareUntilOneWrites) {
  TBitmap original;
  original.SetPixelFormat(TPixelFormat::pf24bit);
  original.SetSize(300, 200);
  original.Canvas().SetPixel(5, 6, kRed);

  TBitmap copy;
  copy.Assign(&original);
  EXPECT_EQ(copy.PixelMemory().data(), original.PixelMemory().data());
  const TBitmap& reader = copy;
  EXPECT_EQ(reader.ScanLine(6)[15], 0);  // blue byte of the red pixel
  EXPECT_EQ(copy.TransparentColor(), original.TransparentColor());
  EXPECT_EQ(copy.PixelMemory().data(), original.PixelMemory().data());

  struct TWrite {
    const char* Name;
    void (*Apply)(TBitmap&);
  };
  const TWrite writes[] = {
      {"scan line", [](TBitmap& b) { b.ScanLine(6)[15] = 0x42; }},
      {"canvas pixel", [](TBitmap& b) { b.Canvas().SetPixel(5, 6, kBlue); }},
      {"canvas fill", [](TBitmap& b) { b.Canvas().FillRect(Rect(0, 0, 300, 200)); }},
  };
  for (const TWrite& write : writes) {
    SCOPED_TRACE(write.Name);
    // Either side writing leaves the other as it was.
    for (const bool writeOriginal : {false, true}) {
      TBitmap other;
      other.Assign(&original);
      TBitmap& written = writeOriginal ? original : other;
      const TBitmap& kept = writeOriginal ? other : original;
      const TColor keptColor = kept.TransparentColor();
      write.Apply(written);
      EXPECT_NE(written.PixelMemory().data(), kept.PixelMemory().data());
      EXPECT_EQ(const_cast<TBitmap&>(kept).Canvas().Pixel(5, 6), kRed);
      EXPECT_EQ(kept.TransparentColor(), keptColor);
      if (writeOriginal) original.Canvas().SetPixel(5, 6, kRed);
    }
  }
}

std::string TemporaryPath(const char* name) {
  return ::testing::TempDir() + "pixel_memory_" + std::to_string(::getpid()) + "_" + name;
}

// A file's bytes from the stream's position to its end, mapped or read; an empty file and
// a position at the end give no bytes.
TEST(PixelMemory, FileBytesStartAtTheStreamPosition) {
  std::vector<std::uint8_t> contents(3 << 20);
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i / 3);
  struct TCase {
    const char* Name;
    std::size_t Size;
    std::int64_t Position;
  };
  const TCase cases[] = {
      {"whole file", contents.size(), 0},
      {"from an offset", contents.size(), 12345},
      {"at the end", contents.size(), static_cast<std::int64_t>(contents.size())},
      {"small file", 10, 4},
      {"empty file", 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = TemporaryPath("file_bytes");
    {
      TFileStream out(path, TFileMode::fmCreate);
      out.WriteBuffer(contents.data(), static_cast<std::int64_t>(c.Size));
      out.Close();
    }
    TFileStream in(path, TFileMode::fmOpenRead);
    in.SetPosition(c.Position);
    const TFileBytes bytes(in);
    ASSERT_EQ(bytes.Bytes().size(), c.Size - static_cast<std::size_t>(c.Position));
    EXPECT_TRUE(
        std::equal(bytes.Bytes().begin(), bytes.Bytes().end(), contents.begin() + c.Position));
    std::remove(path.c_str());
  }
}

}  // namespace

}  // namespace tolvo
