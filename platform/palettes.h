// The graphics system's fixed palettes: the stock default palette of 20 static colors, the
// 16-color default palette and the 256-color halftone palette.
//
// Every function returns a new palette handle that the caller may keep or change freely;
// the tables below never change, so "releasing" a stock palette has no effect on anybody.
#pragma once

#include <array>
#include <cstdint>

#include "platform/types.h"

namespace tolvo {

// The 20 static colors in palette order: 0-9 are the dark colors, silver, money green and
// sky blue; 10-19 cream, the two mid grays, the bright colors and white. Flags are 0.
inline constexpr std::array<TPaletteEntry, 20> kStaticColors = {{
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
    {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
}};

// The 16 colors of the default 16-color palette: the static colors without the four
// "extra" ones (money green, sky blue, cream, the 160 gray), in the order black, maroon,
// green, olive, navy, purple, teal, silver, gray, red, lime, yellow, blue, fuchsia, aqua,
// white.
inline constexpr std::array<TPaletteEntry, 16> kDefault16Colors = {{
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
}};

// The halftone palette, 256 entries, flags 0:
//   0-9      static colors 0-9;
//   10-225   the 6x6x6 color cube: entry 10 + 36r + 6g + b is (51r, 51g, 51b), r, g, b 0-5;
//   226-245  20 grays between the cube's levels: entry 226 + i is round((i + 1) * 255 / 21)
//            in all three channels (12, 24, 36, 49, ... 243);
//   246-255  static colors 10-19.
std::array<TPaletteEntry, 256> HalftoneColors();

// The stock default palette: the 20 static colors.
HPALETTE GetStockDefaultPalette();
// The default 16-color palette.
HPALETTE GetDefault16Palette();
// A new halftone palette (the display needs no device context for it here).
HPALETTE CreateHalftonePalette();

// The index of the entry nearest to (r, g, b) by the sum of squared channel differences;
// the lowest index wins a tie. -1 for an empty table.
int NearestPaletteIndex(const TPaletteEntry* entries, int count, std::uint8_t r, std::uint8_t g,
                        std::uint8_t b);

}  // namespace tolvo
