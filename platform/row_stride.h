// The size of a pixel row in device-independent layout.
#pragma once

#include <cstdint>

namespace tolvo {

// Bytes of a row of width pixels at bits per pixel, padded to alignmentBits (a multiple of
// 8; rows of bitmaps and BMP files use 32). Width and bits are not checked: callers pass
// validated sizes.
constexpr std::int64_t RowBytesFor(std::int64_t width, int bits, int alignmentBits = 32) {
  return ((width * bits + alignmentBits - 1) / alignmentBits) * (alignmentBits / 8);
}

}  // namespace tolvo
