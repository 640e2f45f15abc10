/*
 * Checks how colors become palette indices, first through a search over a palette that caches its
 * answers in 32768 cells, then through lookups with fixed levels or weights. Ask sends a color
 * through the common MatchColor interface and gathers the index and the color written back. The
 * cached lookup depends on order: the first color asked in an empty cell settles the answer for
 * later colors of that cell, so a fresh lookup is built where an earlier query could change the
 * result. BruteNearest is the plain search that first answers are measured against.
 */
#include "color/color_lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "color/fixed_palettes.h"
#include "color_fixtures.h"
#include "platform/palettes.h"

namespace tolvo {

namespace {

using color_fixtures::PaletteOf;
using color_fixtures::TRgb;

struct TMatch {
  int Index;
  TRgb Out;
};

// MatchColor returns the index and writes the chosen color through its last three arguments. A
// caching lookup keeps its state between calls, so the order of Ask calls on one lookup matters.
TMatch Ask(TColorLookup& lookup, TRgb color) {
  TRgb out;
  const int index = lookup.MatchColor(color.R, color.G, color.B, out.R, out.G, out.B);
  return {index, out};
}

// The nearest entry by the sum of absolute differences, lowest index on a tie.
int BruteNearest(const std::vector<TPaletteEntry>& entries, TRgb color) {
  int best = 0;
  // Larger than the greatest possible distance, 3 * 255 = 765, so the first entry is taken
  // whatever its color. An empty list would return 0.
  int bestDistance = 1 << 30;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int distance = std::abs(entries[i].peRed - color.R) +
                         std::abs(entries[i].peGreen - color.G) +
                         std::abs(entries[i].peBlue - color.B);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

TEST(FixedPalettes, Content) {
  struct TCase {
    const char* Name;
    HPALETTE Palette;
    std::size_t Count;
    std::vector<std::pair<std::size_t, TPaletteEntry>> Samples;
  };
  // Web entries are numbered 36 * red level + 6 * green level + blue level, with levels 51 apart:
  // index 11 = 0 * 36 + 1 * 6 + 5 is (0, 51, 255). The fourth number of an entry is its flags
  // byte.
  const TCase cases[] = {
      {"web",
       MakeWebPalette(),
       216,
       {{0, {0, 0, 0, 0}}, {11, {0, 51, 255, 0}}, {36, {51, 0, 0, 0}}, {215, {255, 255, 255, 0}}}},
      {"gray",
       MakeGrayPalette(),
       256,
       {{0, {0, 0, 0, 4}}, {77, {77, 77, 77, 4}}, {255, {255, 255, 255, 4}}}},
      {"black and white", MakeBlackWhitePalette(), 2, {{0, {0, 0, 0, 4}}, {1, {255, 255, 255, 4}}}},
      {"system gray",
       MakeSystemGrayPalette(),
       4,
       {{0, {0, 0, 0, 4}},
        {1, {128, 128, 128, 4}},
        {2, {192, 192, 192, 4}},
        {3, {255, 255, 255, 4}}}},
      {"halftone", MakeHalftonePalette(), 256, {{10, {0, 0, 0, 0}}, {225, {255, 255, 255, 0}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(c.Palette);
    // A wrong count must stop the test, since the samples below index Entries without a check of
    // their own.
    ASSERT_EQ(c.Palette->Entries.size(), c.Count);
    for (const auto& [index, entry] : c.Samples)
      EXPECT_EQ(c.Palette->Entries[index], entry) << index;
  }
  // Every builder call is a new palette the caller may change.
  EXPECT_NE(MakeWebPalette(), MakeWebPalette());
}

TEST(FastColorLookup, SystemGrayExample) {
  TFastColorLookup lookup(MakeSystemGrayPalette());
  EXPECT_EQ(lookup.ColorCount(), 4);
  EXPECT_EQ(Ask(lookup, {0, 0, 0}).Index, 0);
  // A cell is filled by a palette color at construction or by the first query that falls in it.
  // None of 0, 128, 192 and 255 shares a cell with 100, so this one is still empty.
  EXPECT_EQ(lookup.CachedIndex(TFastColorLookup::CellOf(100, 100, 100)),
            TFastColorLookup::kEmptyCell);
  const TMatch gray = Ask(lookup, {100, 100, 100});  // distances 300, 84, 276, 465
  EXPECT_EQ(gray.Index, 1);
  EXPECT_EQ(gray.Out, (TRgb{128, 128, 128}));
  // Cells are 8 values wide on each channel. 96 to 103 is one such step, so this color falls in
  // the cell that (100, 100, 100) has just filled.
  EXPECT_EQ(lookup.CachedIndex(TFastColorLookup::CellOf(96, 103, 100)), 1);
  EXPECT_EQ(Ask(lookup, {96, 103, 100}).Index, 1);
}

// Entry 0 fills the cell of 0 to 7 and entry 1 that of 16 to 23, which leaves 8 to 15 open for the
// first query. Each block needs its own lookup, or the answer stored by the first would decide the
// second.
TEST(FastColorLookup, FirstColorOfACellDecidesForTheWholeCell) {
  // Entries 0 and 16 apart: (8, 8, 8) is at equal distance from both, (15, 15, 15) nearer 1.
  const HPALETTE palette = PaletteOf({{0, 0, 0}, {16, 16, 16}});
  {
    TFastColorLookup lookup(palette);
    EXPECT_EQ(Ask(lookup, {8, 8, 8}).Index, 0);     // a tie: the lower index
    EXPECT_EQ(Ask(lookup, {15, 15, 15}).Index, 0);  // same cell: no new search
  }
  {
    TFastColorLookup lookup(palette);
    // The distances are 45 and 3, so the search stores 1, and (8, 8, 8) then gets 1 instead of the
    // 0 it gets when asked first.
    EXPECT_EQ(Ask(lookup, {15, 15, 15}).Index, 1);
    const TMatch match = Ask(lookup, {8, 8, 8});
    EXPECT_EQ(match.Index, 1);
    EXPECT_EQ(match.Out, (TRgb{16, 16, 16}));
  }
}

TEST(FastColorLookup, PaletteColorsSeedTheirCellsLowestIndexFirst) {
  // (7, 7, 7) is nearer entry 1 but lies in entry 0's cell; entries 2 and 3 share a cell.
  TFastColorLookup lookup(PaletteOf({{0, 0, 0}, {10, 10, 10}, {201, 0, 0}, {200, 0, 0}}));
  // The distance is 21 to entry 0 and 9 to entry 1, but no search takes place, because entry 0
  // filled the cell of 0 to 7 at construction.
  EXPECT_EQ(Ask(lookup, {7, 7, 7}).Index, 0);
  // 200 and 201 both lie in the step from 200 to 207. Entry 2 keeps the cell, so even the exact
  // color of entry 3 is answered with 2.
  EXPECT_EQ(Ask(lookup, {200, 0, 0}).Index, 2);
  EXPECT_EQ(Ask(lookup, {10, 10, 10}).Index, 1);
}

TEST(FastColorLookup, FirstQueryOfEveryCellIsTheExactNearest) {
  std::mt19937 random(7);
  const auto randomColors = [&](int n) {
    std::vector<TRgb> colors;
    for (int i = 0; i < n; ++i) {
      colors.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                        static_cast<std::uint8_t>(random())});
    }
    return colors;
  };
  std::vector<TRgb> fewWithDuplicate = randomColors(40);
  fewWithDuplicate.push_back(fewWithDuplicate[3]);  // a duplicate never wins over its first copy
  // A coarse lattice: most colors lie at equal distance from several entries, so the lowest
  // index must win every tie; the corners test the extremes of each channel.
  std::vector<TRgb> lattice;
  for (int r = 0; r < 256; r += 51) {
    for (int g = 0; g < 256; g += 85) {
      for (int b = 0; b < 256; b += 85) {
        lattice.push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                           static_cast<std::uint8_t>(b)});
      }
    }
  }
  // The same 96 colors under reversed indices: a tie must now go to the other color, which exposes
  // a search that prefers a color over the lowest index.
  std::vector<TRgb> latticeBackwards(lattice.rbegin(), lattice.rend());
  // All 256 entries, the later half repeating the first in reverse order.
  std::vector<TRgb> full = randomColors(128);
  full.insert(full.end(), full.rbegin(), full.rend());
  const struct {
    const char* name;
    std::vector<TRgb> colors;
  } cases[] = {
      {"41 random colors with a duplicate", fewWithDuplicate},
      {"lattice", lattice},
      {"lattice backwards", latticeBackwards},
      {"256 entries", full},
      {"one entry", {{255, 0, 255}}},
      {"black and white", {{0, 0, 0}, {255, 255, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HPALETTE palette = PaletteOf(c.colors);
    TFastColorLookup lookup(palette);
    for (std::uint32_t cell = 0; cell < 32768; ++cell) {
      // Cells seeded by a palette color are left out, as their index need not be the nearest for
      // the probe. The others are asked once each, so the answer comes from a search and not from
      // an earlier probe.
      if (lookup.CachedIndex(cell) != TFastColorLookup::kEmptyCell) continue;
      // Rebuilds a color from the cell number, red in the low five bits, then green, then blue,
      // plus an offset below 8 that stays inside the cell. Cell 33 gives red and green 8 to 15 and
      // blue 0 to 7.
      const TRgb color{static_cast<std::uint8_t>((cell & 31) * 8 + random() % 8),
                       static_cast<std::uint8_t>(((cell >> 5) & 31) * 8 + random() % 8),
                       static_cast<std::uint8_t>((cell >> 10) * 8 + random() % 8)};
      const TMatch match = Ask(lookup, color);
      const int expected = BruteNearest(palette->Entries, color);
      ASSERT_EQ(match.Index, expected)
          << int{color.R} << "," << int{color.G} << "," << int{color.B};
      const TPaletteEntry& entry = palette->Entries[static_cast<std::size_t>(expected)];
      ASSERT_EQ(match.Out, (TRgb{entry.peRed, entry.peGreen, entry.peBlue}));
      ASSERT_EQ(lookup.CachedIndex(cell), expected);
    }
  }
}

TEST(FastColorLookup, TiesAtTheGreatestReachGoToTheLowerIndex) {
  // (32, 32, 32) lies 3 * 16 from entries 1 and 2, and 3 * 8 from entries 1 and 2 of the
  // second table: the nearest point of one entry's neighbourhood is the farthest of the
  // other's, so an entry that is only just near enough must still be measured.
  const struct {
    const char* name;
    std::vector<TRgb> colors;
  } cases[] = {
      {"16 apart", {{255, 255, 255}, {16, 16, 16}, {48, 48, 48}}},
      {"8 apart", {{255, 255, 255}, {24, 24, 24}, {40, 40, 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFastColorLookup lookup(PaletteOf(c.colors));
    // White is 669 away and holds index 0, so the expected 1 cannot come from a search that found
    // nothing and fell back to the first entry.
    EXPECT_EQ(Ask(lookup, {32, 32, 32}).Index, 1);
  }
}

TEST(FastColorLookup, ColorCountFollowsThePalette) {
  EXPECT_EQ(TFastColorLookup(nullptr).ColorCount(), 0);
  EXPECT_EQ(TFastColorLookup(CreatePalette({})).ColorCount(), 0);
  EXPECT_EQ(TFastColorLookup(GetStockDefaultPalette()).ColorCount(), 20);
  // Only 256 entries fit; the rest are never returned.
  std::vector<TRgb> many(300, TRgb{1, 2, 3});
  many[280] = {200, 200, 200};
  // Entry 280 would match exactly but lies past the limit. The 256 kept entries are equal, so the
  // query below gets the lowest index.
  TFastColorLookup lookup(PaletteOf(many));
  EXPECT_EQ(lookup.ColorCount(), 256);
  EXPECT_EQ(Ask(lookup, {200, 200, 200}).Index, 0);
}

TEST(FixedLookups, Matches) {
  TNetscapeColorLookup web(nullptr);
  TGrayScaleLookup gray(nullptr);
  TMonochromeLookup mono(nullptr);
  EXPECT_EQ(web.ColorCount(), 216);
  EXPECT_EQ(gray.ColorCount(), 256);
  EXPECT_EQ(mono.ColorCount(), 2);
  struct TCase {
    TColorLookup* Lookup;
    TRgb In;
    int Index;
    TRgb Out;
  };
  // The gray and mono rows fit the weight 77 * red + 150 * green + 29 * blue. Pure red weighs
  // 19635, and 19635 / 256 is gray 76; for mono, 32512 is still black and 32768 is white.
  const TCase cases[] = {
      {&web, {47, 48, 255}, 11, {0, 51, 255}},
      {&web, {25, 25, 25}, 0, {0, 0, 0}},
      {&web, {98, 99, 149}, 1 * 36 + 2 * 6 + 2, {51, 102, 102}},
      {&web, {150, 200, 201}, 3 * 36 + 3 * 6 + 4, {153, 153, 204}},
      {&web, {251, 252, 255}, 4 * 36 + 5 * 6 + 5, {204, 255, 255}},
      {&gray, {255, 255, 255}, 255, {255, 255, 255}},
      {&gray, {255, 0, 0}, 76, {76, 76, 76}},
      {&gray, {0, 0, 255}, 28, {28, 28, 28}},
      {&gray, {0, 255, 0}, 149, {149, 149, 149}},
      {&mono, {128, 128, 128}, 1, {255, 255, 255}},  // weight 32768
      {&mono, {127, 127, 127}, 0, {0, 0, 0}},        // weight 32512
      {&mono, {255, 0, 255}, 0, {0, 0, 0}},          // weight 27030
      {&mono, {0, 255, 0}, 1, {255, 255, 255}},      // weight 38250
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Lookup->ClassName() + " " + std::to_string(c.In.R) + "," +
                 std::to_string(c.In.G) + "," + std::to_string(c.In.B));
    const TMatch match = Ask(*c.Lookup, c.In);
    EXPECT_EQ(match.Index, c.Index);
    EXPECT_EQ(match.Out, c.Out);
  }
}

TEST(FixedLookups, WebLevelsAreNotRoundedToTheNearest) {
  TNetscapeColorLookup web(nullptr);
  // The first channel value of each level, which is level * 51 - 3 above level 0. So 47 stays on
  // level 0 although 51 is only 4 away. The closing 256 ends the last range.
  const int firstOfLevel[] = {0, 48, 99, 150, 201, 252, 256};
  for (int level = 0; level < 6; ++level) {
    // The counter is an int because it must reach 256 to end the last range; a byte would wrap
    // from 255 to 0.
    for (int value = firstOfLevel[level]; value < firstOfLevel[level + 1]; ++value) {
      const auto v = static_cast<std::uint8_t>(value);
      const TMatch match = Ask(web, {v, 0, 0});
      ASSERT_EQ(match.Index, level * 36) << value;
      ASSERT_EQ(match.Out.R, level * 51) << value;
    }
  }
}

}  // namespace

}  // namespace tolvo
