#include <algorithm>
#include <span>
#include <vector>

#include "platform/bitmap_pixels.h"
#include "platform/bmp_format.h"
#include "platform/endian.h"
#include "platform/exceptions.h"
#include "platform/pixel_memory.h"
#include "platform/platform_errors.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

// Rows at least this wide are written from the bitmap itself; narrower ones are copied
// together first, so that the stream is not handed thousands of tiny pieces.
constexpr std::size_t kGatheredRowBytes = 256;
// Rows handed to the stream in one call.
constexpr int kRowsPerCall = 512;

}  // namespace

void WriteBmpImage(TStream& stream, int width, int height, TPixelFormat format,
                   const std::uint8_t* pixels, std::int64_t rowBytes,
                   const std::vector<TPaletteEntry>& colorTable) {
  const TPixelFormat stored = bitmap_pixels::StoredFormat(format);
  const int bits = PixelFormatBits(stored);
  const bool paletted = bitmap_pixels::IsPaletted(stored);
  const bool bitFields = stored == TPixelFormat::pf16bit;
  const std::int64_t fileRowBytes = bitmap_pixels::RowBytesFor(width, bits);
  const std::int64_t pixelBytes = fileRowBytes * height;
  const auto copyBytes = static_cast<std::size_t>(std::min(rowBytes, fileRowBytes));
  const auto padBytes = static_cast<std::size_t>(fileRowBytes) - copyBytes;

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
  if (total > 0xFFFFFFFFll) RaisePlatformError<EInvalidGraphic>(platform_msg::BitmapTooLargeToSave);

  std::vector<std::uint8_t> head;
  head.reserve(static_cast<std::size_t>(headerBytes));
  head.push_back('B');
  head.push_back('M');
  le::AppendU32(head, static_cast<std::uint32_t>(total));
  le::AppendU32(head, 0);
  le::AppendU32(head, static_cast<std::uint32_t>(headerBytes));

  le::AppendU32(head, 40);
  le::AppendU32(head, static_cast<std::uint32_t>(width));
  le::AppendU32(head, static_cast<std::uint32_t>(height));
  le::AppendU16(head, 1);
  le::AppendU16(head, static_cast<std::uint16_t>(bits));
  le::AppendU32(head, bitFields ? 3 : 0);
  le::AppendU32(head, static_cast<std::uint32_t>(pixelBytes));
  le::AppendU32(head, 0);
  le::AppendU32(head, 0);
  le::AppendU32(head, static_cast<std::uint32_t>(table.size()));
  le::AppendU32(head, 0);
  if (bitFields) {
    le::AppendU32(head, 0xF800);
    le::AppendU32(head, 0x07E0);
    le::AppendU32(head, 0x001F);
  }
  for (const TPaletteEntry& entry : table) {
    head.push_back(entry.peBlue);
    head.push_back(entry.peGreen);
    head.push_back(entry.peRed);
    head.push_back(0);
  }

  // A memory stream grows once to the file's end and takes the rows straight into its
  // memory.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
    const std::int64_t start = memory->Position();
    const std::int64_t end = start + total;
    if (end > memory->Size()) memory->SetSize(end);
    std::uint8_t* out = memory->Memory() + start;
    out = std::copy(head.begin(), head.end(), out);
    for (int y = height - 1; y >= 0; --y) {
      const std::uint8_t* row = pixels + y * rowBytes;
      out = std::copy(row, row + copyBytes, out);
      out = std::fill_n(out, padBytes, std::uint8_t{0});
    }
    memory->SetPosition(end);
    return;
  }

  stream.WriteBuffer(head);
  const auto rowSize = static_cast<std::size_t>(fileRowBytes);
  if (copyBytes >= kGatheredRowBytes) {
    // Wide rows go to the stream from where they lie, bottom row first, each followed by
    // its padding: no copy and no staging memory to fault in.
    static constexpr std::uint8_t kPadding[4] = {};
    std::vector<std::span<const std::uint8_t>> pieces;
    pieces.reserve(static_cast<std::size_t>(std::clamp(height, 0, kRowsPerCall)) * 2);
    for (int y = height - 1; y >= 0;) {
      pieces.clear();
      for (int n = 0; n < kRowsPerCall && y >= 0; ++n, --y) {
        pieces.emplace_back(pixels + y * rowBytes, copyBytes);
        if (padBytes != 0) pieces.emplace_back(kPadding, padBytes);
      }
      stream.WritePieces(pieces);
    }
    return;
  }

  // Narrow rows are gathered in blocks of about a megabyte first.
  const std::size_t blockRows =
      std::max<std::size_t>(1, (std::size_t{1} << 20) / std::max<std::size_t>(rowSize, 1));
  TPixelBuffer block(std::min(blockRows, static_cast<std::size_t>(std::max(height, 0))) * rowSize);
  std::size_t used = 0;
  for (int y = height - 1; y >= 0; --y) {
    if (used + rowSize > block.size()) {
      stream.WriteBuffer(block.data(), static_cast<std::int64_t>(used));
      used = 0;
    }
    const std::uint8_t* row = pixels + y * rowBytes;
    std::uint8_t* out = std::copy(row, row + copyBytes, block.data() + used);
    std::fill_n(out, padBytes, std::uint8_t{0});
    used += rowSize;
  }
  if (used > 0) stream.WriteBuffer(block.data(), static_cast<std::int64_t>(used));
}

}  // namespace tolvo
