/*
 * Each builder fills a local list of entries and moves it into CreatePalette, keeping nothing
 * between calls; the halftone palette comes straight from the platform layer.
 */
#include "color/fixed_palettes.h"

#include <initializer_list>
#include <vector>

#include "platform/palettes.h"

namespace tolvo {

namespace {

HPALETTE MakeGrayLevels(std::initializer_list<std::uint8_t> levels) {
  std::vector<TPaletteEntry> entries;
  entries.reserve(levels.size());
  for (const std::uint8_t level : levels) {
    entries.push_back(TPaletteEntry{level, level, level, kPaletteNoCollapse});
  }
  return CreatePalette(std::move(entries));
}

}  // namespace

HPALETTE MakeWebPalette() {
  std::vector<TPaletteEntry> entries;
  entries.reserve(216);
  // Blue runs fastest, so push order sets the index: r = 1, g = 2, b = 3 lands at 36 + 12 + 3 = 51
  // as (51, 102, 153). The largest step, 5 * 51, is exactly 255, so the casts lose nothing.
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        entries.push_back(TPaletteEntry{static_cast<std::uint8_t>(r * 51),
                                        static_cast<std::uint8_t>(g * 51),
                                        static_cast<std::uint8_t>(b * 51), 0});
      }
    }
  }
  return CreatePalette(std::move(entries));
}

HPALETTE MakeGrayPalette() {
  std::vector<TPaletteEntry> entries(256);
  // The counter is an int because a byte would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    entries[static_cast<std::size_t>(i)] = TPaletteEntry{level, level, level, kPaletteNoCollapse};
  }
  return CreatePalette(std::move(entries));
}

HPALETTE MakeBlackWhitePalette() { return MakeGrayLevels({0, 255}); }

HPALETTE MakeSystemGrayPalette() { return MakeGrayLevels({0, 128, 192, 255}); }

HPALETTE MakeHalftonePalette() { return CreateHalftonePalette(); }

}  // namespace tolvo
