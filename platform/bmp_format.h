// Internal to the platform layer: BMP files to pixel rows and back. TBitmap's
// LoadFromStream and SaveToStream are the public face of these two functions.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/bitmap.h"
#include "platform/pixel_memory.h"
#include "platform/stream.h"
#include "platform/types.h"

namespace tolvo {

// A decoded BMP: rows top row first, each padded to 4 bytes, in the layout of Format.
struct TBmpImage {
  int Width = 0;
  int Height = 0;
  TPixelFormat Format = TPixelFormat::pf24bit;
  std::int64_t RowBytes = 0;
  TPixelBuffer Pixels;
  std::vector<TPaletteEntry> ColorTable;
  // Bytes of the file taken by the picture, counted from its first byte.
  std::int64_t BytesUsed = 0;
};

// Decodes a BMP file. Accepted: OS/2 1.x (12-byte) and OS/2 2.x (16- to 64-byte) headers,
// the 40-, 52-, 56-, 108- and 124-byte headers; 1, 2, 4, 8, 16, 24 and 32 bits per pixel;
// RLE8, RLE4, OS/2 RLE24, bit fields (also with alpha, which is dropped); bottom-up and
// top-down rows.
//
// Results: 1, 4 and 8 bits stay paletted (2 bits become 4), keeping as many color-table
// entries as the file declares (its colors-used count, or 2^bits when that is 0);
// 16 bits become pf15bit (5-5-5) or pf16bit (5-6-5) when the masks are those, 24 bits stay
// 24, 32 bits stay 32 with the fourth byte as stored (for BI_RGB and the plain 8-8-8 masks);
// other bit-field layouts become 24 or 32 bits with channels scaled as round(v * 255 / max).
// Pixels an RLE stream leaves undefined get palette index 0 (black for RLE24). A picture of
// zero width or zero height comes out as 0 x 0.
//
// Anything damaged, inconsistent or unsupported raises EInvalidGraphic before any pixel
// memory is taken; sizes are checked in 64 bits and more than 2^28 pixels are refused.
//
// bytesDone, when given, is told now and then that the bytes before an offset of file will
// not be read again (a caller may give their memory back).
using TBytesDone = std::function<void(std::size_t)>;
TBmpImage ReadBmpImage(std::span<const std::uint8_t> file, const TBytesDone& bytesDone = {});

// Writes rows (top row first, rowBytes apart, in the layout of format) as a BMP file with a
// 14-byte file header and a 40-byte info header, rows bottom-up, at the stream's position.
// Paletted formats carry their color table with colors-used set to its size; pf16bit is
// written as BI_BITFIELDS 5-6-5, pf15bit as BI_RGB 16 bits, 24 and 32 bits as BI_RGB.
// A file of 4 GB or more raises EInvalidGraphic before anything is written.
void WriteBmpImage(TStream& stream, int width, int height, TPixelFormat format,
                   const std::uint8_t* pixels, std::int64_t rowBytes,
                   const std::vector<TPaletteEntry>& colorTable);

}  // namespace tolvo
