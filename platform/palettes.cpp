/*
 * Builds the fixed palettes from the static color tables and finds the closest entry in a table by
 * a linear search. The halftone table is filled in four consecutive blocks that together cover all
 * 256 entries, and each palette function hands a fresh vector to CreatePalette.
 */
#include "platform/palettes.h"

#include <vector>

namespace tolvo {

std::array<TPaletteEntry, 256> HalftoneColors() {
  std::array<TPaletteEntry, 256> entries{};
  for (int i = 0; i < 10; ++i)
    entries[static_cast<std::size_t>(i)] = kStaticColors[static_cast<std::size_t>(i)];
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        // Blue varies fastest: r = g = b = 5 lands on 10 + 180 + 30 + 5 = 225, just before the
        // grays.
        entries[static_cast<std::size_t>(10 + r * 36 + g * 6 + b)] =
            TPaletteEntry{static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                          static_cast<std::uint8_t>(b * 51), 0};
      }
    }
  }
  for (int i = 0; i < 20; ++i) {
    // Rounds in integers by doubling and adding half the divisor: i = 3 gives (2040 + 21) / 42 =
    // 49, where the exact level is 48.57.
    const auto level = static_cast<std::uint8_t>(((i + 1) * 255 * 2 + 21) / 42);
    entries[static_cast<std::size_t>(226 + i)] = TPaletteEntry{level, level, level, 0};
  }
  for (int i = 0; i < 10; ++i) {
    entries[static_cast<std::size_t>(246 + i)] = kStaticColors[static_cast<std::size_t>(10 + i)];
  }
  return entries;
}

HPALETTE GetStockDefaultPalette() {
  return CreatePalette(std::vector<TPaletteEntry>(kStaticColors.begin(), kStaticColors.end()));
}

HPALETTE GetDefault16Palette() {
  return CreatePalette(
      std::vector<TPaletteEntry>(kDefault16Colors.begin(), kDefault16Colors.end()));
}

HPALETTE CreateHalftonePalette() {
  const auto colors = HalftoneColors();
  return CreatePalette(std::vector<TPaletteEntry>(colors.begin(), colors.end()));
}

int NearestPaletteIndex(const TPaletteEntry* entries, int count, std::uint8_t r, std::uint8_t g,
                        std::uint8_t b) {
  int best = -1;
  int bestDistance = 0;
  for (int i = 0; i < count; ++i) {
    const int dr = entries[i].peRed - r;
    const int dg = entries[i].peGreen - g;
    const int db = entries[i].peBlue - b;
    const int distance = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the earlier entry on a tie, and best < 0 accepts the first entry
    // whatever its distance.
    if (best < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
      if (distance == 0) break;
    }
  }
  return best;
}

}  // namespace tolvo
