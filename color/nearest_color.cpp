#include "color/nearest_color.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tolvo {

namespace {

constexpr int kBoxBits = 4;
constexpr int kBoxSide = 1 << kBoxBits;
constexpr std::uint32_t kBoxCount = 1u << (3 * (8 - kBoxBits));

constexpr std::uint32_t BoxOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return (std::uint32_t{red} >> kBoxBits) | (std::uint32_t{green} >> kBoxBits) << 4 |
         (std::uint32_t{blue} >> kBoxBits) << 8;
}

}  // namespace

TNearestColorSearch::TNearestColorSearch(std::span<const TPaletteEntry> colors)
    : FColors(colors.begin(), colors.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min<std::size_t>(colors.size(), 256))),
      FAnswers(std::size_t{1} << kCacheBits, kEmptySlot),
      FBoxStart(kBoxCount, kUnlisted),
      FBoxLength(kBoxCount, 0) {
  // Far enough never to be listed, near enough that its squares add up within 31 bits.
  constexpr std::int32_t kFarAway = 0x4000;
  for (std::size_t i = 0; i < 256; ++i) {
    const bool used = i < FColors.size();
    FReds[i] = used ? FColors[i].peRed : kFarAway;
    FGreens[i] = used ? FColors[i].peGreen : kFarAway;
    FBlues[i] = used ? FColors[i].peBlue : kFarAway;
  }
}

void TNearestColorSearch::ListBox(std::uint32_t box) {
  const std::int32_t lowRed = static_cast<std::int32_t>(box & 15) * kBoxSide;
  const std::int32_t lowGreen = static_cast<std::int32_t>((box >> 4) & 15) * kBoxSide;
  const std::int32_t lowBlue = static_cast<std::int32_t>(box >> 8) * kBoxSide;
  // Per entry the least and the greatest squared distance to a color of the box, for all
  // 256 slots at once (slots past the table lie far away and are never listed).
  const auto reach = [](std::int32_t value, std::int32_t low, std::int32_t& near,
                        std::int32_t& far) {
    const std::int32_t below = low - value;
    const std::int32_t above = value - (low + kBoxSide - 1);
    const std::int32_t outside = std::max(std::max(below, above), 0);
    const std::int32_t across = std::max(-below, -above);
    near += outside * outside;
    far += across * across;
  };
  std::array<std::int32_t, 256> floor;
  std::array<std::int32_t, 256> ceiling;
  for (std::size_t i = 0; i < 256; ++i) {
    std::int32_t near = 0;
    std::int32_t far = 0;
    reach(FReds[i], lowRed, near, far);
    reach(FGreens[i], lowGreen, near, far);
    reach(FBlues[i], lowBlue, near, far);
    floor[i] = near;
    ceiling[i] = far;
  }
  // Every color of the box has an entry within the least of the greatest distances, so an
  // entry farther than that from the whole box is never the nearest, nor tied with it.
  std::int32_t bound = ceiling[0];
  for (std::size_t i = 1; i < 256; ++i) bound = std::min(bound, ceiling[i]);
  const std::size_t start = FCandidates.size();
  for (std::size_t i = 0; i < FColors.size(); ++i) {
    if (floor[i] > bound) continue;
    FCandidates.push_back({FReds[i], FGreens[i], FBlues[i], static_cast<std::int32_t>(i), floor[i]});
  }
  std::sort(FCandidates.begin() + static_cast<std::ptrdiff_t>(start), FCandidates.end(),
            [](const TCandidate& a, const TCandidate& b) { return a.Floor < b.Floor; });
  FBoxStart[box] = static_cast<std::uint32_t>(start);
  FBoxLength[box] = static_cast<std::uint16_t>(FCandidates.size() - start);
}

std::uint8_t TNearestColorSearch::Search(std::uint8_t red, std::uint8_t green,
                                         std::uint8_t blue) {
  if (FColors.empty()) return 0;
  const std::uint32_t box = BoxOf(red, green, blue);
  if (FBoxStart[box] == kUnlisted) ListBox(box);
  const TCandidate* candidate = FCandidates.data() + FBoxStart[box];
  const TCandidate* const end = candidate + FBoxLength[box];
  std::int32_t best = std::numeric_limits<std::int32_t>::max();
  std::int32_t bestDistance = std::numeric_limits<std::int32_t>::max();
  // The list runs by distance to the box, which no color of the box undercuts: once an
  // entry lies farther from the box than the best distance, so do all that follow.
  for (; candidate != end && candidate->Floor <= bestDistance; ++candidate) {
    const std::int32_t dr = candidate->Red - red;
    const std::int32_t dg = candidate->Green - green;
    const std::int32_t db = candidate->Blue - blue;
    const std::int32_t distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance || (distance == bestDistance && candidate->Index < best)) {
      bestDistance = distance;
      best = candidate->Index;
    }
  }
  return static_cast<std::uint8_t>(best);
}

}  // namespace tolvo
