/*
 * Compresses pixel arrays with TRLEEncoder, then checks the data two ways: UnpackCodes exposes the
 * LZW codes and their bit widths, and DecodeFrame must give the input pixels back. The encoder's
 * two arithmetic helpers, IntSqrt and TriangleCost, are checked directly, without a stream.
 */
#include "gif/rle_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gif/lzw_decoder.h"
#include "lzw_test_util.h"

namespace tolvo {

using namespace lzw_test;

namespace {

Bytes EncodeRle(int depth, int width, int height, const Bytes& pixels, bool interlaced = false) {
  TMemoryStream out;
  TRLEEncoder().Compress(out, depth, 1 << depth, width, height, interlaced, pixels.data());
  return out.Bytes();
}

Bytes DecodeFrame(const Bytes& data, int width, int height, bool interlaced = false) {
  Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  TBytesStream in(data);
  DecodeLzwPixels(in, pixels.data(), width, height, interlaced, {});
  return pixels;
}

}  // namespace

TEST(RleEncoder, CodeSequencesOfShortFrames) {
  struct Case {
    const char* name;
    int depth;
    Bytes pixels;
    std::vector<int> codes;
    std::vector<int> widths;
  };
  // At depth 8 the clear code is 256, the end code 257 and the first table entry 258. Ten pixels
  // of 7 become 7, 258, 259, 260, covering 1 + 2 + 3 + 4. At depth 1 the codes start at 3 bits
  // with clear 4 and end 5; once 7 is in the table, the next code, 8, needs 4 bits.
  const std::vector<Case> cases = {
      {"ten pixels of 7: runs of 1, 2, 3 and 4",
       8,
       Bytes(10, 7),
       {256, 7, 258, 259, 260, 257},
       {9, 9, 9, 9, 9, 9}},
      {"a run of 2 is cheaper as two plain codes",
       8,
       {1, 2, 2, 3},
       {256, 1, 2, 2, 3, 257},
       {9, 9, 9, 9, 9, 9}},
      {"two colors: the width grows after 3 codes",
       1,
       Bytes(10, 0),
       {4, 0, 6, 7, 8, 5},
       {3, 3, 3, 3, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto width = static_cast<int>(c.pixels.size());
    const Bytes data = EncodeRle(c.depth, width, 1, c.pixels);
    const UnpackedCodes u = UnpackCodes(data);
    EXPECT_EQ(u.codes, c.codes);
    EXPECT_EQ(u.widths, c.widths);
    EXPECT_TRUE(u.terminated);
    EXPECT_EQ(DecodeFrame(data, width, 1), c.pixels);
  }
}

TEST(RleEncoder, FramesWithoutRunsClearTheTableBeforeTheWidthGrows) {
  struct Case {
    int depth;
    int clearEvery;  // plain codes between two clear codes
  };
  // Depth 8 has 512 - 258 = 254 free 9-bit codes, and depth 4 has 32 - 18 = 14 free 5-bit ones. At
  // depths 3 and 1 the expected 9 is more than the free codes of the first width (6 and 2).
  for (const Case c : {Case{8, 254}, Case{4, 14}, Case{3, 9}, Case{1, 9}}) {
    SCOPED_TRACE(c.depth);
    const int colors = 1 << c.depth;
    Bytes pixels;
    // Neighbouring pixels always differ, so no run forms.
    for (int i = 0; i < 2000; ++i) pixels.push_back(static_cast<std::uint8_t>(i % colors));
    const Bytes data = EncodeRle(c.depth, 2000, 1, pixels);
    const UnpackedCodes u = UnpackCodes(data);
    // LZW data in a GIF has a code size of at least 2, so depth 1 also clears with 4.
    const int clear = 1 << std::max(c.depth, 2);
    // -1 marks that no clear code has come yet, so the opening one is not checked as the end of a
    // group.
    int sinceClear = -1;
    for (std::size_t i = 0; i + 1 < u.codes.size(); ++i) {
      if (u.codes[i] == clear) {
        if (sinceClear >= 0) {
          EXPECT_EQ(sinceClear, c.clearEvery) << i;
        }
        sinceClear = 0;
      } else {
        EXPECT_LT(u.codes[i], clear) << i;
        ++sinceClear;
      }
    }
    EXPECT_EQ(DecodeFrame(data, 2000, 1), pixels);
  }
}

TEST(RleEncoder, LongRunsReuseTheTableAndStayDecodable) {
  // A million pixels of one value need one code per run length, far fewer than pixels.
  const Bytes flat(1000000, 5);
  const Bytes flatData = EncodeRle(8, 1000, 1000, flat);
  // Run lengths 1 to 1414 add up to 1,000,405, so about 1414 codes cover the frame.
  EXPECT_LT(UnpackCodes(flatData).codes.size(), 1500u);
  EXPECT_EQ(DecodeFrame(flatData, 1000, 1000), flat);

  // Long runs of one value broken by single other pixels: the later runs reuse the codes of
  // the first, and the table fills and restarts in between.
  Bytes broken;
  for (int k = 0; k < 40; ++k) {
    broken.insert(broken.end(), static_cast<std::size_t>(20000 + 977 * k), 9);
    broken.push_back(static_cast<std::uint8_t>(k % 3));
    broken.insert(broken.end(), static_cast<std::size_t>(3 + k), 9);
    broken.push_back(200);
  }
  const int width = 1000;
  const auto height = static_cast<int>(broken.size() / width);
  // Cuts the pixels that do not fill a last row: 1,563,040 become 1000 x 1563.
  broken.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (bool interlaced : {false, true}) {
    const Bytes data = EncodeRle(8, width, height, broken, interlaced);
    EXPECT_EQ(DecodeFrame(data, width, height, interlaced), broken);
  }
}

TEST(RleEncoder, IntegerSquareRootIsTheFloor) {
  for (std::int64_t x = 0; x < 200000; ++x) {
    const std::int64_t r = TRLEEncoder::IntSqrt(x);
    ASSERT_TRUE(r * r <= x && (r + 1) * (r + 1) > x) << x;
  }
  // The second value is 65535 squared; the third is one below 1000000 squared and must give
  // 999999.
  for (std::int64_t x :
       {std::int64_t{2147483647}, std::int64_t{4294836225}, std::int64_t{999999999999}}) {
    const std::int64_t r = TRLEEncoder::IntSqrt(x);
    EXPECT_TRUE(r * r <= x && (r + 1) * (r + 1) > x) << x;
  }
}

TEST(RleEncoder, TriangleCostCountsRunCodes) {
  struct Case {
    std::int64_t count, limit, cost;
  };
  // Codes cover 1, 2, 3... pixels up to the limit, then start again at 1. With limit 3, 13 pixels
  // split into 6 + 6 + 1 and cost 3 + 3 + 1 = 7; 7363203 is 3837 * 3838 / 2, the most one pass
  // holds.
  const std::vector<Case> cases = {
      {0, 3837, 0},
      {1, 3837, 1},
      {2, 3837, 2},
      {3, 3837, 2},
      {4, 3837, 3},
      {10, 3837, 4},
      {11, 3837, 5},
      {6, 3, 3},
      {7, 3, 4},
      {13, 3, 7},
      {12, 3, 6},
      {7363203, 3837, 3837},
      {7363204, 3837, 3838},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TRLEEncoder::TriangleCost(c.count, c.limit), c.cost) << c.count << " " << c.limit;
  }
}

}  // namespace tolvo
