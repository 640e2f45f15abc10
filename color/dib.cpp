/*
 * Gives access to a bitmap's pixel rows in two ways: the reader converts the bitmap and passes on
 * its own rows, while the writer gathers an image in private memory and hands it over at the end.
 * The writer's constructor only validates; the first GetRow builds the header block and a zeroed
 * pixel block, and later calls compute addresses into the latter. Close or the destructor moves
 * the pixels into the bitmap through StoreIntoBitmap, then frees both blocks. An empty FPixelBlock
 * is the shared sign that there is nothing to store.
 */
#include "color/dib.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "color/color_errors.h"
#include "platform/endian.h"
#include "platform/exceptions.h"
#include "platform/row_stride.h"

namespace tolvo {

namespace {

// The bitmap class refuses larger pictures, so the writer never builds one.
constexpr std::int64_t kMaxWriterPixels = std::int64_t{1} << 28;

// Anything but pf8bit counts as 24 bits, which holds because the writer's constructor admits no
// third format.
int BitsOf(TPixelFormat format) { return format == TPixelFormat::pf8bit ? 8 : 24; }

}  // namespace

TDIBReader::TDIBReader(TBitmap& bitmap, TPixelFormat pixelFormat) : TDIB(bitmap, pixelFormat) {
  bitmap.SetPixelFormat(pixelFormat);
}

std::uint8_t* TDIBReader::GetRow(int row) { return FBitmap->ScanLine(row); }

// The const view selects the const ScanLine; the non-const one behind GetRow would first copy
// shared pixels.
const std::uint8_t* TDIBReader::ReadRow(int row) {
  return static_cast<const TBitmap*>(FBitmap)->ScanLine(row);
}

TDIBWriter::TDIBWriter(TBitmap& bitmap, TPixelFormat pixelFormat, int width, int height,
                       HPALETTE palette)
    : TDIB(bitmap, pixelFormat), FPalette(std::move(palette)), FHeight(height), FWidth(width) {
  if (pixelFormat != TPixelFormat::pf8bit && pixelFormat != TPixelFormat::pf24bit) {
    RaiseColorError(color_msg::UnsupportedPixelFormat);
  }
  // A negative width has no meaning and would make negative row sizes.
  if (width <= 0 || height == 0) RaiseColorError(color_msg::InvalidImageDimensions);
}

TDIBWriter::~TDIBWriter() {
  try {
    StoreIntoBitmap();
  } catch (...) {
    // Close reports this; a destructor that threw during unwinding would end the program.
  }
  ReleaseRows();
}

void TDIBWriter::Close() {
  try {
    StoreIntoBitmap();
  } catch (...) {
    // Dropping the blocks before rethrowing leaves the destructor nothing to store a second time.
    ReleaseRows();
    throw;
  }
  ReleaseRows();
}

// On failure both blocks are released, so a half-built image is not stored and a later GetRow
// starts over.
void TDIBWriter::AllocateRows() {
  ReleaseRows();
  try {
    const bool paletted = FPixelFormat == TPixelFormat::pf8bit;
    const int bits = BitsOf(FPixelFormat);
    // 1064 = 40 header bytes + 256 color slots of 4 bytes.
    const std::int32_t headerSize = paletted ? 1064 : 40;
    FHeaderBlock.assign(static_cast<std::size_t>(headerSize), 0);
    std::uint8_t* h = FHeaderBlock.data();
    le::WriteU32(h, 40);
    le::WriteU32(h + 4, static_cast<std::uint32_t>(FWidth));
    // A negative height keeps its bit pattern, the BMP mark for top-down rows.
    le::WriteU32(h + 8, static_cast<std::uint32_t>(FHeight));
    le::WriteU16(h + 12, 1);
    le::WriteU16(h + 14, static_cast<std::uint16_t>(bits));
    if (paletted) {
      // A palette may hold more than the table's 256 entries; only 256 fit.
      const std::size_t count = FPalette ? std::min<std::size_t>(FPalette->Entries.size(), 256) : 0;
      for (std::size_t i = 0; i < count; ++i) {
        const TPaletteEntry& entry = FPalette->Entries[i];
        std::uint8_t* slot = h + 40 + 4 * i;
        slot[0] = entry.peBlue;
        slot[1] = entry.peGreen;
        slot[2] = entry.peRed;
        slot[3] = 0;
      }
      le::WriteU32(h + 32, 256);
      le::WriteU32(h + 36, static_cast<std::uint32_t>(count));
    }
    FHeaderBlockSize = headerSize;

    // Widened before abs, since the lowest 32-bit height has no positive counterpart in 32 bits.
    const std::int64_t rows = std::abs(std::int64_t{FHeight});
    const std::int64_t pixelBytes = RowBytesFor(FWidth, bits) * rows;
    if (std::int64_t{FWidth} * rows > kMaxWriterPixels ||
        pixelBytes > std::numeric_limits<std::int32_t>::max()) {
      RaiseColorError<EOutOfMemory>(color_msg::FailedToAllocateDIB);
    }
    try {
      FPixelBlock.assign(static_cast<std::size_t>(pixelBytes), 0);
    } catch (const std::bad_alloc&) {
      RaiseColorError<EOutOfMemory>(color_msg::FailedToAllocateDIB);
    }
    FPixelBlockSize = static_cast<std::int32_t>(pixelBytes);
  } catch (...) {
    ReleaseRows();
    throw;
  }
}

void TDIBWriter::ReleaseRows() {
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(FHeaderBlock);
  std::vector<std::uint8_t>().swap(FPixelBlock);
  FHeaderBlockSize = 0;
  FPixelBlockSize = 0;
}

void TDIBWriter::EnsureRows() {
  if (FPixelBlock.empty()) AllocateRows();
}

std::uint8_t* TDIBWriter::GetRow(int row) {
  EnsureRows();
  if (FPixelBlock.empty()) RaiseColorError(color_msg::ImageHasNoDIB);
  const std::int64_t rows = std::abs(std::int64_t{FHeight});
  if (row < 0 || row >= rows)
    RaiseColorError<EInvalidGraphicOperation>(platform_msg::ScanLineOutOfRange);
  // A positive height stores rows bottom-up: with height 3, row 0 lies at physical row 2 and row 2
  // at physical row 0.
  const std::int64_t physical = FHeight > 0 ? FHeight - 1 - row : row;
  return FPixelBlock.data() + physical * RowBytesFor(FWidth, BitsOf(FPixelFormat));
}

void TDIBWriter::StoreIntoBitmap() {
  // Covers a writer that handed out no row and the destructor running after Close.
  if (FPixelBlock.empty()) return;
  // The bitmap takes the pixel block itself, with the table the header block carries, and
  // ends as loading the BMP file of these blocks would leave it.
  std::vector<TPaletteEntry> table;
  if (FPixelFormat == TPixelFormat::pf8bit) {
    table.reserve(256);
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint8_t* slot = FHeaderBlock.data() + 40 + 4 * i;
      table.push_back(TPaletteEntry{slot[2], slot[1], slot[0], 0});
    }
  }
  FBitmap->LoadFromDIB(FWidth, FHeight, FPixelFormat, std::move(table), std::move(FPixelBlock));
}

}  // namespace tolvo
