#include "color/color_lookup.h"

#include <algorithm>
#include <cstdlib>

TFastColorLookup::TFastColorLookup(const HPALETTE& palette)
    : TColorLookup(palette), FCellCache(32768, kEmptyCell) {
  const std::size_t count = palette ? std::min<std::size_t>(palette->Entries.size(), 256) : 0;
  if (count > 0) std::copy_n(palette->Entries.begin(), count, FPaletteEntries.begin());
  FColorCount = static_cast<std::int32_t>(count);
  // Each palette color finds itself; of entries sharing a cell the lowest index wins.
  for (std::size_t i = count; i-- > 0;) {
    const TPaletteEntry& entry = FPaletteEntries[i];
    FCellCache[CellOf(entry.peRed, entry.peGreen, entry.peBlue)] = static_cast<std::uint16_t>(i);
  }
}

std::uint8_t TFastColorLookup::Search(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // Above any possible distance, so the first entry always replaces it.
  int bestDistance = 0x30000;
  int best = 0;
  for (int i = 0; i < FColorCount; ++i) {
    const TPaletteEntry& entry = FPaletteEntries[static_cast<std::size_t>(i)];
    const int distance = std::abs(entry.peRed - red) + std::abs(entry.peGreen - green) +
                         std::abs(entry.peBlue - blue);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
      if (distance == 0) break;
    }
  }
  // An empty palette caches nothing: it has no index to remember.
  if (FColorCount > 0) FCellCache[CellOf(red, green, blue)] = static_cast<std::uint16_t>(best);
  return static_cast<std::uint8_t>(best);
}

TNetscapeColorLookup::TNetscapeColorLookup(const HPALETTE& palette) : TColorLookup(palette) {
  FColorCount = 216;
}

std::uint8_t TNetscapeColorLookup::MatchColor(std::uint8_t red, std::uint8_t green,
                                              std::uint8_t blue, std::uint8_t& outRed,
                                              std::uint8_t& outGreen, std::uint8_t& outBlue) {
  const int r = (red + 3) / 51;
  const int g = (green + 3) / 51;
  const int b = (blue + 3) / 51;
  outRed = static_cast<std::uint8_t>(r * 51);
  outGreen = static_cast<std::uint8_t>(g * 51);
  outBlue = static_cast<std::uint8_t>(b * 51);
  return static_cast<std::uint8_t>(r * 36 + g * 6 + b);
}

TGrayScaleLookup::TGrayScaleLookup(const HPALETTE& palette) : TColorLookup(palette) {
  FColorCount = 256;
}

std::uint8_t TGrayScaleLookup::MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                          std::uint8_t& outRed, std::uint8_t& outGreen,
                                          std::uint8_t& outBlue) {
  const auto gray = static_cast<std::uint8_t>((red * 77 + green * 150 + blue * 29) / 256);
  outRed = gray;
  outGreen = gray;
  outBlue = gray;
  return gray;
}

TMonochromeLookup::TMonochromeLookup(const HPALETTE& palette) : TColorLookup(palette) {
  FColorCount = 2;
}

std::uint8_t TMonochromeLookup::MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                           std::uint8_t& outRed, std::uint8_t& outGreen,
                                           std::uint8_t& outBlue) {
  const bool white = red * 77 + green * 150 + blue * 29 > 0x7F00;
  const std::uint8_t level = white ? 255 : 0;
  outRed = level;
  outGreen = level;
  outBlue = level;
  return white ? 1 : 0;
}
