// Row access to bitmaps for the codec: TDIBReader hands out the rows of an existing bitmap
// in a requested pixel format; TDIBWriter builds a new 8-bit paletted or 24-bit image row by
// row in its own memory and replaces the target bitmap's content with it at the end.
//
// Rows are in device-independent layout: RowBytesFor(width, bits) bytes, 8-bit
// pixels as palette indices, 24-bit pixels as blue, green, red; row 0 is the top row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/types.h"

namespace tolvo {

class TDIB : public TObject {
 public:
  TDIB(TBitmap& bitmap, TPixelFormat pixelFormat) : FBitmap(&bitmap), FPixelFormat(pixelFormat) {}
  TDIB(const TDIB&) = delete;
  TDIB& operator=(const TDIB&) = delete;
  std::string ClassName() const override { return "TDIB"; }

  // The address of a row's pixels, row 0 the top row.
  virtual std::uint8_t* GetRow(int row) = 0;
  // The same row for reading only.
  virtual const std::uint8_t* ReadRow(int row) { return GetRow(row); }

  TBitmap& Bitmap() const { return *FBitmap; }
  TPixelFormat PixelFormat() const { return FPixelFormat; }

 protected:
  TBitmap* FBitmap;  // not owned
  TPixelFormat FPixelFormat;
};

// Converts the bitmap to pixelFormat (1, 4, 8 or 24 bits, as any change of pixel format
// does; the bitmap keeps the format afterwards) and hands out its own rows. Destroying a
// reader does nothing to the bitmap.
class TDIBReader : public TDIB {
 public:
  TDIBReader(TBitmap& bitmap, TPixelFormat pixelFormat);
  std::string ClassName() const override { return "TDIBReader"; }

  // The bitmap's row; outside 0 to height - 1 (every row of an empty bitmap) raises
  // EInvalidGraphicOperation "Scan line index out of range". A row to write into: pixels
  // the bitmap shares with a copy are copied first.
  std::uint8_t* GetRow(int row) override;
  // The same row for reading only, which never copies shared pixels.
  const std::uint8_t* ReadRow(int row) override;
};

// Collects an image of width x height pixels in pf8bit or pf24bit and, when closed or
// destroyed, hands it to the bitmap, which ends as loading the BMP file of the header and
// pixel blocks would leave it: the writer's size and format, for 8 bits a color table of
// 256 entries (the palette's entries, up to 256, followed by zero entries), a new palette
// and automatic transparent mode.
//
// Creation raises GIFException "Unsupported PixelFormat" for any other format (checked
// first), then "Invalid image dimensions" for a width or height of 0 or a negative width.
// A negative height stores the rows top-down; rows are still 0 to |height| - 1, top first.
// The first GetRow allocates the memory; more than 2^28 pixels, a pixel block beyond 2 GB
// or a failed allocation raise EOutOfMemory "Failed to allocate memory for GIF DIB".
// A writer that never handed out a row leaves the bitmap untouched.
class TDIBWriter : public TDIB {
 public:
  TDIBWriter(TBitmap& bitmap, TPixelFormat pixelFormat, int width, int height, HPALETTE palette);
  // Stores the image (unless Close did) and frees the memory, also while an error
  // propagates. A destructor must stay quiet, so a failure to store is dropped here: call
  // Close to have it reported.
  ~TDIBWriter() override;
  std::string ClassName() const override { return "TDIBWriter"; }

  // The same address for the same row every time. Outside 0 to |height| - 1 raises
  // EInvalidGraphicOperation "Scan line index out of range".
  std::uint8_t* GetRow(int row) override;
  // Stores the image into the bitmap now and frees the memory; errors pass on. Afterwards
  // the writer holds nothing and its destruction changes nothing more.
  void Close();

  // The BMP info header and color table as they will be stored (empty before the first row).
  std::span<const std::uint8_t> HeaderBlock() const { return FHeaderBlock; }
  std::int32_t HeaderBlockSize() const { return FHeaderBlockSize; }
  std::int32_t PixelBlockSize() const { return FPixelBlockSize; }

 protected:
  void AllocateRows();
  void ReleaseRows();
  void EnsureRows();
  void StoreIntoBitmap();

 private:
  std::vector<std::uint8_t> FHeaderBlock;
  std::vector<std::uint8_t> FPixelBlock;
  std::int32_t FHeaderBlockSize = 0;
  std::int32_t FPixelBlockSize = 0;
  HPALETTE FPalette;  // the creator's; only read
  std::int32_t FHeight;
  std::int32_t FWidth;
};

}  // namespace tolvo
