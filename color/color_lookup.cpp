#include "color/color_lookup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tolvo {

TFastColorLookup::TFastColorLookup(const HPALETTE& palette)
    : TColorLookup(palette), FCellCache(32768, kOpenByte) {
  const std::size_t count = palette ? std::min<std::size_t>(palette->Entries.size(), 256) : 0;
  if (count > 0) std::copy_n(palette->Entries.begin(), count, FPaletteEntries.begin());
  FColorCount = static_cast<std::int32_t>(count);
  // Far enough that three channels of it still fit the 16-bit distances.
  constexpr std::int16_t kFarAway = 0x1000;
  for (std::size_t i = 0; i < 256; ++i) {
    const bool used = i < count;
    FReds[i] = used ? FPaletteEntries[i].peRed : kFarAway;
    FGreens[i] = used ? FPaletteEntries[i].peGreen : kFarAway;
    FBlues[i] = used ? FPaletteEntries[i].peBlue : kFarAway;
  }
  // Each palette color finds itself; of entries sharing a cell the lowest index wins.
  for (std::size_t i = count; i-- > 0;) {
    const TPaletteEntry& entry = FPaletteEntries[i];
    const std::uint32_t cell = CellOf(entry.peRed, entry.peGreen, entry.peBlue);
    FCellCache[cell] = static_cast<std::uint8_t>(i);
    if (i == kOpenByte) FKnownLast[cell >> 6] |= std::uint64_t{1} << (cell & 63);
  }
}

std::uint8_t TFastColorLookup::Search(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // An empty palette caches nothing: it has no index to remember.
  if (FColorCount <= 0) return 0;
  // The smallest sum of absolute differences, then the lowest index that has it: the
  // result of a scan in index order that keeps only strictly smaller distances. The two
  // passes over all 256 entries run many entries per instruction.
  std::array<std::int16_t, 256> distance;
  const auto r = static_cast<std::int16_t>(red);
  const auto g = static_cast<std::int16_t>(green);
  const auto b = static_cast<std::int16_t>(blue);
  for (std::size_t i = 0; i < 256; ++i) {
    const auto dr = static_cast<std::int16_t>(FReds[i] - r);
    const auto dg = static_cast<std::int16_t>(FGreens[i] - g);
    const auto db = static_cast<std::int16_t>(FBlues[i] - b);
    distance[i] =
        static_cast<std::int16_t>((dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) + (db < 0 ? -db : db));
  }
  std::int16_t bestDistance = distance[0];
  for (std::size_t i = 1; i < 256; ++i) bestDistance = std::min(bestDistance, distance[i]);
  std::size_t best = 0;
  while (distance[best] != bestDistance) ++best;
  Remember(CellOf(red, green, blue), static_cast<std::uint8_t>(best));
  return static_cast<std::uint8_t>(best);
}

void TFastColorLookup::MatchRow(const std::uint8_t* bgr, std::uint8_t* indices, int count,
                                bool backwards) {
  if (count <= 0) return;
  // A pixel is read with one load that takes the next pixel's first byte too; the last
  // pixel, whose next byte may lie past the row, is read byte by byte.
  const auto packedAt = [bgr](std::ptrdiff_t x) {
    std::uint32_t packed;
    std::memcpy(&packed, bgr + 3 * x, 4);
    return packed;
  };
  const std::ptrdiff_t last = count - 1;
  const std::uint8_t* const lastPixel = bgr + 3 * last;
  const std::uint8_t* const cache = FCellCache.data();
  const auto match = [&](std::uint32_t packed) {
    const std::uint32_t cell =
        ((packed >> 19) & 0x1Fu) | ((packed >> 6) & 0x3E0u) | ((packed << 7) & 0x7C00u);
    const std::uint8_t index = cache[cell];
    if (index != kOpenByte || KnownLast(cell)) [[likely]]
      return index;
    return Search(static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
                  static_cast<std::uint8_t>(packed));
  };
  if (!backwards) {
    for (std::ptrdiff_t x = 0; x < last; ++x) indices[x] = match(packedAt(x));
    indices[last] = Match(lastPixel[2], lastPixel[1], lastPixel[0]);
  } else {
    indices[last] = Match(lastPixel[2], lastPixel[1], lastPixel[0]);
    for (std::ptrdiff_t x = last - 1; x >= 0; --x) indices[x] = match(packedAt(x));
  }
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

}  // namespace tolvo
