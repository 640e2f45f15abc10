/*
 * Tests ReduceBitmap, which maps a picture to an 8-bit bitmap with a palette chosen by a reduction
 * method and a dither kind. Expected results come from worked examples, from the palette builders,
 * from a bitmap filled by hand through TDIBWriter, and from two models run beside it:
 * PlainNearestMapping for the nearest color kind and a hand-driven dither engine for each kind.
 * Order matters in these models, because the first color asked for in a cell can fix the answer
 * for later colors of that cell. The last tests cover bad input, where a missing palette or
 * unknown method gives an empty bitmap but a source without pixels raises an error.
 */
#include "color/reduce.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "color/dib.h"
#include "color/fixed_palettes.h"
#include "color/octree.h"
#include "color_fixtures.h"
#include "platform/exceptions.h"
#include "platform/palettes.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

using color_fixtures::Indices;
using color_fixtures::MakeBitmap;
using color_fixtures::PaletteOf;
using color_fixtures::TRgb;

// Methods and kinds are cast from plain integers, so these totals must cover 0 to 9 and 0 to 6. A
// value added to either enumeration is not tested until its total grows; 10 and 7 serve further
// down as the first values out of range.
constexpr int kMethods = 10;
constexpr int kKinds = 7;

// Red rises by 17 per entry, from 0 to 255, so no two entries are equal and no two fall in the
// same 8-wide cell. That leaves each color with one index that can be expected.
HPALETTE SixteenColors() {
  std::vector<TRgb> colors;
  for (int i = 0; i < 16; ++i) {
    colors.push_back({static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(255 - i * 13),
                      static_cast<std::uint8_t>((i * 71) % 256)});
  }
  return PaletteOf(colors);
}

// The palette each method should produce for the test pictures, or its size when it
// depends on the picture.
std::size_t PaletteSize(TReductionMethod method) {
  // These sizes hold for the arguments of the test below, a bit count of 3 and a custom palette of
  // 16 entries. Changing either there means changing it here.
  switch (method) {
    case TReductionMethod::rdSystem20:
      return 20;
    case TReductionMethod::rdSystemGray4:
      return 4;
    case TReductionMethod::rdBlackWhite:
      return 2;
    case TReductionMethod::rdWeb216:
      return 216;
    case TReductionMethod::rdOctree:
      return 8;  // bit count 3
    case TReductionMethod::rdCustomPalette:
      return 16;
    // Covers the methods with a full table. rdKeepColors would land here too, but the caller
    // leaves the loop before asking for its size.
    default:
      return 256;
  }
}

// Checks the properties that hold for any method and kind rather than exact pixels. The width of 1
// gives rows with a single step, where a dither has no neighbor to the left or right.
TEST(ReduceBitmap, EveryMethodWithEveryDitherKind) {
  const HPALETTE custom = SixteenColors();
  for (const auto& [width, height] : {std::pair{7, 5}, std::pair{1, 4}}) {
    for (int m = 0; m < kMethods; ++m) {
      for (int k = 0; k < kKinds; ++k) {
        const auto method = static_cast<TReductionMethod>(m);
        const auto kind = static_cast<TDitherKind>(k);
        SCOPED_TRACE("method " + std::to_string(m) + ", dither " + std::to_string(k) + ", " +
                     std::to_string(width) + "x" + std::to_string(height));
        const auto source = color_fixtures::PhotoLike(width, height, 4);
        // The same call is made twice so that the results can be compared: state left over from
        // the first run would show as different indices or a different table.
        const auto first = ReduceBitmap(*source, method, kind, custom, 3);
        const auto second = ReduceBitmap(*source, method, kind, custom, 3);
        ASSERT_EQ(first->GetWidth(), width);
        ASSERT_EQ(first->GetHeight(), height);
        // This method keeps 24-bit pixels, so the checks of table and indices below do not apply
        // to it.
        if (method == TReductionMethod::rdKeepColors) {
          EXPECT_EQ(first->PixelFormat(), TPixelFormat::pf24bit);
          continue;
        }
        ASSERT_EQ(first->PixelFormat(), TPixelFormat::pf8bit);
        EXPECT_EQ(source->PixelFormat(), TPixelFormat::pf24bit);
        const std::vector<TPaletteEntry>& table = first->ColorTable();
        ASSERT_EQ(table.size(), 256u);
        const std::size_t size = PaletteSize(method);
        // The table has 256 entries whatever the palette's size, and those past the palette must
        // be zero. No pixel may point at this padding, hence the bound on the indices below.
        for (std::size_t i = size; i < 256; ++i) ASSERT_EQ(table[i], (TPaletteEntry{})) << i;
        const std::vector<std::uint8_t> indices = Indices(*first);
        for (const std::uint8_t index : indices) ASSERT_LT(index, size);
        EXPECT_EQ(indices, Indices(*second));
        EXPECT_EQ(table, second->ColorTable());
      }
    }
  }
}

TEST(ReduceBitmap, FixedPalettesBecomeTheColorTable) {
  const auto source = color_fixtures::PhotoLike(6, 6);
  struct TCase {
    TReductionMethod Method;
    HPALETTE Palette;
  };
  // Each case also receives the 16 custom colors, so a fixed method that picked them up by mistake
  // would show the wrong table.
  for (const TCase& c : {TCase{TReductionMethod::rdSystem20, GetStockDefaultPalette()},
                         TCase{TReductionMethod::rdHalftone256, MakeHalftonePalette()},
                         TCase{TReductionMethod::rdSystemGray4, MakeSystemGrayPalette()},
                         TCase{TReductionMethod::rdBlackWhite, MakeBlackWhitePalette()},
                         TCase{TReductionMethod::rdGray256, MakeGrayPalette()},
                         TCase{TReductionMethod::rdWeb216, MakeWebPalette()},
                         TCase{TReductionMethod::rdCustomPalette, SixteenColors()}}) {
    SCOPED_TRACE(static_cast<int>(c.Method));
    const auto result =
        ReduceBitmap(*source, c.Method, TDitherKind::dkNearestColor, SixteenColors(), 8);
    for (std::size_t i = 0; i < c.Palette->Entries.size(); ++i) {
      const TPaletteEntry& want = c.Palette->Entries[i];
      const TPaletteEntry& got = result->ColorTable()[i];
      // The comparison goes through TRgb to leave out peFlags, which may differ between a palette
      // and the color table made from it.
      ASSERT_EQ((TRgb{got.peRed, got.peGreen, got.peBlue}),
                (TRgb{want.peRed, want.peGreen, want.peBlue}))
          << i;
    }
  }
}

// Compares bitmaps by their saved form, which catches differences that the accessors do not show.
// The stream stands at its end after saving, so it is moved back to 0 before the bytes are read.
std::vector<std::uint8_t> SavedBytes(TBitmap& bitmap) {
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.Size()));
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

// Takes the indices from the result itself, so it does not test the mapping. It tests that
// everything around the pixels, such as table, palette and transparency, equals what TDIBWriter
// produces for the same rows.
TEST(ReduceBitmap, ResultIsWhatARowWriterStores) {
  const auto source = color_fixtures::PhotoLike(13, 6);
  struct TCase {
    TReductionMethod Method;
    HPALETTE Palette;
  };
  const HPALETTE custom = SixteenColors();
  for (const TCase& c : {TCase{TReductionMethod::rdWeb216, MakeWebPalette()},
                         TCase{TReductionMethod::rdCustomPalette, custom},
                         TCase{TReductionMethod::rdGray256, MakeGrayPalette()},
                         TCase{TReductionMethod::rdOctreeSystem,
                               MakeOctreePaletteForBitmap(*source, 256, 8, true)}}) {
    SCOPED_TRACE(static_cast<int>(c.Method));
    const auto result = ReduceBitmap(*source, c.Method, TDitherKind::dkSierra, custom, 8);
    TBitmap expected;
    {
      // The writer lives in a block of its own, so it is destroyed before expected is saved and
      // compared.
      TDIBWriter writer(expected, TPixelFormat::pf8bit, 13, 6, c.Palette);
      for (int y = 0; y < 6; ++y) std::copy_n(result->ScanLine(y), 13, writer.GetRow(y));
    }
    EXPECT_EQ(SavedBytes(*result), SavedBytes(expected));
    EXPECT_EQ(result->ColorTable(), expected.ColorTable());
    EXPECT_EQ(result->TransparentColor(), expected.TransparentColor());
    EXPECT_EQ(result->TransparentMode(), expected.TransparentMode());
    EXPECT_EQ(result->GetPalette()->Entries, expected.GetPalette()->Entries);
  }
}

TEST(ReduceBitmap, SmallExamples) {
  const auto source = MakeBitmap(2, 1, {{255, 255, 255}, {0, 0, 0}});
  const auto web =
      ReduceBitmap(*source, TReductionMethod::rdWeb216, TDitherKind::dkNearestColor, nullptr, 8);
  // White is the last of the 216 web colors and black the first, so the two pixels give 215 and 0.
  EXPECT_EQ(Indices(*web), (std::vector<std::uint8_t>{215, 0}));

  // Gray levels run from 0 to 3 * 60 + 3 * 5 = 195. Error diffusion has to mix both entries over
  // such a range, so the set of indices must be exactly 0 and 1.
  const auto gray = MakeBitmap(4, 4, [](int x, int y) {
    const auto v = static_cast<std::uint8_t>(x * 60 + y * 5);
    return TRgb{v, v, v};
  });
  const auto bw = ReduceBitmap(*gray, TReductionMethod::rdBlackWhite, TDitherKind::dkFloydSteinberg,
                               nullptr, 8);
  const std::vector<std::uint8_t> indices = Indices(*bw);
  EXPECT_EQ(std::set<std::uint8_t>(indices.begin(), indices.end()), (std::set<std::uint8_t>{0, 1}));
  EXPECT_EQ(bw->ColorTable()[0], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(bw->ColorTable()[1], (TPaletteEntry{255, 255, 255, 0}));
}

// Shows that the visiting order changes the result. Color (8, 8, 8) is 24 away from both entries,
// while (15, 15, 15) is 45 from entry 0 and 3 from entry 1. Read left to right, row 1 would ask
// for 15 first and give 1, 1 instead of 0, 0. Entry 1 at 16 lies in the next cell, so no palette
// entry settles this cell in advance.
TEST(ReduceBitmap, SerpentineOrderFillsTheCellCache) {
  // Row 1 runs right to left: (8, 8, 8), a tie resolved to entry 0, fills the cell first,
  // and (15, 15, 15) of the same cell follows it although entry 1 is nearer.
  const auto source = MakeBitmap(2, 2, {{0, 0, 0}, {0, 0, 0}, {15, 15, 15}, {8, 8, 8}});
  const auto result =
      ReduceBitmap(*source, TReductionMethod::rdCustomPalette, TDitherKind::dkNearestColor,
                   PaletteOf({{0, 0, 0}, {16, 16, 16}}), 8);
  EXPECT_EQ(Indices(*result), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

// The nearest mapping as its rules state it, kept plain: rows in serpentine order, one
// answer per cell of 8x8x8 colors, given by the palette entry lying in the cell (the lowest
// such index) or else by the first color asked for in it: the entry of the least sum of
// absolute differences, the lowest index on a tie.
std::vector<std::uint8_t> PlainNearestMapping(const TBitmap& source,
                                              const std::vector<TPaletteEntry>& palette) {
  // Drops the low 3 bits of each channel and packs the remaining 5-bit values into 15 bits, red
  // lowest. For example (247, 247, 247) gives 30 | 30 << 5 | 30 << 10 = 31710. The 32768 answers
  // are one for each such number.
  const auto cellOf = [](int red, int green, int blue) {
    return (red >> 3) | (green >> 3) << 5 | (blue >> 3) << 10;
  };
  std::vector<int> answers(32768, -1);
  // Runs from the last entry down, so that when several entries share a cell the lowest index is
  // written last and stays.
  for (std::size_t i = palette.size(); i-- > 0;) {
    answers[static_cast<std::size_t>(
        cellOf(palette[i].peRed, palette[i].peGreen, palette[i].peBlue))] = static_cast<int>(i);
  }
  const int width = source.GetWidth();
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width * source.GetHeight()));
  for (int y = 0; y < source.GetHeight(); ++y) {
    for (int step = 0; step < width; ++step) {
      // Odd rows are visited from the right. Only the order of asking changes: x is still the
      // pixel's real column, so its index is stored in its own place.
      const int x = y % 2 == 0 ? step : width - 1 - step;
      const std::uint8_t* pixel = source.ScanLine(y) + 3 * x;
      // A reference, so an answer found by the search below is kept in the cell for later pixels.
      // Pixels are stored blue, green, red, hence the reversed subscripts.
      int& answer = answers[static_cast<std::size_t>(cellOf(pixel[2], pixel[1], pixel[0]))];
      if (answer < 0) {
        // Above any possible distance, which is at most 3 * 255 = 765, so the first entry is
        // always taken. The strict comparison below then keeps the lowest index on a tie.
        int bestDistance = 1 << 30;
        for (std::size_t i = 0; i < palette.size(); ++i) {
          const int distance = std::abs(palette[i].peRed - pixel[2]) +
                               std::abs(palette[i].peGreen - pixel[1]) +
                               std::abs(palette[i].peBlue - pixel[0]);
          if (distance < bestDistance) {
            bestDistance = distance;
            answer = static_cast<int>(i);
          }
        }
      }
      indices[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(answer);
    }
  }
  return indices;
}

// Runs ReduceBitmap and the plain model on the same pictures and demands equal indices. The model
// gets its palette from the result's color table, so building the octree palette is not under test
// here, only the mapping.
TEST(ReduceBitmap, NearestMappingFollowsItsRules) {
  std::mt19937 random(21);
  const auto noise = [&](int width, int height) {
    return MakeBitmap(width, height, [&](int, int) {
      return TRgb{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                  static_cast<std::uint8_t>(random())};
    });
  };
  // Light colors whose nearest entry is often the white at the table's last index.
  const auto light = [&](int width, int height) {
    return MakeBitmap(width, height, [&](int, int) {
      // Red is 200 to 255, green at most 8 below it and blue 226 to 255, so the colors stay near
      // white.
      const auto level = static_cast<std::uint8_t>(200 + random() % 56);
      return TRgb{level, static_cast<std::uint8_t>(level - random() % 9),
                  static_cast<std::uint8_t>(255 - random() % 30)};
    });
  };
  std::vector<std::pair<std::string, std::unique_ptr<TBitmap>>> pictures;
  pictures.emplace_back("photo 97x61", color_fixtures::PhotoLike(97, 61, 4));
  pictures.emplace_back("noise 64x48", noise(64, 48));
  pictures.emplace_back("light 45x31", light(45, 31));
  pictures.emplace_back("few colors 33x17", MakeBitmap(33, 17, [](int x, int y) {
                          const std::uint8_t v = (x / 4 + y / 3) % 2 == 0 ? 250 : 3;
                          return TRgb{v, static_cast<std::uint8_t>(255 - v), 128};
                        }));
  pictures.emplace_back("gradient 256x3", MakeBitmap(256, 3, [](int x, int y) {
                          return TRgb{static_cast<std::uint8_t>(x),
                                      static_cast<std::uint8_t>(255 - x),
                                      static_cast<std::uint8_t>(y * 100)};
                        }));
  // Tiny pictures, with single rows and columns and with odd and even heights, exercise the turn
  // at each row's end.
  for (const auto& [width, height] :
       std::vector<std::pair<int, int>>{{1, 1}, {1, 6}, {2, 2}, {3, 3}, {4, 5}, {7, 1}}) {
    pictures.emplace_back("noise " + std::to_string(width) + "x" + std::to_string(height),
                          noise(width, height));
  }
  // 256 entries: the first 255 spread over the cube, the last white.
  std::vector<TRgb> spread;
  // The products wrap at 256. Since 37 is odd, the 255 red values are all different, so no entry
  // repeats another.
  for (int i = 0; i < 255; ++i) {
    spread.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 91),
                      static_cast<std::uint8_t>(i * 53)});
  }
  spread.push_back({255, 255, 255});
  const HPALETTE spreadPalette = PaletteOf(spread);

  struct TMethod {
    const char* Name;
    TReductionMethod Method;
    int BitCount;
    HPALETTE Palette;
  };
  const TMethod methods[] = {
      {"octree with system colors", TReductionMethod::rdOctreeSystem, 8, nullptr},
      {"octree of 16", TReductionMethod::rdOctree, 4, nullptr},
      {"octree of 256", TReductionMethod::rdOctree, 8, nullptr},
      {"256 entries ending in white", TReductionMethod::rdCustomPalette, 8, spreadPalette},
  };
  for (const auto& [name, picture] : pictures) {
    for (const TMethod& m : methods) {
      SCOPED_TRACE(name + ", " + m.Name);
      const auto result =
          ReduceBitmap(*picture, m.Method, TDitherKind::dkNearestColor, m.Palette, m.BitCount);
      // The model may see only the palette's own entries: the black padding behind a shorter
      // palette could otherwise win for dark pixels. An octree of bit count 4 has 1 << 4 = 16
      // entries, and those past its last leaf are black but do belong to the palette.
      std::size_t count = 256;
      if (m.Method == TReductionMethod::rdOctree) count = std::size_t{1} << m.BitCount;
      if (m.Palette) count = m.Palette->Entries.size();
      const std::vector<TPaletteEntry> table(
          result->ColorTable().begin(),
          result->ColorTable().begin() + static_cast<std::ptrdiff_t>(count));
      EXPECT_EQ(Indices(*result), PlainNearestMapping(*picture, table));
    }
  }
}

// Index 255 is also the largest byte, so a cache using that value to mark an unanswered cell would
// search again and give 1 for the second pixel. By distance, 247 is 24 from white and 45 from
// entry 1; for 240 it is the reverse. The last two pixels equal palette entries and get their
// indices.
TEST(ReduceBitmap, CellFoundAtTheLastIndexKeepsIt) {
  // (247, 247, 247) is asked first in its cell and finds the white at index 255; the cell
  // keeps that answer for (240, 240, 240), although entry 1 is nearer to it.
  std::vector<TRgb> colors(256, TRgb{0, 0, 0});
  colors[1] = {232, 232, 232};
  colors[255] = {255, 255, 255};
  const auto source =
      MakeBitmap(4, 1, {{247, 247, 247}, {240, 240, 240}, {232, 232, 232}, {255, 255, 255}});
  const auto result = ReduceBitmap(*source, TReductionMethod::rdCustomPalette,
                                   TDitherKind::dkNearestColor, PaletteOf(colors), 8);
  EXPECT_EQ(Indices(*result), (std::vector<std::uint8_t>{255, 255, 1, 255}));
}

TEST(ReduceBitmap, MatchesTheEngineProtocolByHand) {
  const auto source = color_fixtures::PhotoLike(31, 9, 2);
  for (int k = 0; k < kKinds; ++k) {
    SCOPED_TRACE(k);
    const auto kind = static_cast<TDitherKind>(k);
    const auto result = ReduceBitmap(*source, TReductionMethod::rdOctreeSystem, kind, nullptr, 8);

    // Palette, lookup and engine are made anew for each kind, so nothing one kind leaves in them
    // reaches the next. The lookup is declared before the engine that is given it and so is
    // destroyed after it.
    const HPALETTE palette = MakeOctreePaletteForBitmap(*source, 256, 8, true);
    TFastColorLookup lookup(palette);
    const auto engine = CreateDitherEngine(kind, 31, lookup);
    std::vector<std::uint8_t> expected(31 * 9);
    for (int y = 0; y < 9; ++y) {
      const std::uint8_t* row = source->ScanLine(y);
      // The engine decides the column order. It is asked before each pixel, and a column outside 0
      // to 30 ends the row; both bounds are tested because a row may run either way. NextRow must
      // follow before the next row is read.
      for (int x = engine->ScanColumn(); x >= 0 && x < 31; x = engine->ScanColumn()) {
        std::uint8_t r = 0, g = 0, b = 0;
        expected[static_cast<std::size_t>(y * 31 + x)] =
            engine->DitherPixel(row[3 * x + 2], row[3 * x + 1], row[3 * x], r, g, b);
      }
      engine->NextRow();
    }
    EXPECT_EQ(Indices(*result), expected);
    for (std::size_t i = 0; i < 256; ++i) {
      const TPaletteEntry& e = palette->Entries[i];
      // The table takes the palette's colors but must have zero flags, whatever flags the palette
      // entry carries.
      ASSERT_EQ(result->ColorTable()[i], (TPaletteEntry{e.peRed, e.peGreen, e.peBlue, 0})) << i;
    }
  }
}

// The palette has 1 << BitCount colors, with the bit count held to 0 to 8: -3 acts as 0 and gives
// 1 color, 12 acts as 8 and gives 256.
TEST(ReduceBitmap, OctreeBitCount) {
  const auto source = color_fixtures::PhotoLike(20, 20);
  struct TCase {
    int BitCount;
    int Colors;
  };
  for (const TCase& c :
       {TCase{1, 2}, TCase{4, 16}, TCase{8, 256}, TCase{0, 1}, TCase{-3, 1}, TCase{12, 256}}) {
    SCOPED_TRACE(c.BitCount);
    const auto result = ReduceBitmap(*source, TReductionMethod::rdOctree,
                                     TDitherKind::dkNearestColor, nullptr, c.BitCount);
    const std::vector<std::uint8_t> indices = Indices(*result);
    EXPECT_LT(*std::max_element(indices.begin(), indices.end()), c.Colors);
    for (std::size_t i = static_cast<std::size_t>(c.Colors); i < 256; ++i) {
      ASSERT_EQ(result->ColorTable()[i], (TPaletteEntry{})) << i;
    }
  }
}

// The source is given 32 bits to show that the conversion to 24 bits happens on the copy. Pixels
// are compared through the canvas because the rows of the two formats differ in layout.
TEST(ReduceBitmap, KeepColorsCopiesAndLeavesTheSource) {
  auto source = color_fixtures::PhotoLike(5, 3);
  source->SetPixelFormat(TPixelFormat::pf32bit);
  const auto copy = ReduceBitmap(*source, TReductionMethod::rdKeepColors,
                                 TDitherKind::dkNearestColor, nullptr, 8);
  EXPECT_EQ(source->PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_EQ(copy->PixelFormat(), TPixelFormat::pf24bit);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(copy->Canvas().Pixel(x, y), source->Canvas().Pixel(x, y));
  }
}

// The result is an empty bitmap, not a null pointer, so callers have to test GetEmpty. Unlike with
// rdKeepColors, the source itself has been converted to 24 bits by then, even though nothing was
// reduced.
TEST(ReduceBitmap, NothingToReduceWithGivesAnEmptyBitmap) {
  struct TCase {
    const char* Name;
    int Method;
    int Kind;
    HPALETTE Custom;
  };
  for (const TCase& c : {TCase{"custom method without a palette", 9, 0, nullptr},
                         TCase{"custom method with an empty palette", 9, 1, CreatePalette({})},
                         TCase{"method 10", 10, 0, nullptr}, TCase{"method 255", 255, 0, nullptr},
                         TCase{"dither kind 7", 6, 7, nullptr}}) {
    SCOPED_TRACE(c.Name);
    auto source = color_fixtures::PhotoLike(3, 3);
    source->SetPixelFormat(TPixelFormat::pf32bit);
    const auto result = ReduceBitmap(*source, static_cast<TReductionMethod>(c.Method),
                                     static_cast<TDitherKind>(c.Kind), c.Custom, 8);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->GetEmpty());
    EXPECT_EQ(source->PixelFormat(), TPixelFormat::pf24bit);
  }
}

// An empty source is an error and not an empty result. The first call checks the message with a
// diffusing kind, the second the exception type with the nearest color kind, so both ways of
// mapping are covered.
TEST(ReduceBitmap, EmptySourceRaisesTheWritersError) {
  for (const int m : {1, 4, 6, 7, 8}) {
    SCOPED_TRACE(m);
    TBitmap empty;
    EXPECT_EQ(color_fixtures::MessageOf([&] {
                (void)ReduceBitmap(empty, static_cast<TReductionMethod>(m),
                                   TDitherKind::dkFloydSteinberg, nullptr, 8);
              }),
              "Invalid image dimensions");
    EXPECT_THROW((void)ReduceBitmap(empty, static_cast<TReductionMethod>(m),
                                    TDitherKind::dkNearestColor, nullptr, 8),
                 GIFException);
  }
}

TEST(ReduceBitmap, CustomPaletteIsCopiedNotChanged) {
  const HPALETTE custom = SixteenColors();
  const std::vector<TPaletteEntry> before = custom->Entries;
  const auto source = color_fixtures::PhotoLike(4, 4);
  (void)ReduceBitmap(*source, TReductionMethod::rdCustomPalette, TDitherKind::dkStucki, custom, 8);
  EXPECT_EQ(custom->Entries, before);
  // The result is already destroyed here, so a count of 1 shows that no reference to the caller's
  // palette outlives the call.
  EXPECT_EQ(custom.use_count(), 1);
}

}  // namespace

}  // namespace tolvo
