// The row order of interlaced image data: every 8th row from row 0, every 8th from row 4,
// every 4th from row 2, then every 2nd from row 1. Both the decoder and the encoders walk
// rows with TInterlacedRowIterator.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

namespace tolvo {

struct TInterlacePass {
  int Start;
  int Step;
};
inline constexpr std::array<TInterlacePass, 4> kInterlacePasses{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};

// Walks the rows of a frame of the given height in stored order; equal to
// std::default_sentinel once every row was visited (at once for a height of 0 or less).
class TInterlacedRowIterator {
 public:
  constexpr TInterlacedRowIterator() = default;
  constexpr explicit TInterlacedRowIterator(int height) : FHeight(height) {}

  constexpr int operator*() const { return FRow; }
  constexpr TInterlacedRowIterator& operator++() {
    FRow += kInterlacePasses[FPass].Step;
    while (FRow >= FHeight && FPass + 1 < kInterlacePasses.size()) {
      ++FPass;
      FRow = kInterlacePasses[FPass].Start;
    }
    return *this;
  }
  constexpr bool operator==(std::default_sentinel_t) const { return FRow >= FHeight; }

 private:
  int FHeight = 0;
  std::size_t FPass = 0;
  int FRow = 0;
};

// The rows as a range: for (int row : TInterlacedRows(height)).
class TInterlacedRows {
 public:
  constexpr explicit TInterlacedRows(int height) : FHeight(height) {}
  constexpr TInterlacedRowIterator begin() const { return TInterlacedRowIterator(FHeight); }
  constexpr std::default_sentinel_t end() const { return std::default_sentinel; }

 private:
  int FHeight;
};

}  // namespace tolvo
