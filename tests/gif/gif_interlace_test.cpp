#include "gif/gif_interlace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tolvo {

namespace {

constexpr int CountRows(int height) {
  int count = 0;
  for (const int row : TInterlacedRows(height)) {
    if (row < 0 || row >= height) return -1;
    ++count;
  }
  return count;
}
static_assert(CountRows(0) == 0 && CountRows(-3) == 0 && CountRows(1) == 1 && CountRows(17) == 17);

// The order itself is checked for heights 0 to 17 with the decoder's InterlacedRowOrder;
// here: every row exactly once for taller frames, each pass in ascending order.
TEST(GifInterlace, VisitsEveryRowOnceInPassOrder) {
  for (int height = 0; height <= 300; ++height) {
    SCOPED_TRACE(height);
    std::vector<int> seen(static_cast<std::size_t>(height), 0);
    std::vector<int> order;
    for (const int row : TInterlacedRows(height)) {
      ASSERT_GE(row, 0);
      ASSERT_LT(row, height);
      ++seen[static_cast<std::size_t>(row)];
      order.push_back(row);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), height);
    std::vector<int> expected;
    for (const TInterlacePass& pass : kInterlacePasses)
      for (int row = pass.Start; row < height; row += pass.Step) expected.push_back(row);
    EXPECT_EQ(order, expected);
  }
}

}  // namespace

}  // namespace tolvo
