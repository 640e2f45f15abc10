// Lossy LZW: the coder may write a pixel as another value whose color lies within a distance
// of the color the pixel should show, wherever that lets the string being matched go on. The
// result is a frame's new pixel values, chosen so that the LZW coder finds long strings in
// them; the frame is then written by the ordinary coders.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace tolvo {

// What each pixel of a frame may become, in the order its rows are coded.
struct TLossyPixelChoice {
  std::vector<std::uint8_t> Pixels;     // the present values
  std::vector<TColor> Target;           // the color each pixel should show
  std::vector<std::uint8_t> Fixed;      // 1: the pixel keeps its value
  std::vector<std::uint8_t> MayBeClear; // 1: the transparent index shows a color close enough
  std::vector<TColor> Palette;          // the colors of the values below 2^bits
  int Transparent = -1;                 // the transparent index, -1 for none
  int Bits = 8;                         // every value written is below 2^Bits
  int MaxDistanceSquared = 0;           // the largest squared RGB distance a value may be off
};

// The values the lossy coder writes for the pixels of choice: each a value allowed for its
// pixel (its own, the transparent index where MayBeClear holds, or one whose palette color is
// within the distance of the target), chosen so that each string the coder starts runs as far
// as the strings it knows allow. Searches are cut at a fixed number of steps, so the time
// grows with the pixels only.
std::vector<std::uint8_t> ChooseLossyPixels(const TLossyPixelChoice& choice);

// The squared RGB distance a pixel may be off at --lossy level (0: none; 20 light, 80
// clear, 200 heavy).
int LossyDistanceSquared(int level);

}  // namespace tolvo
