/*
 * Checks the stream that cuts written bytes into GIF sub-blocks, each a length byte followed by at
 * most 255 data bytes. A full sub-block goes to the target at once, while a shorter rest waits
 * until the writer is closed or destroyed. The tests therefore look at the target both before and
 * after that moment. They also cover the operations the stream refuses and a target that fails for
 * a while.
 */
#include "gif/gif_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace tolvo {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sub-block lengths found in what the writer produced, and the bytes after each write step.
std::vector<int> BlockLengths(const Bytes& bytes) {
  std::vector<int> lengths;
  // Steps over the length byte and its data. A terminator would be listed as 0, so the expected
  // lists also show that the writer adds none.
  for (std::size_t p = 0; p < bytes.size(); p += bytes[p] + 1u) lengths.push_back(bytes[p]);
  return lengths;
}

// A target whose writes fail while failing is set.
class FlakyStream : public TMemoryStream {
 public:
  bool failing = false;
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // Reports zero bytes written without throwing, so raising the error is left to the caller.
    return failing ? 0 : TMemoryStream::Write(buffer, count);
  }
};

}  // namespace

TEST(GifWriter, CutsBytesIntoSubBlocks) {
  struct Case {
    const char* name;
    int bytes;
    bool oneByOne;
    std::vector<int> beforeClose;  // sub-block lengths written while writing
    std::vector<int> afterClose;
  };
  const std::vector<Case> cases = {
      {"255 bytes one by one: one full sub-block at the 255th byte", 255, true, {255}, {255}},
      {"256 bytes: a full sub-block, and one of 1 byte at the end", 256, true, {255}, {255, 1}},
      {"600 bytes in one write: two full sub-blocks at once, 90 bytes at the end",
       600,
       false,
       {255, 255},
       {255, 255, 90}},
      {"510 bytes in one write end with a full sub-block", 510, false, {255, 255}, {255, 255}},
      {"nothing written: nothing at all", 0, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream target;
    Bytes data(static_cast<std::size_t>(c.bytes));
    // Multiples of 7 modulo 256 repeat only after 256 bytes, so lost or swapped neighbors show in
    // the joined data.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    {
      // The inner scope ends the writer's life without a call to Close, so its destructor has to
      // send the buffered rest.
      TGIFWriter writer(target);
      if (c.oneByOne) {
        for (std::uint8_t b : data) writer.PutByte(b);
      } else {
        EXPECT_EQ(writer.Write(data.data(), c.bytes), c.bytes);
      }
      EXPECT_EQ(BlockLengths(target.Bytes()), c.beforeClose);
    }
    EXPECT_EQ(BlockLengths(target.Bytes()), c.afterClose);
    Bytes joined;
    for (std::size_t p = 0; p < target.Bytes().size(); p += target.Bytes()[p] + 1u) {
      joined.insert(
          joined.end(), target.Bytes().begin() + static_cast<std::ptrdiff_t>(p + 1),
          target.Bytes().begin() + static_cast<std::ptrdiff_t>(p + 1 + target.Bytes()[p]));
    }
    EXPECT_EQ(joined, data);
  }
}

TEST(GifWriter, RefusesReadAndSeekWithThePlatformError) {
  TMemoryStream target;
  TGIFWriter writer(target);
  std::uint8_t byte = 0;
  const auto expectRefused = [](auto&& operation) {
    try {
      operation();
      // FAIL returns from the lambda only, so the remaining operations are still checked.
      FAIL() << "no exception";
    } catch (const GIFException&) {
      FAIL() << "a codec error instead of the platform's";
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), "Invalid stream operation");
    }
  };
  expectRefused([&] { writer.Read(&byte, 1); });
  expectRefused([&] { writer.Seek(0, TSeekOrigin::soBeginning); });
  expectRefused([&] { (void)writer.Size(); });
  expectRefused([&] { (void)writer.Position(); });
  // The base stream refuses writing as well; only the writer accepts it.
  TGIFStream plain(target);
  expectRefused([&] { plain.Write(&byte, 1); });
  EXPECT_TRUE(target.Bytes().empty());
}

TEST(GifWriter, AFailedSubBlockStaysBufferedAndGoesOutOnTheNextWrite) {
  FlakyStream target;
  TGIFWriter writer(target);
  for (int i = 0; i < 254; ++i) writer.PutByte(1);
  target.failing = true;
  // The 255th byte completes the sub-block and triggers the failing write. The byte itself has
  // been taken and must not be put again.
  EXPECT_THROW(writer.PutByte(2), EWriteError);
  EXPECT_TRUE(writer.BytesPending());
  target.failing = false;
  // The pending full sub-block goes out first, then 3 starts a new one.
  writer.PutByte(3);
  writer.Close();
  EXPECT_EQ(BlockLengths(target.Bytes()), (std::vector<int>{255, 1}));
  // Offset 0 is the length 255, offsets 1 to 254 hold the ones, 255 the 2, 256 the next length and
  // 257 the 3.
  EXPECT_EQ(target.Bytes()[255], 2);
  EXPECT_EQ(target.Bytes()[257], 3);
}

}  // namespace tolvo
