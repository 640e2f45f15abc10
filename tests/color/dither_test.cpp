/*
 * Checks engines that pass the color error of a pixel on to its neighbours before a lookup picks
 * the palette entry. Feed drives an engine row by row: DitherPixel and SkipPixel advance the scan
 * column, and NextRow turns the direction around. The cases traced by hand use a recording lookup,
 * whose Asked list shows the values after the error was added and clamped. The accumulating
 * engines are also compared pixel by pixel with ReferenceDither, which keeps error cells for the
 * whole picture.
 */
#include "color/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "color/fixed_palettes.h"
#include "color/reduce.h"
#include "color_fixtures.h"
#include "platform/exceptions.h"

namespace tolvo {

namespace {

using color_fixtures::TRecordingLookup;
using color_fixtures::TRgb;

const TDitherKind kAllKinds[] = {
    TDitherKind::dkNearestColor, TDitherKind::dkFloydSteinberg,    TDitherKind::dkStucki,
    TDitherKind::dkSierra,       TDitherKind::dkJarvisJudiceNinke, TDitherKind::dkStevensonArce,
    TDitherKind::dkBurkes};

std::string KindName(TDitherKind kind) {
  return "dither kind " + std::to_string(static_cast<int>(kind));
}

// Feeds a picture through an engine in the callers' order; returns the indices, row-major.
std::vector<int> Feed(TDitherEngine& engine, int width, int height,
                      const std::function<TRgb(int, int)>& pixel) {
  // -1 is not a palette index, so a pixel that was never visited stands out in the result.
  std::vector<int> indices(static_cast<std::size_t>(width * height), -1);
  for (int y = 0; y < height; ++y) {
    // The column runs out at width on rows to the right and below 0 on rows to the left, hence
    // both bounds. It is read again after each pixel because DitherPixel advances it.
    for (int x = engine.ScanColumn(); x >= 0 && x < width; x = engine.ScanColumn()) {
      const TRgb in = pixel(x, y);
      TRgb out;
      indices[static_cast<std::size_t>(y * width + x)] =
          engine.DitherPixel(in.R, in.G, in.B, out.R, out.G, out.B);
    }
    engine.NextRow();
  }
  return indices;
}

// The red values a recording lookup was asked for, in visiting order.
std::vector<int> AskedRed(const TRecordingLookup& lookup) {
  std::vector<int> reds;
  for (const TRgb& c : lookup.Asked) reds.push_back(c.R);
  return reds;
}

TEST(DitherEngine, NearestColorIsTheLookupAloneInSerpentineOrder) {
  TRecordingLookup lookup({0, 0, 0});
  TDitherEngine engine(3, lookup);
  EXPECT_EQ(engine.ScanColumn(), 0);
  EXPECT_EQ(engine.ScanDirection(), 1);
  Feed(engine, 3, 3, [](int x, int y) {
    return TRgb{static_cast<std::uint8_t>(10 * y + x), 0, 0};
  });
  // Row 1 is visited from column 2 down, which gives 12, 11, 10. The black answers leave errors
  // behind, yet the values arrive unchanged, so this engine spreads nothing. Three NextRow calls
  // leave it at the right end of a row to the left.
  EXPECT_EQ(AskedRed(lookup), (std::vector<int>{0, 1, 2, 12, 11, 10, 20, 21, 22}));
  EXPECT_EQ(engine.ScanDirection(), -1);
  EXPECT_EQ(engine.ScanColumn(), 2);
}

TEST(DitherEngine, WebColorsGiveNoErrorWithEveryEngine) {
  const HPALETTE web = MakeWebPalette();
  auto pixel = [](int x, int y) {
    // Picks a web index and rebuilds its exact color, so no error arises. Pixel (1, 1) gives 38,
    // which is levels 1, 0, 2 and color (51, 0, 102), and 38 must come back.
    const int index = (x * 7 + y * 31) % 216;
    return TRgb{static_cast<std::uint8_t>(index / 36 * 51),
                static_cast<std::uint8_t>(index / 6 % 6 * 51),
                static_cast<std::uint8_t>(index % 6 * 51)};
  };
  for (const TDitherKind kind : kAllKinds) {
    SCOPED_TRACE(KindName(kind));
    TNetscapeColorLookup lookup(web);
    const auto engine = CreateDitherEngine(kind, 9, lookup);
    const std::vector<int> indices = Feed(*engine, 9, 6, pixel);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 9; ++x) {
        ASSERT_EQ(indices[static_cast<std::size_t>(y * 9 + x)], (x * 7 + y * 31) % 216)
            << x << "," << y;
      }
    }
  }
}

TEST(FloydSteinberg, FlatGrayInBlackAndWhite) {
  TMonochromeLookup lookup(nullptr);
  TFloydSteinbergDitherer engine(16, lookup);
  const std::vector<int> indices = Feed(engine, 16, 16, [](int, int) {
    return TRgb{128, 128, 128};
  });
  EXPECT_EQ(indices[0], 1);  // error -127, carried as -889
  EXPECT_EQ(indices[1], 0);  // 128 + (-889 + 8) / 16 = 73
  int white = 0;
  for (const int index : indices) white += index;
  EXPECT_NEAR(white, 128, 8);  // half of the 256 pixels
}

TEST(FloydSteinberg, SharesHandedThroughTheRows) {
  // The lookup always answers black, so each error is the adjusted value itself.
  TRecordingLookup lookup({0, 0, 0});
  TFloydSteinbergDitherer engine(3, lookup);
  // Columns 1 and 2 of row 0 leave 23 + 5 * 26 = 153, which row 1 reads at column 1: 16 + (7 * 16
  // + 153 + 8) / 16 = 33. Column 0 then reads 16 + 5 * 23 + 3 * 26 = 209, which gives 16 + (7 * 33
  // + 209 + 8) / 16 = 44.
  Feed(engine, 3, 3, [](int, int) { return TRgb{16, 0, 0}; });
  // Row 1 runs from column 2 to 0, reading the cells that row 0 left one column on.
  EXPECT_EQ(AskedRed(lookup), (std::vector<int>{16, 23, 26, 16, 33, 44, 19, 40, 53}));
}

TEST(FloydSteinberg, ZeroErrorLeavesCellAndPipeline) {
  // Answers the value rounded down to a multiple of 16: the third pixel (31 + 1) has no
  // error, so cell 2 and the pipeline values stay and the fourth pixel continues them.
  TRecordingLookup lookup([](TRgb c) { return TRgb{static_cast<std::uint8_t>(c.R & 0xF0), 0, 0}; });
  TFloydSteinbergDitherer engine(4, lookup);
  const int firstRow[] = {20, 16, 31, 5};
  Feed(engine, 4, 2, [&](int x, int y) {
    return TRgb{static_cast<std::uint8_t>(y == 0 ? firstRow[x] : 0), 0, 0};
  });
  // The fourth value stays 5 because a zero error carries nothing ahead. In row 1 the 3 comes from
  // (7 * 2 + 29 + 8) / 16, where 29 = 4 + 5 * 2 + 3 * 5 joins shares of the first, second and
  // fourth pixels. The final 1 is (7 * 3 + 0 + 8) / 16, as cell 2 was never written.
  EXPECT_EQ(AskedRed(lookup), (std::vector<int>{20, 18, 32, 5, 0, 2, 3, 1}));
}

TEST(FloydSteinberg, NegativeSharesTruncateTowardZero) {
  TRecordingLookup lookup({255, 255, 255});
  TFloydSteinbergDitherer engine(2, lookup);
  Feed(engine, 2, 1, [](int, int) { return TRgb{240, 240, 240}; });
  // 240 + (-105 + 8) / 16 = 240 - 6, not 240 - 7.
  EXPECT_EQ(AskedRed(lookup), (std::vector<int>{240, 234}));
}

TEST(FloydSteinberg, ClampedValuesMakeTheError) {
  // The second pixel is pushed below 0 and clamped; its error is 0, not -23, so the third
  // pixel sees no carry and turns white.
  TMonochromeLookup lookup(nullptr);
  TFloydSteinbergDitherer engine(3, lookup);
  const TRgb row[] = {{200, 200, 200}, {0, 0, 0}, {128, 128, 128}};
  // The first pixel turns white with error -55, and (-385 + 8) / 16 = -23 pushes the second below
  // 0. Were -23 passed on, the third would become 128 + (-161 + 8) / 16 = 119 and turn black.
  EXPECT_EQ(Feed(engine, 3, 1, [&](int x, int) { return row[x]; }), (std::vector<int>{1, 0, 1}));
}

TEST(FloydSteinberg, SkippedPixelsKeepTheErrorState) {
  TRecordingLookup lookup({0, 0, 0});
  TFloydSteinbergDitherer engine(3, lookup);
  std::uint8_t r = 0, g = 0, b = 0;
  engine.DitherPixel(16, 0, 0, r, g, b);
  engine.SkipPixel();
  EXPECT_EQ(engine.ScanColumn(), 2);
  engine.DitherPixel(16, 0, 0, r, g, b);
  // The carry of 7 * 16 waits across the skipped column: 16 + (112 + 8) / 16 = 23.
  EXPECT_EQ(AskedRed(lookup), (std::vector<int>{16, 23}));
}

TEST(AccumulatingDitherers, BurkesSpreadsInScanDirection) {
  TRecordingLookup lookup({0, 0, 0});
  TBurkesDitherer engine(3, lookup);
  Feed(engine, 3, 2, [](int, int) { return TRgb{16, 0, 0}; });
  // The third value is 16 + (4 * 16 + 8 * 20 + 16) / 32 = 23. Row 1 starts at column 2 with 2 * 16
  // + 4 * 20 + 8 * 23 = 296 from above, and 16 + (296 + 16) / 32 = 25.
  EXPECT_EQ(AskedRed(lookup), (std::vector<int>{16, 20, 23, 25, 32, 35}));
}

TEST(AccumulatingDitherers, StuckiOnASingleColumn) {
  // Row 0 sends 8e below and 4e two rows down; the margins take what falls beside.
  TRecordingLookup lookup({0, 0, 0});
  TStuckiDitherer engine(1, lookup);
  Feed(engine, 1, 3, [](int, int) { return TRgb{42, 0, 0}; });
  // Row 1: 42 + (8 * 42 + 21) / 42 = 50; row 2: 42 + (4 * 42 + 8 * 50 + 21) / 42 = 56.
  EXPECT_EQ(AskedRed(lookup), (std::vector<int>{42, 50, 56}));
}

// One share of a pixel's error: Row counts rows down, Offset counts columns ahead in scan
// direction, so it is mirrored on rows to the left, and Weight is the numerator over the kernel's
// divisor.
struct TKernelWeight {
  int Row;
  int Offset;
  int Weight;
};

// The accumulating engines written with one error cell per pixel of the whole picture,
// spreading to absolute positions: no cursors, no recycled rows.
std::vector<int> ReferenceDither(const std::vector<TKernelWeight>& kernel, int divisor, int width,
                                 int height, const std::function<TRgb(int, int)>& pixel,
                                 TColorLookup& lookup) {
  // The widest kernel offset used below is 3. The margin takes shares that fall beside the
  // picture, which would otherwise land at the far end of a neighbouring row.
  const int margin = 3;
  const int stride = width + 2 * margin;
  // Three channels per cell and 4 rows more than the picture, because a kernel may reach 3 rows
  // below the last one.
  std::vector<int> cells(static_cast<std::size_t>((height + 4) * stride * 3), 0);
  auto cell = [&](int y, int x, int c) -> int& {
    return cells[static_cast<std::size_t>(((y * stride) + x + margin) * 3 + c)];
  };
  std::vector<int> indices(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    const int direction = y % 2 == 0 ? 1 : -1;
    for (int step = 0; step < width; ++step) {
      const int x = direction > 0 ? step : width - 1 - step;
      const TRgb in = pixel(x, y);
      const int channels[3] = {in.R, in.G, in.B};
      int adjusted[3];
      for (int c = 0; c < 3; ++c) {
        // Half the divisor is added before the division, which then truncates toward zero, also
        // for negative sums. An exact match with the engines depends on using the same rounding.
        adjusted[c] = std::clamp(channels[c] + (cell(y, x, c) + divisor / 2) / divisor, 0, 255);
      }
      TRgb out;
      indices[static_cast<std::size_t>(y * width + x)] = lookup.MatchColor(
          static_cast<std::uint8_t>(adjusted[0]), static_cast<std::uint8_t>(adjusted[1]),
          static_cast<std::uint8_t>(adjusted[2]), out.R, out.G, out.B);
      // The error is taken from the clamped value, not from the sum before clamping, so what
      // clamping cut off is not passed on.
      const int error[3] = {adjusted[0] - out.R, adjusted[1] - out.G, adjusted[2] - out.B};
      for (const TKernelWeight& k : kernel) {
        for (int c = 0; c < 3; ++c)
          cell(y + k.Row, x + k.Offset * direction, c) += k.Weight * error[c];
      }
    }
  }
  return indices;
}

// The weights of each kernel add up to its divisor, for example 12 + 20 + 10 = 42 for Stucki, so
// apart from rounding, clamping and the picture's edges the whole error is passed on. A changed
// weight has to keep that sum.
TEST(AccumulatingDitherers, AgreeWithWholePictureErrorCells) {
  struct TCase {
    TDitherKind Kind;
    int Divisor;
    std::vector<TKernelWeight> Kernel;
  };
  // clang-format off
  const TCase cases[] = {
      {TDitherKind::dkStucki, 42,
       {{0, 1, 8}, {0, 2, 4},
        {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},
        {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1}}},
      {TDitherKind::dkSierra, 32,
       {{0, 1, 5}, {0, 2, 3},
        {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2},
        {2, -1, 2}, {2, 0, 3}, {2, 1, 2}}},
      {TDitherKind::dkJarvisJudiceNinke, 48,
       {{0, 1, 7}, {0, 2, 5},
        {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},
        {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1}}},
      {TDitherKind::dkBurkes, 32,
       {{0, 1, 8}, {0, 2, 4},
        {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}},
      {TDitherKind::dkStevensonArce, 200,
       {{0, 2, 32},
        {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16},
        {2, -2, 12}, {2, 0, 26}, {2, 2, 12},
        {3, -3, 5}, {3, -1, 12}, {3, 1, 12}, {3, 3, 5}}},
  };
  // clang-format on
  const auto photo = color_fixtures::PhotoLike(23, 17, 9);
  auto pixel = [&](int x, int y) {
    // Scan lines hold 3 bytes per pixel as blue, green, red, so the order is turned around for
    // TRgb.
    const std::uint8_t* p = photo->ScanLine(y) + 3 * x;
    return TRgb{p[2], p[1], p[0]};
  };
  for (const TCase& c : cases) {
    // The widths 4 and 1 use only the left columns of the picture and are narrower than the reach
    // of the wider kernels, so many shares fall outside the row.
    for (const int width : {23, 4, 1}) {
      SCOPED_TRACE(KindName(c.Kind) + " width " + std::to_string(width));
      TFastColorLookup lookup(MakeSystemGrayPalette());
      // The engine and the reference each need their own lookup. The first color asked in a cell
      // fixes its answer, so a shared one would let the first run decide matches of the second.
      TFastColorLookup referenceLookup(MakeSystemGrayPalette());
      const auto engine = CreateDitherEngine(c.Kind, width, lookup);
      EXPECT_EQ(Feed(*engine, width, 17, pixel),
                ReferenceDither(c.Kernel, c.Divisor, width, 17, pixel, referenceLookup));
    }
  }
}

TEST(DitherEngines, EveryKindHandlesWidthOneAndStaysInRange) {
  TFastColorLookup lookup(MakeSystemGrayPalette());
  for (const int width : {1, 2, 5}) {
    for (const TDitherKind kind : kAllKinds) {
      SCOPED_TRACE(KindName(kind) + " width " + std::to_string(width));
      const auto engine = CreateDitherEngine(kind, width, lookup);
      const std::vector<int> indices = Feed(*engine, width, 7, [](int x, int y) {
        // The sums can exceed 255 and are cut to 8 bits, as with 4 * 50 + 6 * 30 = 380, which
        // becomes 124.
        return TRgb{static_cast<std::uint8_t>(x * 50 + y * 30),
                    static_cast<std::uint8_t>(255 - y * 30), static_cast<std::uint8_t>(x * 90)};
      });
      // The lower bound also catches a pixel that Feed never reached, since those keep -1.
      for (const int index : indices) ASSERT_TRUE(index >= 0 && index < 4) << index;
    }
  }
}

TEST(DitherEngines, ColumnOutsideTheRowIsRefused) {
  TRecordingLookup lookup({0, 0, 0});
  for (const TDitherKind kind : kAllKinds) {
    SCOPED_TRACE(KindName(kind));
    const auto engine = CreateDitherEngine(kind, 2, lookup);
    std::uint8_t r = 0, g = 0, b = 0;
    // Two skips move the column of a row of width 2 to 2, just past its end, where DitherPixel has
    // to refuse.
    engine->SkipPixel();
    engine->SkipPixel();
    EXPECT_EQ(color_fixtures::MessageOf([&] { engine->DitherPixel(1, 2, 3, r, g, b); }),
              "Invalid pixel coordinates");
  }
  // A value outside the known kinds gives a null engine and no exception, so callers with an
  // unchecked kind must test the result. A negative width, in contrast, makes the constructor
  // throw.
  EXPECT_EQ(CreateDitherEngine(static_cast<TDitherKind>(7), 2, lookup), nullptr);
  EXPECT_THROW(TFloydSteinbergDitherer(-1, lookup), GIFException);
}

}  // namespace

}  // namespace tolvo
