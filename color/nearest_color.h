// The nearest entry of a color table by squared distance, for mapping many pixels to a
// table that has no fixed layout.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/types.h"

namespace tolvo {

// Answers the entry of least squared distance (red, green and blue differences squared
// and added), the lowest index on a tie: what a scan of the table in index order that only
// keeps strictly smaller distances answers. The answer never depends on earlier queries.
//
// The color cube is cut into 16x16x16 boxes. The first query in a box lists the entries
// that can be nearest to some color of the box (each entry no farther from the box than
// the box's farthest color is from the best entry), ordered by their distance to the box;
// a query reads that list only until the entries lie farther than the best one found.
// Answers are kept per color in a small cache as well.
//
// Up to 256 entries are used; an empty table answers 0.
class TNearestColorSearch {
 public:
  explicit TNearestColorSearch(std::span<const TPaletteEntry> colors);

  std::uint8_t Find(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const std::uint32_t key =
        std::uint32_t{red} | std::uint32_t{green} << 8 | std::uint32_t{blue} << 16;
    std::uint32_t& slot = FAnswers[(key * 2654435761U) >> (32 - kCacheBits)];
    if ((slot & 0xFFFFFF) == key && slot != kEmptySlot) return static_cast<std::uint8_t>(slot >> 24);
    const std::uint8_t index = Search(red, green, blue);
    slot = key | std::uint32_t{index} << 24;
    return index;
  }

 private:
  struct TCandidate {
    std::int32_t Red;
    std::int32_t Green;
    std::int32_t Blue;
    std::int32_t Index;
    std::int32_t Floor;  // the least squared distance from the box to the entry
  };

  std::uint8_t Search(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  void ListBox(std::uint32_t box);

  // A direct-mapped cache of answers: the color in the low 24 bits, the index above.
  static constexpr int kCacheBits = 12;
  // No color maps to a slot with this value: white's slot would hold index 255 at most.
  static constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;
  static constexpr std::uint32_t kUnlisted = 0xFFFFFFFF;

  std::vector<TPaletteEntry> FColors;
  // The table's channels side by side, for listing a box.
  std::array<std::int32_t, 256> FReds{};
  std::array<std::int32_t, 256> FGreens{};
  std::array<std::int32_t, 256> FBlues{};
  std::vector<std::uint32_t> FAnswers;
  // Per box, where its list starts in FCandidates (kUnlisted until its first query) and
  // how long it is.
  std::vector<std::uint32_t> FBoxStart;
  std::vector<std::uint16_t> FBoxLength;
  std::vector<TCandidate> FCandidates;
};

}  // namespace tolvo
