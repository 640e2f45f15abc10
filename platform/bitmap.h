// TBitmap: a device-independent bitmap of 1, 4, 8, 15, 16, 24 or 32 bits per pixel with
// its palette, rows, transparency settings and a canvas; reads and writes BMP files.
// TCanvas: drawing on a bitmap (fill, pixels, copy, stretch draw).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/graphic.h"
#include "platform/types.h"

enum class TPixelFormat : std::uint8_t {
  pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom
};

enum class TTransparentMode : std::uint8_t { tmAuto, tmFixed };

// Bits per pixel of a format (pfDevice counts as 24, pfCustom as 0).
int PixelFormatBits(TPixelFormat format);

class TBitmap;

// Raster operations a canvas copy can combine pixels with.
enum class TCopyMode : std::uint8_t { cmSrcCopy, cmSrcAnd, cmSrcPaint, cmSrcInvert, cmNotSrcCopy };

class TCanvas {
 public:
  explicit TCanvas(TBitmap& owner) : FOwner(owner) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TColor BrushColor = clWhite;
  TCopyMode CopyMode = TCopyMode::cmSrcCopy;

  // Fills rect (clipped to the bitmap) with BrushColor; on a paletted bitmap with the
  // nearest palette color.
  void FillRect(const TRect& rect);
  // The color of a pixel; clNone outside the bitmap.
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);
  // Draws a graphic with its top-left corner at (x, y), at its own size.
  void Draw(int x, int y, TGraphic& graphic);
  // Draws a graphic scaled into rect.
  void StretchDraw(const TRect& rect, TGraphic& graphic);
  // Copies source's srcRect into destRect of this canvas, scaling when the sizes differ,
  // combining pixels by CopyMode.
  void CopyRect(const TRect& destRect, const TCanvas& source, const TRect& srcRect);

  TBitmap& Bitmap() { return FOwner; }
  const TBitmap& Bitmap() const { return FOwner; }

 private:
  TBitmap& FOwner;
};

class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  std::string ClassName() const override { return "TBitmap"; }

  void Assign(const TPersistent* source) override;
  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool GetEmpty() const override;
  int GetWidth() const override;
  int GetHeight() const override;
  // New area is white; shrinking keeps the top-left part.
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  void SetSize(int width, int height);
  HPALETTE GetPalette() override;
  void SetPalette(HPALETTE palette) override;

  // Reads a BMP file. A damaged or unsupported file raises EInvalidGraphic with a clear
  // message and leaves the bitmap as it was.
  void LoadFromStream(TStream& stream) override;
  // Writes a BMP file with a 40-byte info header (bit fields for 16-bit formats).
  void SaveToStream(TStream& stream) override;

  TPixelFormat PixelFormat() const;
  // Converts the pixels to the new format; paletted targets get a palette built from the
  // colors (the halftone palette when they do not fit).
  void SetPixelFormat(TPixelFormat format);
  bool Monochrome() const;

  // Row access in device-independent layout (rows padded to 4 bytes, 24-bit as B,G,R),
  // row 0 the top row. Out of range raises EInvalidGraphicOperation
  // "Scan line index out of range".
  std::uint8_t* ScanLine(int row);
  const std::uint8_t* ScanLine(int row) const;
  int RowBytes() const;

  // The device-independent color table: as many entries as the file declared (or 2^bits).
  const std::vector<TPaletteEntry>& ColorTable() const;

  TColor TransparentColor() const;  // fixed color, or the automatic one (bottom-left pixel,
                                    // white for a monochrome bitmap)
  void SetTransparentColor(TColor color);  // also switches to tmFixed
  TTransparentMode TransparentMode() const;
  void SetTransparentMode(TTransparentMode mode);

  // A 1-bit bitmap of the same size, white (1) where the pixel has the given color.
  std::unique_ptr<TBitmap> CreateMask(TColor transparentColor) const;

  TCanvas& Canvas();

 private:
  struct TBitmapData;
  std::unique_ptr<TBitmapData> FData;
  std::unique_ptr<TCanvas> FCanvas;
};
