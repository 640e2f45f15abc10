// Internal to the platform layer: the pixel store behind TBitmap and the helpers that read,
// write and convert pixel values of every format. Rows are kept top row first, each padded
// to 4 bytes, pixels packed as in a device-independent bitmap:
//   1/4 bits   palette indices, leftmost pixel in the most significant bits;
//   8 bits     one palette index per byte;
//   15 bits    16-bit little-endian words 0RRRRRGGGGGBBBBB (the top bit is ignored);
//   16 bits    16-bit little-endian words RRRRRGGGGGGBBBBB;
//   24 bits    blue, green, red;
//   32 bits    blue, green, red and a fourth byte that carries no color.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/bitmap.h"
#include "platform/pixel_memory.h"
#include "platform/row_stride.h"
#include "platform/types.h"

namespace tolvo {

namespace bitmap_pixels {

// More pixels than this are refused by loading and resizing: 2^28 pixels are already 1 GB
// at 32 bits per pixel.
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

// The format a bitmap really stores: pfDevice is the 24-bit format on this platform.
TPixelFormat StoredFormat(TPixelFormat format);
bool IsPaletted(TPixelFormat format);

using tolvo::RowBytesFor;

// A channel of maxValue levels scaled to 0-255 and back, both rounding to the nearest.
constexpr std::uint8_t ScaleTo8(std::uint32_t value, std::uint32_t maxValue) {
  return static_cast<std::uint8_t>((std::uint64_t{value} * 510 + maxValue) /
                                   (2 * std::uint64_t{maxValue}));
}
constexpr std::uint32_t ScaleFrom8(std::uint8_t value, std::uint32_t maxValue) {
  return static_cast<std::uint32_t>((std::uint64_t{value} * maxValue * 2 + 255) / 510);
}

// The highest palette index among the first width pixels of a row of 1, 4 or 8 bits; the
// bits past the last pixel are not looked at.
std::uint32_t HighestIndex(const std::uint8_t* row, std::int64_t width, int bits);

// Row loops between 8-bit indices and packed 1-, 4- or 8-bit rows. Packing fills whole bytes,
// so the bits past the last pixel become 0.
void UnpackIndices(const std::uint8_t* row, std::int64_t width, int bits, std::uint8_t* indices);
void PackIndices(const std::uint8_t* indices, std::int64_t width, int bits, std::uint8_t* row);

// bits: 1, 2 (reading only), 4, 8, 16, 24 or 32.
std::uint32_t ReadValue(const std::uint8_t* row, int x, int bits);
void WriteValue(std::uint8_t* row, int x, int bits, std::uint32_t value);

// Maps colors to pixel values of one format, remembering the nearest palette entry of every
// color already seen.
class TColorEncoder {
 public:
  TColorEncoder(TPixelFormat format, const std::vector<TPaletteEntry>& table)
      : FFormat(format), FTable(table) {}
  std::uint32_t Encode(TColor color);

 private:
  TPixelFormat FFormat;
  const std::vector<TPaletteEntry>& FTable;
  std::unordered_map<TColor, std::uint32_t> FCache;
};

TColor DecodeValue(std::uint32_t value, TPixelFormat format,
                   const std::vector<TPaletteEntry>& table);

}  // namespace bitmap_pixels

struct TBitmap::TBitmapData {
  int Width = 0;
  int Height = 0;
  TPixelFormat Format = TPixelFormat::pf24bit;
  std::int64_t RowBytes = 0;
  // Copies of a bitmap share these until one of them writes (Row on a non-const object).
  TSharedPixels Pixels;
  // Paletted formats only: the device-independent color table.
  std::vector<TPaletteEntry> ColorTable;
  // Paletted formats: the palette made from ColorTable, built on first request. True-color
  // formats: whatever SetPalette gave.
  HPALETTE Palette;
  TTransparentMode TransparentMode = TTransparentMode::tmAuto;
  TColor FixedTransparentColor = clDefault;

  int Bits() const { return PixelFormatBits(Format); }
  std::uint8_t* Row(int y) { return Pixels.Mutable() + y * RowBytes; }
  const std::uint8_t* Row(int y) const { return Pixels.data() + y * RowBytes; }
  std::uint32_t ValueAt(int x, int y) const { return bitmap_pixels::ReadValue(Row(y), x, Bits()); }
  TColor ColorAt(int x, int y) const {
    return bitmap_pixels::DecodeValue(ValueAt(x, y), Format, ColorTable);
  }
};

}  // namespace tolvo
