#include "gif/lzw_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "gif/lzw_decoder.h"
#include "gif/rle_encoder.h"
#include "lzw_test_util.h"
#include "platform/exceptions.h"

#ifdef TOLVO_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace tolvo {

using namespace lzw_test;

namespace {

enum class Kind { LZW, RunLength };

std::unique_ptr<TGIFEncoder> MakeEncoder(Kind kind) {
  if (kind == Kind::LZW) return std::make_unique<TLZWEncoder>();
  return std::make_unique<TRLEEncoder>();
}

Bytes Encode(Kind kind, int depth, int allowed, int width, int height, bool interlaced,
             const Bytes& pixels) {
  TMemoryStream out;
  MakeEncoder(kind)->Compress(out, depth, allowed, width, height, interlaced, pixels.data());
  return out.Bytes();
}

Bytes Decode(const Bytes& data, int width, int height, bool interlaced) {
  Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  TBytesStream in(data);
  std::vector<std::string> warnings;
  DecodeLzwPixels(in, pixels.data(), width, height, interlaced,
                  [&](std::string_view m) { warnings.emplace_back(m); });
  EXPECT_TRUE(warnings.empty());
  // The decoder stops after the terminating sub-block, except when the run-length encoder's
  // code count runs out at the frame's last code: then a clear code precedes the end code,
  // the decoder takes the end code as the first value of a new table and leaves the
  // terminator unread unless the end code's bits made it load the next sub-block (the block
  // reader skips a 0 byte between blocks).
  const UnpackedCodes u = UnpackCodes(data);
  const bool clearBeforeEnd =
      u.codes.size() >= 2 && u.codes[u.codes.size() - 2] == 1 << u.minCodeSize;
  const auto size = static_cast<std::int64_t>(data.size());
  if (clearBeforeEnd) {
    EXPECT_GE(in.Position(), size - 1);
  } else {
    EXPECT_EQ(in.Position(), size);
  }
  return pixels;
}

// The pixels in the order the encoders walk them.
Bytes StoredOrder(const Bytes& pixels, int width, int height, bool interlaced) {
  if (!interlaced) return pixels;
  Bytes out;
  for (int row : InterlacedRowOrder(height)) {
    const auto start = pixels.begin() + static_cast<std::ptrdiff_t>(row) * width;
    out.insert(out.end(), start, start + width);
  }
  return out;
}

// The LZW encoding algorithm with an ordinary map for the string table: the codes must not
// depend on how the table is stored. With refusedAt, the pixel at that place in stored order
// is refused: the result is what the encoder wrote before reading it, the code size byte and
// the complete bytes of the codes so far in sub-blocks, without a terminator.
Bytes ReferenceLzw(int depth, int width, int height, bool interlaced, const Bytes& pixels,
                   std::size_t refusedAt = SIZE_MAX) {
  const int minCodeSize = std::max(depth, 2);
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  const int initial = minCodeSize + 1;
  Bytes payload;
  std::uint32_t acc = 0;
  int held = 0;
  int codeWidth = initial;
  int largest = (1 << codeWidth) - 1;
  bool clearPending = false;
  int nextCode = 0;
  std::unordered_map<std::uint32_t, int> table;
  const auto emit = [&](int code) {
    acc |= static_cast<std::uint32_t>(code) << held;
    held += codeWidth;
    while (held >= 8 || (code == end && held > 0)) {
      payload.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      held -= 8;
    }
    if (held < 0) held = 0;
    if (clearPending) {
      codeWidth = initial;
      largest = (1 << initial) - 1;
      clearPending = false;
    } else if (nextCode > largest) {
      ++codeWidth;
      largest = codeWidth == 12 ? 4096 : (1 << codeWidth) - 1;
    }
  };
  const auto emitClear = [&] {
    clearPending = true;
    emit(clear);
    table.clear();
    nextCode = clear + 2;
  };
  const auto refused = [&] {
    Bytes out{static_cast<std::uint8_t>(minCodeSize)};
    Bytes blocks = SubBlocks(payload);
    blocks.pop_back();
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
  };
  if (width > 0 && height > 0) {
    const Bytes order = StoredOrder(pixels, width, height, interlaced);
    emitClear();
    if (refusedAt == 0) return refused();
    int prefix = order[0];
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (i == refusedAt) return refused();
      const int c = order[i];
      const std::uint32_t key =
          (static_cast<std::uint32_t>(prefix) << 8) | static_cast<std::uint32_t>(c);
      const auto found = table.find(key);
      if (found != table.end()) {
        prefix = found->second;
        continue;
      }
      emit(prefix);
      prefix = c;
      if (nextCode < 4095) {
        table[key] = nextCode++;
      } else {
        emitClear();
      }
    }
    emit(prefix);
  }
  emit(end);
  Bytes out{static_cast<std::uint8_t>(minCodeSize)};
  const Bytes blocks = SubBlocks(payload);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

#ifdef TOLVO_HAVE_GIFLIB
// Wraps one frame's image data into a file (global table of 256 entries) and decodes it
// with giflib.
Bytes GiflibDecode(const Bytes& data, int width, int height, bool interlaced) {
  const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto hi = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
  const std::uint8_t screen[] = {'G',       'I',        'F',        '8',  '9', 'a', lo(width),
                                 hi(width), lo(height), hi(height), 0xF7, 0,   0};
  Bytes file(sizeof screen + 768, 0);
  std::copy(std::begin(screen), std::end(screen), file.begin());
  const Bytes descriptor = {0x2C,       0,
                            0,          0,
                            0,          lo(width),
                            hi(width),  lo(height),
                            hi(height), static_cast<std::uint8_t>(interlaced ? 0x40 : 0)};
  file.insert(file.end(), descriptor.begin(), descriptor.end());
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(0x3B);

  struct Reader {
    const Bytes* bytes;
    std::size_t pos;
  } reader{&file, 0};
  const InputFunc read = [](GifFileType* gif, GifByteType* buffer, int count) -> int {
    auto* r = static_cast<Reader*>(gif->UserData);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(count), r->bytes->size() - r->pos);
    std::memcpy(buffer, r->bytes->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
  };
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read, &error);
  if (gif == nullptr) return {};
  Bytes pixels;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
    const GifByteType* raster = gif->SavedImages[0].RasterBits;
    pixels.assign(raster, raster + static_cast<std::ptrdiff_t>(width) * height);
  }
  DGifCloseFile(gif, &error);
  return pixels;
}
#endif

Bytes MakePixels(int pattern, int colors, int width, int height, std::mt19937& rng) {
  Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::size_t i = 0;
  switch (pattern) {
    case 0:  // noise
      for (auto& p : pixels) p = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(colors));
      break;
    case 1:  // runs of random length, now and then very long
      while (i < pixels.size()) {
        const std::size_t run = rng() % 8 == 0 ? rng() % 5000 : 1 + rng() % 40;
        const auto value = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(colors));
        for (std::size_t k = 0; k < run && i < pixels.size(); ++k) pixels[i++] = value;
      }
      break;
    default:  // stripes: rows of a gradient
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          pixels[i++] = static_cast<std::uint8_t>((x / 3 + y) % colors);
      break;
  }
  return pixels;
}

}  // namespace

TEST(LzwEncoder, OnePixelFrameBytes) {
  // Code size 8, one sub-block of 4 bytes holding the 9-bit codes 256, 0 and 257.
  const Bytes expected = {0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00};
  for (Kind kind : {Kind::LZW, Kind::RunLength}) {
    for (int allowed : {1, 256}) {
      EXPECT_EQ(Encode(kind, 8, allowed, 1, 1, false, {0}), expected);
      EXPECT_EQ(Encode(kind, 8, allowed, 1, 1, true, {0}), expected);
    }
  }
}

TEST(LzwEncoder, CodeSizesAndWidthsOfTheFirstAndLastCodes) {
  struct Case {
    int depth;
    int minCodeSize;
    int clear;
  };
  for (const Case c : {Case{1, 2, 4}, Case{2, 2, 4}, Case{3, 3, 8}, Case{8, 8, 256}}) {
    SCOPED_TRACE(c.depth);
    const Bytes pixels = {0, 1, 1, 0, 1, 1};
    const UnpackedCodes u = UnpackCodes(Encode(Kind::LZW, c.depth, 2, 3, 2, false, pixels));
    EXPECT_EQ(u.minCodeSize, c.minCodeSize);
    EXPECT_EQ(u.codes.front(), c.clear);
    EXPECT_EQ(u.widths.front(), c.minCodeSize + 1);
    EXPECT_EQ(u.codes.back(), c.clear + 1);
    EXPECT_TRUE(u.terminated);
  }
  // A frame without pixels is only the end code.
  const UnpackedCodes empty = UnpackCodes(Encode(Kind::LZW, 8, 256, 0, 5, false, {}));
  EXPECT_EQ(empty.codes, std::vector<int>{257});
}

TEST(LzwEncoder, IdenticalPixelsMakeGrowingStringsWithoutClearCodes) {
  const Bytes pixels(5000, 3);
  const Bytes data = Encode(Kind::LZW, 8, 256, 100, 50, false, pixels);
  const UnpackedCodes u = UnpackCodes(data);
  std::vector<int> expected = {256, 3};
  // Strings of 1, 2, 3, ... pixels: codes 258, 259, ... until the rest is a shorter string.
  int done = 1;
  int length = 2;
  for (int code = 258; done + length <= 5000; ++code, ++length) {
    expected.push_back(code);
    done += length;
  }
  if (done < 5000) expected.push_back(258 + (5000 - done) - 2);
  expected.push_back(257);
  EXPECT_EQ(u.codes, expected);
  EXPECT_EQ(Decode(data, 100, 50, false), pixels);
}

TEST(LzwEncoder, InterlacedFramesAreWrittenInPassOrder) {
  struct Case {
    int height;
    std::vector<int> order;
  };
  for (const Case& c :
       {Case{3, {0, 2, 1}}, Case{4, {0, 2, 1, 3}}, Case{9, {0, 8, 4, 2, 6, 1, 3, 5, 7}}}) {
    for (Kind kind : {Kind::LZW, Kind::RunLength}) {
      SCOPED_TRACE(c.height);
      Bytes pixels;
      for (int row = 0; row < c.height; ++row)
        pixels.insert(pixels.end(), 4, static_cast<std::uint8_t>(row));
      const Bytes data = Encode(kind, 4, 16, 4, c.height, true, pixels);
      // Read back without de-interlacing, the rows come in the stored order.
      const Bytes stored = Decode(data, 4, c.height, false);
      for (std::size_t k = 0; k < c.order.size(); ++k) EXPECT_EQ(stored[k * 4], c.order[k]);
      EXPECT_EQ(Decode(data, 4, c.height, true), pixels);
      EXPECT_NE(data, Encode(kind, 4, 16, 4, c.height, false, pixels));
    }
  }
}

TEST(LzwEncoder, PixelBeyondTheColorCountRaisesAndKeepsWhatWasWritten) {
  for (Kind kind : {Kind::LZW, Kind::RunLength}) {
    SCOPED_TRACE(kind == Kind::LZW ? "LZW" : "run-length");
    // 300 pixels below 4 give a few full sub-blocks worth of codes, then the value 4.
    Bytes pixels;
    std::mt19937 rng(3);
    for (int i = 0; i < 3000; ++i) pixels.push_back(static_cast<std::uint8_t>(rng() % 4));
    pixels.push_back(4);
    TMemoryStream out;
    try {
      MakeEncoder(kind)->Compress(out, 8, 4, 3001, 1, false, pixels.data());
      FAIL() << "no exception";
    } catch (const GIFException& error) {
      EXPECT_STREQ(error.what(), "Color not in color table");
    }
    const UnpackedCodes u = UnpackCodes(out.Bytes());
    EXPECT_EQ(u.minCodeSize, 8);
    EXPECT_FALSE(u.terminated);
    ASSERT_GE(u.blockSizes.size(), 2u);
    EXPECT_EQ(u.blockSizes.front(), 255);
    EXPECT_EQ(u.codes.front(), 256);

    TMemoryStream first;
    EXPECT_THROW(MakeEncoder(kind)->Compress(first, 2, 3, 2, 1, false, Bytes{3, 0}.data()),
                 GIFException);
    EXPECT_EQ(first.Bytes().front(), 2);
  }
}

// A refused pixel anywhere, also around the places where the encoder hands its bytes on
// (every 4096 pixels) and where the string table fills up and a clear code follows.
TEST(LzwEncoder, RefusedPixelKeepsExactlyTheCodesBeforeIt) {
  std::mt19937 rng(5);
  const int width = 97;
  const int height = 103;
  Bytes pixels(static_cast<std::size_t>(width) * height);
  for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>(rng() % 200);
  std::vector<std::size_t> places = {0, 1, 2, 4095, 4096, 4097, 8192, pixels.size() - 1};
  for (std::size_t i = 3000; i < 5000; i += 37) places.push_back(i);
  for (bool interlaced : {false, true}) {
    const Bytes order = StoredOrder(pixels, width, height, interlaced);
    for (const std::size_t at : places) {
      SCOPED_TRACE(std::to_string(at) + (interlaced ? " interlaced" : ""));
      Bytes bad = pixels;
      // The place in display order of the pixel walked at stored place `at`.
      std::size_t display = at;
      if (interlaced) {
        const std::vector<int> rows = InterlacedRowOrder(height);
        display = static_cast<std::size_t>(rows[at / width]) * width + at % width;
      }
      bad[display] = 200;
      TMemoryStream out;
      EXPECT_THROW(TLZWEncoder().Compress(out, 8, 200, width, height, interlaced, bad.data()),
                   GIFException);
      ASSERT_EQ(out.Bytes(), ReferenceLzw(8, width, height, interlaced, bad, at));
    }
  }
}

TEST(LzwEncoder, CodesEqualTheAlgorithmWithAnyStringTable) {
  std::mt19937 rng(99);
  for (int depth = 1; depth <= 8; ++depth) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      for (bool interlaced : {false, true}) {
        SCOPED_TRACE(std::to_string(depth) + " " + std::to_string(pattern) + " " +
                     std::to_string(interlaced));
        const int width = 1 + static_cast<int>(rng() % 300);
        const int height = 1 + static_cast<int>(rng() % 150);
        const Bytes pixels = MakePixels(pattern, 1 << depth, width, height, rng);
        EXPECT_EQ(Encode(Kind::LZW, depth, 1 << depth, width, height, interlaced, pixels),
                  ReferenceLzw(depth, width, height, interlaced, pixels));
      }
    }
  }
}

// Encode, then decode with this codec's decoder and with giflib: the pixels come back.
TEST(LzwEncoder, RoundTripsAcrossCodeSizesSizesAndBothEncoders) {
  struct Size {
    int width, height;
  };
  const std::vector<Size> sizes = {{1, 1}, {1, 9},   {2, 2},  {3, 5},
                                   {7, 3}, {17, 17}, {64, 9}, {301, 203}};
  std::mt19937 rng(2024);
  int giflibChecked = 0;
  for (Kind kind : {Kind::LZW, Kind::RunLength}) {
    for (int depth = 1; depth <= 8; ++depth) {
      for (const Size s : sizes) {
        for (int pattern = 0; pattern < 3; ++pattern) {
          for (bool interlaced : {false, true}) {
            SCOPED_TRACE((kind == Kind::LZW ? "LZW " : "run-length ") + std::to_string(depth) +
                         " bits " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                         " pattern " + std::to_string(pattern) + (interlaced ? " interlaced" : ""));
            const int colors = 1 << depth;
            const Bytes pixels = MakePixels(pattern, colors, s.width, s.height, rng);
            const Bytes data = Encode(kind, depth, colors, s.width, s.height, interlaced, pixels);
            ASSERT_EQ(Decode(data, s.width, s.height, interlaced), pixels);
#ifdef TOLVO_HAVE_GIFLIB
            ASSERT_EQ(GiflibDecode(data, s.width, s.height, interlaced), pixels);
            ++giflibChecked;
#endif
          }
        }
      }
    }
  }
#ifdef TOLVO_HAVE_GIFLIB
  EXPECT_EQ(giflibChecked, 2 * 8 * 8 * 3 * 2);
#endif
}

TEST(HashTable, FindsEveryStoredKeyAndEndsOnMisses) {
  // As many entries as a string table holds between two clear codes, half of them crowded
  // into a run of neighbouring slots.
  std::vector<std::uint32_t> keys;
  std::set<std::uint32_t> crowded;
  for (std::uint32_t key = 0; keys.size() < 2000 && key < (1u << 20); ++key) {
    if (THashTable::Hash(key) < 64) keys.push_back(key);
  }
  ASSERT_EQ(keys.size(), 2000u);
  std::mt19937 rng(5);
  std::set<std::uint32_t> used(keys.begin(), keys.end());
  while (keys.size() < 4095) {
    const std::uint32_t key = rng() % (4095u << 8);
    if (used.insert(key).second) keys.push_back(key);
  }
  THashTable table;
  for (std::size_t i = 0; i < keys.size(); ++i) table.StoreCode(keys[i], static_cast<int>(i));
  for (std::size_t i = 0; i < keys.size(); ++i)
    ASSERT_EQ(table.FindCode(keys[i]), static_cast<int>(i));
  for (std::uint32_t key = 0; key < 5000; ++key) {
    if (used.count(key) == 0) {
      ASSERT_EQ(table.FindCode(key), -1) << key;
    }
  }
  table.Wipe();
  EXPECT_EQ(table.FindCode(keys.front()), -1);
}

}  // namespace tolvo
