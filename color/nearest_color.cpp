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
      FBoxLength(kBoxCount, 0) {}

void TNearestColorSearch::ListBox(std::uint32_t box) {
  const std::array<int, 3> low = {static_cast<int>(box & 15) * kBoxSide,
                                  static_cast<int>((box >> 4) & 15) * kBoxSide,
                                  static_cast<int>(box >> 8) * kBoxSide};
  const std::size_t count = FColors.size();
  // Per entry the least and the greatest squared distance to a color of the box.
  std::array<std::int32_t, 256> floor;
  std::array<std::int32_t, 256> ceiling;
  for (std::size_t i = 0; i < count; ++i) {
    const std::array<int, 3> value = {FColors[i].peRed, FColors[i].peGreen, FColors[i].peBlue};
    std::int32_t nearSum = 0;
    std::int32_t farSum = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const int below = low[c] - value[c];                  // > 0: the entry lies below
      const int above = value[c] - (low[c] + kBoxSide - 1);  // > 0: the entry lies above
      const int near = std::max({below, above, 0});
      const int far = std::max(value[c] - low[c], low[c] + kBoxSide - 1 - value[c]);
      nearSum += near * near;
      farSum += far * far;
    }
    floor[i] = nearSum;
    ceiling[i] = farSum;
  }
  // Every color of the box has an entry within the least ceiling, so an entry farther than
  // that from the whole box is never the nearest, nor tied with it.
  const std::int32_t bound = *std::min_element(ceiling.begin(), ceiling.begin() +
                                                                    static_cast<std::ptrdiff_t>(count));
  const std::size_t start = FCandidates.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (floor[i] > bound) continue;
    FCandidates.push_back({FColors[i].peRed, FColors[i].peGreen, FColors[i].peBlue,
                           static_cast<std::int32_t>(i), floor[i]});
  }
  std::stable_sort(FCandidates.begin() + static_cast<std::ptrdiff_t>(start), FCandidates.end(),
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
