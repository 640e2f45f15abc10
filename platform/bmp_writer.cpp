#include <algorithm>

#include "platform/bitmap_pixels.h"
#include "platform/bmp_format.h"
#include "platform/exceptions.h"

namespace {

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

}  // namespace

std::vector<std::uint8_t> WriteBmpImage(int width, int height, TPixelFormat format,
                                        const std::uint8_t* pixels, std::int64_t rowBytes,
                                        const std::vector<TPaletteEntry>& colorTable) {
  const TPixelFormat stored = bitmap_pixels::StoredFormat(format);
  const int bits = PixelFormatBits(stored);
  const bool paletted = bitmap_pixels::IsPaletted(stored);
  const bool bitFields = stored == TPixelFormat::pf16bit;
  const std::int64_t fileRowBytes = bitmap_pixels::RowBytesFor(width, bits);
  const std::int64_t pixelBytes = fileRowBytes * height;

  // An empty table would read back as 2^bits colors; write that many black entries then.
  std::vector<TPaletteEntry> table;
  if (paletted) {
    table = colorTable;
    if (table.empty()) table.resize(std::size_t{1} << bits);
    if (table.size() > (std::size_t{1} << bits)) table.resize(std::size_t{1} << bits);
  }
  const std::int64_t headerBytes =
      14 + 40 + (bitFields ? 12 : 0) + static_cast<std::int64_t>(table.size()) * 4;
  const std::int64_t total = headerBytes + pixelBytes;
  if (total > 0xFFFFFFFFll) throw EInvalidGraphic("Bitmap image is too large to save");

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(total));
  out.push_back('B');
  out.push_back('M');
  PutU32(out, static_cast<std::uint32_t>(total));
  PutU32(out, 0);
  PutU32(out, static_cast<std::uint32_t>(headerBytes));

  PutU32(out, 40);
  PutU32(out, static_cast<std::uint32_t>(width));
  PutU32(out, static_cast<std::uint32_t>(height));
  PutU16(out, 1);
  PutU16(out, static_cast<std::uint32_t>(bits));
  PutU32(out, bitFields ? 3 : 0);
  PutU32(out, static_cast<std::uint32_t>(pixelBytes));
  PutU32(out, 0);
  PutU32(out, 0);
  PutU32(out, static_cast<std::uint32_t>(table.size()));
  PutU32(out, 0);
  if (bitFields) {
    PutU32(out, 0xF800);
    PutU32(out, 0x07E0);
    PutU32(out, 0x001F);
  }
  for (const TPaletteEntry& entry : table) {
    out.push_back(entry.peBlue);
    out.push_back(entry.peGreen);
    out.push_back(entry.peRed);
    out.push_back(0);
  }
  for (int y = height - 1; y >= 0; --y) {
    const std::uint8_t* row = pixels + y * rowBytes;
    out.insert(out.end(), row, row + std::min(rowBytes, fileRowBytes));
    for (std::int64_t pad = rowBytes; pad < fileRowBytes; ++pad) out.push_back(0);
  }
  return out;
}
