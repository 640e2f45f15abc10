// TBitmap: a device-independent bitmap of 1, 4, 8, 15, 16, 24 or 32 bits per pixel with
// its palette, rows, transparency settings and a canvas; reads and writes BMP files.
// TCanvas: drawing on a bitmap (fill, pixels, copy, stretch draw).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/graphic.h"
#include "platform/pixel_memory.h"
#include "platform/types.h"

namespace tolvo {

enum class TPixelFormat : std::uint8_t {
  pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom
};

enum class TTransparentMode : std::uint8_t { tmAuto, tmFixed };

// Bits per pixel of a format (pfDevice counts as 24, pfCustom as 0).
int PixelFormatBits(TPixelFormat format);

class TBitmap;

// Raster operations a canvas copy can combine pixels with.
enum class TCopyMode : std::uint8_t { cmSrcCopy, cmSrcAnd, cmSrcPaint, cmSrcInvert, cmNotSrcCopy };

// Drawing works on colors: a pixel written into a paletted bitmap takes the nearest entry of
// its color table (least squared distance, lowest index on a tie); 15- and 16-bit pixels
// round each channel. Every drawing call fires the bitmap's OnChange.
class TCanvas {
 public:
  explicit TCanvas(TBitmap& owner) : FOwner(owner) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TColor BrushColor = clWhite;
  TCopyMode CopyMode = TCopyMode::cmSrcCopy;

  // Fills rect (clipped to the bitmap) with BrushColor.
  void FillRect(const TRect& rect);
  // The color of a pixel; clNone outside the bitmap.
  TColor Pixel(int x, int y) const;
  // Outside the bitmap nothing happens.
  void SetPixel(int x, int y, TColor color);
  // Draws a graphic with its top-left corner at (x, y), at its own size.
  void Draw(int x, int y, TGraphic& graphic);
  // Draws a graphic scaled into rect.
  void StretchDraw(const TRect& rect, TGraphic& graphic);
  // Copies source's srcRect into destRect of this canvas, scaling by nearest neighbour when
  // the sizes differ, combining each channel by CopyMode: source (cmSrcCopy), source AND
  // destination, source OR destination, source XOR destination, NOT source. Empty rects draw
  // nothing; pixels falling outside either bitmap are skipped. Source and destination may be
  // the same canvas. Copying between paletted bitmaps with equal color tables in cmSrcCopy
  // keeps the indices.
  void CopyRect(const TRect& destRect, const TCanvas& source, const TRect& srcRect);
  // CopyRect in cmSrcCopy through a monochrome mask: the source's srcRect is scaled into
  // destRect as above, and each destination pixel takes its source pixel only where the mask
  // pixel at the same offset from maskOrigin as that source pixel from srcRect's corner is
  // clear; where it is set, or lies outside the mask, the destination stays as it was. A
  // 1-bit mask is read by pixel value (1 = set, whatever its colors); any other mask counts
  // a pixel as set when its color is not black.
  void MaskedCopyRect(const TRect& destRect, const TCanvas& source, const TRect& srcRect,
                      const TBitmap& mask, TPoint maskOrigin);

  TBitmap& Bitmap() { return FOwner; }
  const TBitmap& Bitmap() const { return FOwner; }

  // A token that lives exactly as long as this canvas: whoever keeps a canvas pointer beyond
  // a call (a painter) watches it instead of a device context, and stops once it expired.
  std::weak_ptr<const void> Handle() const { return FHandle; }

 private:
  friend class TBitmap;
  // CopyRect from a bitmap; source pixels of skipColor (unless clNone) are not drawn, nor
  // those whose mask pixel is set (see MaskedCopyRect) when a mask is given.
  void StretchCopy(const TRect& destRect, const TBitmap& source, const TRect& srcRect,
                   TCopyMode mode, TColor skipColor, const TBitmap* mask = nullptr,
                   TPoint maskOrigin = {});

  TBitmap& FOwner;
  std::shared_ptr<const int> FHandle = std::make_shared<const int>(0);
};

// A new bitmap is empty, 24 bits per pixel, not transparent, in automatic transparent mode.
//
// Pixel format changes (SetPixelFormat, also through TDIBReader):
// - to a paletted format with at least as many bits: indices and color table are kept;
// - to a paletted format from anything else: when the picture's distinct colors fit, the
//   color table holds exactly those colors (in the order the old table had them, or in the
//   order of first appearance, top row first, for true-color pictures); otherwise every
//   pixel takes the nearest color (least squared distance, lowest index on a tie) of a fixed
//   table: black and white for 1 bit, the 16 default colors for 4 bits, the halftone palette
//   for 8 bits (platform/palettes.h);
// - to a true-color format: every pixel's color is written in the new format; 5- and 6-bit
//   channels are scaled to and from 8 bits with rounding (round(v * 255 / max)).
// pfDevice means 24 bits here; PixelFormat() never reports it. pfCustom raises
// EInvalidGraphic "Invalid pixel format".
class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  std::string ClassName() const override { return "TBitmap"; }

  // A TBitmap source copies everything: pixels, format, color table, palette, transparent
  // flag, mode and color. The two bitmaps share the pixel memory until either writes into
  // it (ScanLine, the canvas), which then takes a copy of its own. A null source empties the
  // bitmap. Any other source is asked to assign itself (TPersistent), which raises EConvertError
  // unless it knows TBitmap.
  void Assign(const TPersistent* source) override;
  // Stretch-draws the bitmap into rect of the canvas with the canvas's CopyMode; a
  // transparent bitmap leaves the canvas alone where it has its transparent color.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool GetEmpty() const override;
  int GetWidth() const override;
  int GetHeight() const override;
  // New area is white (the nearest palette color to white in paletted formats); shrinking
  // keeps the top-left part. Negative values count as 0; more than 2^28 pixels raise
  // EOutOfResources "The picture is too large: W x H pixels, more than the limit of 268435456
  // pixels" and change nothing.
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  void SetSize(int width, int height);
  // Paletted bitmaps: a palette of the color-table entries (flags 0), the same handle until
  // the table changes. True-color bitmaps: the handle last given to SetPalette, else null.
  HPALETTE GetPalette() override;
  // Paletted bitmaps: the color table becomes the palette's entries (at most 2^bits; the
  // pixel indices stay). True-color bitmaps keep the handle for GetPalette. Null leaves a
  // paletted bitmap as it is.
  void SetPalette(HPALETTE palette) override;

  // Reads a BMP file from the stream's position (see platform/bmp_format.h for what is
  // accepted). A damaged or unsupported file raises EInvalidGraphic with a clear message
  // and leaves the bitmap as it was. A loaded picture starts in automatic transparent mode.
  void LoadFromStream(TStream& stream) override;
  // Takes over a picture already in memory and leaves the bitmap as loading the same
  // uncompressed BMP file would: the size, the format, the color table (at most 2^bits
  // entries), a new palette, automatic transparent mode; OnChange fires. pixels holds |height|
  // rows in the stored layout of format (RowBytes for width apart), the bottom row first for
  // a positive height and the top row first for a negative one. Paletted formats need a
  // table of at least one entry, and every pixel's index must lie inside it. A zero width
  // or height gives an empty 0 x 0 bitmap. A block of the
  // wrong size, more than 2^28 pixels, an empty table or a missing color raise EInvalidGraphic
  // and leave the bitmap as it was; pfCustom raises "Invalid pixel format".
  void LoadFromDIB(int width, int height, TPixelFormat format,
                   std::vector<TPaletteEntry> colorTable, std::vector<std::uint8_t> pixels);
  // The same over pixel memory, taken without a copy: a block shared with other holders
  // stays shared when the rows are top-down (negative height) and is copied once when
  // bottom-up rows must change places.
  void LoadFromDIB(int width, int height, TPixelFormat format,
                   std::vector<TPaletteEntry> colorTable, TSharedPixels pixels);
  // Writes a BMP file with a 40-byte info header, rows bottom-up: paletted formats with
  // their color table (colors used = its size), pf15bit as 16-bit BI_RGB, pf16bit as
  // BI_BITFIELDS 5-6-5, 24 and 32 bits as BI_RGB.
  void SaveToStream(TStream& stream) override;

  TPixelFormat PixelFormat() const;
  void SetPixelFormat(TPixelFormat format);
  // True for 1 bit per pixel, whatever the two colors are.
  bool Monochrome() const;

  // Row access in device-independent layout (rows padded to 4 bytes, 24-bit as B,G,R),
  // row 0 the top row. Out of range (every row of an empty bitmap) raises
  // EInvalidGraphicOperation "Scan line index out of range".
  std::uint8_t* ScanLine(int row);
  const std::uint8_t* ScanLine(int row) const;
  int RowBytes() const;
  // The pixel memory behind the rows (Height rows of RowBytes, top row first), to be shared
  // with another holder without a copy.
  const TSharedPixels& PixelMemory() const;

  // The device-independent color table of a paletted bitmap: as many entries as the file
  // declared (or 2^bits); empty for true-color formats.
  const std::vector<TPaletteEntry>& ColorTable() const;

  // In tmFixed mode the color last set; in tmAuto mode white for a monochrome bitmap, else
  // the bottom-left pixel's color (clNone for an empty bitmap).
  TColor TransparentColor() const;
  // clDefault switches to tmAuto; any other color switches to tmFixed.
  void SetTransparentColor(TColor color);
  TTransparentMode TransparentMode() const;
  // tmFixed keeps the current transparent color as the fixed one; tmAuto forgets it.
  void SetTransparentMode(TTransparentMode mode);

  // A 1-bit bitmap of the same size whose color table is black, white: white (index 1)
  // where the pixel has the given color (compared as red, green and blue; clNone matches
  // nothing), black elsewhere.
  std::unique_ptr<TBitmap> CreateMask(TColor transparentColor) const;

  TCanvas& Canvas();

 private:
  friend class TCanvas;
  struct TBitmapData;
  void ReplaceData(std::unique_ptr<TBitmapData> data);
  static void ConvertPixels(const TBitmapData& source, TBitmapData& target, bool keepIndices);

  std::unique_ptr<TBitmapData> FData;
  std::unique_ptr<TCanvas> FCanvas;
};

}  // namespace tolvo
