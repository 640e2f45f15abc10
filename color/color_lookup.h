// Color lookups: objects that map a color to the index of a palette entry.
//
// TFastColorLookup serves any palette through a cache of 5-5-5 color cells; the three
// arithmetic lookups compute the index of their own fixed palette (web cube, 256 grays,
// black and white) and ignore the palette they are given.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphic.h"
#include "platform/types.h"

namespace tolvo {

class TColorLookup : public TObject {
 public:
  // The palette is only read here, never kept.
  explicit TColorLookup(const HPALETTE& /*palette*/) {}
  TColorLookup(const TColorLookup&) = delete;
  TColorLookup& operator=(const TColorLookup&) = delete;
  std::string ClassName() const override { return "TColorLookup"; }

  // The palette index for (red, green, blue); the out values receive that entry's color.
  virtual std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                  std::uint8_t& outRed, std::uint8_t& outGreen,
                                  std::uint8_t& outBlue) = 0;

  // How many entries the lookup can return; 0 makes the lookup unusable.
  std::int32_t ColorCount() const { return FColorCount; }

 protected:
  std::int32_t FColorCount = 0;
};

// Nearest color by the sum of absolute channel differences, lowest index on a tie, with one
// search per 5-5-5 cell: the first color asked for in a cell (or the palette entry that
// lies in it, the lowest such index) decides the index for every color of that cell. So
// results depend on the order of the queries.
//
// Reads up to 256 entries of the palette; a null palette gives ColorCount 0, and such a
// lookup answers index 0 with black.
class TFastColorLookup final : public TColorLookup {
 public:
  static constexpr std::uint16_t kEmptyCell = 0xFFFF;

  explicit TFastColorLookup(const HPALETTE& palette);
  std::string ClassName() const override { return "TFastColorLookup"; }

  std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                          std::uint8_t& outRed, std::uint8_t& outGreen,
                          std::uint8_t& outBlue) override {
    const std::uint8_t index = Match(red, green, blue);
    const TPaletteEntry& entry = FPaletteEntries[index];
    outRed = entry.peRed;
    outGreen = entry.peGreen;
    outBlue = entry.peBlue;
    return index;
  }

  // MatchColor without the out values, for callers that only want the index.
  std::uint8_t Match(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return MatchCell(CellOf(red, green, blue), red, green, blue);
  }
  // Match for a row of count 24-bit pixels (blue, green, red) into count indices, asked left
  // to right or, backwards, right to left.
  void MatchRow(const std::uint8_t* bgr, std::uint8_t* indices, int count, bool backwards);

  // Bits 0-4 red / 8, bits 5-9 green / 8, bits 10-14 blue / 8.
  static constexpr std::uint32_t CellOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return (std::uint32_t{red} >> 3) | ((std::uint32_t{green} >> 3) << 5) |
           ((std::uint32_t{blue} >> 3) << 10);
  }

  const TPaletteEntry& Entry(int index) const {
    return FPaletteEntries[static_cast<std::size_t>(index)];
  }
  // The cached index of a cell, or kEmptyCell.
  std::uint16_t CachedIndex(std::uint32_t cell) const {
    cell &= 0x7FFF;
    const std::uint8_t index = FCellCache[cell];
    if (index == kOpenByte && !KnownLast(cell)) return kEmptyCell;
    return index;
  }

 private:
  // The cache holds one byte per cell, 32 KB; an open cell holds kOpenByte, which is also
  // the last index, so cells that found index 255 are marked in FKnownLast as well.
  static constexpr std::uint8_t kOpenByte = 0xFF;

  std::uint8_t MatchCell(std::uint32_t cell, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue) {
    const std::uint8_t index = FCellCache[cell];
    if (index != kOpenByte || KnownLast(cell)) [[likely]]
      return index;
    return Search(red, green, blue);
  }
  bool KnownLast(std::uint32_t cell) const { return (FKnownLast[cell >> 6] >> (cell & 63)) & 1u; }
  void Remember(std::uint32_t cell, std::uint8_t index) {
    FCellCache[cell] = index;
    if (index == kOpenByte) FKnownLast[cell >> 6] |= std::uint64_t{1} << (cell & 63);
  }
  std::uint8_t Search(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  void ListBox(std::uint32_t box);

  std::array<TPaletteEntry, 256> FPaletteEntries{};
  std::vector<std::uint8_t> FCellCache;
  std::array<std::uint64_t, 512> FKnownLast{};
  // The palette's channels side by side, for listing a box; entries past ColorCount lie
  // far outside the color cube and are never listed.
  std::array<std::int16_t, 256> FReds{};
  std::array<std::int16_t, 256> FGreens{};
  std::array<std::int16_t, 256> FBlues{};
  // Far enough that three channels of it still fit the 16-bit distances.
  static constexpr std::int16_t kFarAway = 0x1000;

  // The search looks at the entries that can be nearest to some color of the color's box
  // of 32x32x32 colors (each entry no farther from the box than the box's farthest color
  // is from the best entry), listed in index order at the box's first search. The lists
  // are padded with far entries to whole groups of kSearchGroup, which the search
  // measures side by side.
  static constexpr int kBoxSide = 32;
  static constexpr std::uint32_t kBoxCount = 512;
  static constexpr std::size_t kSearchGroup = 16;
  static constexpr std::uint32_t kUnlisted = 0xFFFFFFFF;
  std::vector<std::uint32_t> FBoxStart;
  std::vector<std::uint16_t> FBoxLength;
  std::vector<std::int16_t> FCandidateReds;
  std::vector<std::int16_t> FCandidateGreens;
  std::vector<std::int16_t> FCandidateBlues;
  std::vector<std::uint8_t> FCandidateIndices;
};

// The 6x6x6 web cube of MakeWebPalette: each channel goes to level (value + 3) / 51.
class TNetscapeColorLookup final : public TColorLookup {
 public:
  explicit TNetscapeColorLookup(const HPALETTE& palette);
  std::string ClassName() const override { return "TNetscapeColorLookup"; }
  std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                          std::uint8_t& outRed, std::uint8_t& outGreen,
                          std::uint8_t& outBlue) override;
};

// The 256 grays of MakeGrayPalette: gray = (77 red + 150 green + 29 blue) / 256.
class TGrayScaleLookup final : public TColorLookup {
 public:
  explicit TGrayScaleLookup(const HPALETTE& palette);
  std::string ClassName() const override { return "TGrayScaleLookup"; }
  std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                          std::uint8_t& outRed, std::uint8_t& outGreen,
                          std::uint8_t& outBlue) override;
};

// Black (0) or white (1) of MakeBlackWhitePalette: white when 77 red + 150 green + 29 blue
// is above 0x7F00.
class TMonochromeLookup final : public TColorLookup {
 public:
  explicit TMonochromeLookup(const HPALETTE& palette);
  std::string ClassName() const override { return "TMonochromeLookup"; }
  std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                          std::uint8_t& outRed, std::uint8_t& outGreen,
                          std::uint8_t& outBlue) override;
};

}  // namespace tolvo
