#include "color/color_lookup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tolvo {

TFastColorLookup::TFastColorLookup(const HPALETTE& palette)
    : TColorLookup(palette),
      FCellCache(32768, kOpenByte),
      FBoxStart(kBoxCount, kUnlisted),
      FBoxLength(kBoxCount, 0) {
  const std::size_t count = palette ? std::min<std::size_t>(palette->Entries.size(), 256) : 0;
  if (count > 0) std::copy_n(palette->Entries.begin(), count, FPaletteEntries.begin());
  FColorCount = static_cast<std::int32_t>(count);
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

void TFastColorLookup::ListBox(std::uint32_t box) {
  const auto lowRed = static_cast<std::int16_t>((box & 7) * kBoxSide);
  const auto lowGreen = static_cast<std::int16_t>(((box >> 3) & 7) * kBoxSide);
  const auto lowBlue = static_cast<std::int16_t>((box >> 6) * kBoxSide);
  // Per entry the least and the greatest distance to a color of the box, for all 256 slots
  // at once (slots past the palette lie far away and are never listed).
  const auto reach = [](std::int16_t value, std::int16_t low, std::int16_t& near,
                        std::int16_t& far) {
    const auto below = static_cast<std::int16_t>(low - value);
    const auto above = static_cast<std::int16_t>(value - (low + kBoxSide - 1));
    near = static_cast<std::int16_t>(near + std::max<std::int16_t>(std::max(below, above), 0));
    far = static_cast<std::int16_t>(far + std::max<std::int16_t>(-below, -above));
  };
  std::array<std::int16_t, 256> floor;
  std::array<std::int16_t, 256> ceiling;
  for (std::size_t i = 0; i < 256; ++i) {
    std::int16_t near = 0;
    std::int16_t far = 0;
    reach(FReds[i], lowRed, near, far);
    reach(FGreens[i], lowGreen, near, far);
    reach(FBlues[i], lowBlue, near, far);
    floor[i] = near;
    ceiling[i] = far;
  }
  // Every color of the box has an entry within the least of the greatest distances, so an
  // entry farther than that from the whole box is never the nearest, nor tied with it.
  std::int16_t bound = ceiling[0];
  for (std::size_t i = 1; i < 256; ++i) bound = std::min(bound, ceiling[i]);
  const std::size_t start = FCandidateIndices.size();
  for (std::size_t i = 0; i < static_cast<std::size_t>(FColorCount); ++i) {
    if (floor[i] > bound) continue;
    FCandidateReds.push_back(FReds[i]);
    FCandidateGreens.push_back(FGreens[i]);
    FCandidateBlues.push_back(FBlues[i]);
    FCandidateIndices.push_back(static_cast<std::uint8_t>(i));
  }
  // Whole groups of kSearchGroup for the search, the rest far away.
  while ((FCandidateIndices.size() - start) % kSearchGroup != 0) {
    FCandidateReds.push_back(kFarAway);
    FCandidateGreens.push_back(kFarAway);
    FCandidateBlues.push_back(kFarAway);
    FCandidateIndices.push_back(0);
  }
  FBoxStart[box] = static_cast<std::uint32_t>(start);
  FBoxLength[box] = static_cast<std::uint16_t>(FCandidateIndices.size() - start);
}

std::uint8_t TFastColorLookup::Search(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // An empty palette caches nothing: it has no index to remember.
  if (FColorCount <= 0) return 0;
  const std::uint32_t box = (std::uint32_t{red} >> 5) | (std::uint32_t{green} >> 5) << 3 |
                            (std::uint32_t{blue} >> 5) << 6;
  if (FBoxStart[box] == kUnlisted) ListBox(box);
  // The smallest sum of absolute differences among the box's candidates, then the first
  // candidate that has it: they are listed in index order, so this is the result of a scan
  // of the whole palette in index order that keeps only strictly smaller distances. The
  // two passes run many candidates per instruction.
  const std::size_t start = FBoxStart[box];
  const std::size_t length = FBoxLength[box];
  const std::int16_t* const reds = FCandidateReds.data() + start;
  const std::int16_t* const greens = FCandidateGreens.data() + start;
  const std::int16_t* const blues = FCandidateBlues.data() + start;
  std::array<std::int16_t, 256> distance;
  const auto r = static_cast<std::int16_t>(red);
  const auto g = static_cast<std::int16_t>(green);
  const auto b = static_cast<std::int16_t>(blue);
  for (std::size_t group = 0; group < length; group += kSearchGroup) {
    for (std::size_t i = group; i < group + kSearchGroup; ++i) {
      const auto dr = static_cast<std::int16_t>(reds[i] - r);
      const auto dg = static_cast<std::int16_t>(greens[i] - g);
      const auto db = static_cast<std::int16_t>(blues[i] - b);
      distance[i] = static_cast<std::int16_t>((dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) +
                                              (db < 0 ? -db : db));
    }
  }
  std::int16_t bestDistance = distance[0];
  for (std::size_t i = 1; i < length; ++i) bestDistance = std::min(bestDistance, distance[i]);
  std::size_t best = 0;
  while (distance[best] != bestDistance) ++best;
  const std::uint8_t index = FCandidateIndices[start + best];
  Remember(CellOf(red, green, blue), index);
  return index;
}

void TFastColorLookup::MatchRow(const std::uint8_t* bgr, std::uint8_t* indices, int count,
                                bool backwards) {
  if (count <= 0) return;
  const std::uint8_t* const cache = FCellCache.data();
  const auto match = [&](std::uint32_t cell, const std::uint8_t* pixel) {
    const std::uint8_t index = cache[cell];
    if (index != kOpenByte || KnownLast(cell)) [[likely]]
      return index;
    return Search(pixel[2], pixel[1], pixel[0]);
  };
  // Two neighbouring pixels come from one 8-byte load, and their cells are computed side
  // by side: the first in bits 0-14 and the second in bits 24-38. The load reaches two
  // bytes into the pixel after the pair, so pairs cover the pixels before pairEnd and the
  // one or two after it are read on their own.
  const auto cellPair = [](const std::uint8_t* pixels) {
    std::uint64_t two;
    std::memcpy(&two, pixels, 8);
    constexpr std::uint64_t kRed = 0x1Fu | std::uint64_t{0x1F} << 24;
    constexpr std::uint64_t kGreen = 0x3E0u | std::uint64_t{0x3E0} << 24;
    constexpr std::uint64_t kBlue = 0x7C00u | std::uint64_t{0x7C00} << 24;
    return ((two >> 19) & kRed) | ((two >> 6) & kGreen) | ((two << 7) & kBlue);
  };
  const std::ptrdiff_t pairEnd = (count - 1) & ~1;
  const auto single = [&](std::ptrdiff_t x) {
    const std::uint8_t* pixel = bgr + 3 * x;
    indices[x] = match(CellOf(pixel[2], pixel[1], pixel[0]), pixel);
  };
  if (!backwards) {
    for (std::ptrdiff_t x = 0; x < pairEnd; x += 2) {
      const std::uint64_t cells = cellPair(bgr + 3 * x);
      indices[x] = match(static_cast<std::uint32_t>(cells & 0x7FFF), bgr + 3 * x);
      indices[x + 1] = match(static_cast<std::uint32_t>(cells >> 24), bgr + 3 * x + 3);
    }
    for (std::ptrdiff_t x = pairEnd; x < count; ++x) single(x);
  } else {
    for (std::ptrdiff_t x = count - 1; x >= pairEnd; --x) single(x);
    for (std::ptrdiff_t x = pairEnd - 2; x >= 0; x -= 2) {
      const std::uint64_t cells = cellPair(bgr + 3 * x);
      indices[x + 1] = match(static_cast<std::uint32_t>(cells >> 24), bgr + 3 * x + 3);
      indices[x] = match(static_cast<std::uint32_t>(cells & 0x7FFF), bgr + 3 * x);
    }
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
