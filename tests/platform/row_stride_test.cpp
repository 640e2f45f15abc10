/*
 * Checks the row length calculation, which rounds a row's bits up to whole alignment units and
 * gives the result in bytes.
 */
#include "platform/row_stride.h"

#include <gtest/gtest.h>

namespace tolvo {

namespace {

TEST(RowStride, RowBytesForPadsToTheAlignment) {
  struct TCase {
    std::int64_t Count;
    int Bits;
    int Alignment;
    std::int64_t Bytes;
  };
  // For example, 5 pixels of 8 bits make 40 bits, rounded up to 64, so 8 bytes; 17 pixels of 1 bit
  // need two 16-bit units, so 4 bytes.
  for (const TCase& c :
       {TCase{1, 24, 32, 4}, TCase{5, 8, 32, 8}, TCase{4, 8, 32, 4}, TCase{0, 8, 32, 0},
        TCase{33, 1, 32, 8}, TCase{3, 4, 32, 4}, TCase{17, 1, 16, 4}, TCase{16, 1, 16, 2},
        TCase{3, 1, 8, 1}, TCase{100000, 24, 32, 300000}}) {
    EXPECT_EQ(RowBytesFor(c.Count, c.Bits, c.Alignment), c.Bytes)
        << c.Count << " x " << c.Bits << " / " << c.Alignment;
  }
}

TEST(RowStride, DefaultsToFourByteRows) {
  // Bitmaps, BMP files and the DIB writer all pad to 32 bits.
  static_assert(RowBytesFor(1, 1) == 4 && RowBytesFor(32, 1) == 4 && RowBytesFor(33, 1) == 8);
  static_assert(RowBytesFor(3, 24) == 12 && RowBytesFor(5, 16) == 12 && RowBytesFor(7, 4) == 4);
  EXPECT_EQ(RowBytesFor(0, 32), 0);
  EXPECT_EQ(RowBytesFor(65535, 32), 65535 * 4);
}

}  // namespace

}  // namespace tolvo
