/*
 * Pins down the built-in palettes entry by entry, and the search for the nearest color. The first
 * test compares the stock palette with literal values; the 16-color and halftone tests then
 * measure against kStaticColors. Position matters as much as color here, because palette pixels
 * store indexes.
 */
#include "platform/palettes.h"

#include <gtest/gtest.h>

#include <set>

namespace tolvo {

namespace {

TEST(Palettes, StockDefaultPaletteHasTheTwentyStaticColors) {
  const HPALETTE palette = GetStockDefaultPalette();
  ASSERT_EQ(palette->Entries.size(), 20u);
  const TPaletteEntry expected[20] = {
      {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
      {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
      {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
      {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
      {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}};
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(palette->Entries[i], expected[i]) << i;
  // Every caller gets its own copy: changing one leaves the stock colors alone.
  palette->Entries[0].peRed = 1;
  // Fetched afresh after the change above, so a shared palette would show up here.
  EXPECT_EQ(GetStockDefaultPalette()->Entries[0], expected[0]);
}

TEST(Palettes, Default16IsTheStaticColorsWithoutTheFourExtras) {
  const HPALETTE palette = GetDefault16Palette();
  ASSERT_EQ(palette->Entries.size(), 16u);
  for (std::size_t i = 0; i < 20; ++i) {
    if (i >= 8 && i <= 11) continue;
    // Entries 8 to 11 are skipped, so later ones move down by four: 12 lands at 8 and 19 at 15.
    EXPECT_EQ(palette->Entries[i < 8 ? i : i - 4], kStaticColors[i]) << i;
  }
}

// The 256 entries are 10 static colors, a 6 x 6 x 6 cube (216), 20 grays and the other 10 static
// colors.
TEST(Palettes, HalftoneLayout) {
  const HPALETTE palette = CreateHalftonePalette();
  const auto& e = palette->Entries;
  ASSERT_EQ(e.size(), 256u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(e[i], kStaticColors[i]);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(e[246 + i], kStaticColors[10 + i]);
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        const TPaletteEntry cube{static_cast<std::uint8_t>(51 * r),
                                 static_cast<std::uint8_t>(51 * g),
                                 static_cast<std::uint8_t>(51 * b), 0};
        // Blue runs fastest: r = 1, g = 2, b = 3 gives index 10 + 36 + 12 + 3 = 61, color (51,
        // 102, 153). The last cube entry is 225.
        ASSERT_EQ(e[static_cast<std::size_t>(10 + 36 * r + 6 * g + b)], cube);
      }
    }
  }
  EXPECT_EQ(e[226], (TPaletteEntry{12, 12, 12, 0}));
  EXPECT_EQ(e[245], (TPaletteEntry{243, 243, 243, 0}));
  std::set<int> grays;
  for (std::size_t i = 226; i < 246; ++i) {
    EXPECT_EQ(e[i].peRed, e[i].peGreen);
    EXPECT_EQ(e[i].peRed, e[i].peBlue);
    // Multiples of 51 are already grays of the cube, so one here would waste an entry.
    EXPECT_NE(e[i].peRed % 51, 0) << "a cube level";
    grays.insert(e[i].peRed);
  }
  EXPECT_EQ(grays.size(), 20u);
  for (const TPaletteEntry& entry : e) EXPECT_EQ(entry.peFlags, 0);
}

TEST(Palettes, NearestIndexPrefersTheLowestOnATie) {
  const TPaletteEntry entries[] = {{10, 0, 0, 0}, {0, 0, 0, 0}, {20, 0, 0, 0}, {0, 0, 0, 0}};
  // Black stands at 1 and 3, and the first is taken.
  EXPECT_EQ(NearestPaletteIndex(entries, 4, 0, 0, 0), 1);
  EXPECT_EQ(NearestPaletteIndex(entries, 4, 15, 0, 0), 0);  // 10 and 20 are both 5 away
  EXPECT_EQ(NearestPaletteIndex(entries, 4, 255, 0, 0), 2);
  // An empty table has no nearest entry, which is reported as -1.
  EXPECT_EQ(NearestPaletteIndex(entries, 0, 0, 0, 0), -1);
}

}  // namespace

}  // namespace tolvo
