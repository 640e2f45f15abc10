/*
 * Pixel operations for a bitmap's canvas: filling, reading and writing single pixels, and copying
 * rectangles with scaling, raster modes, a mask or a skipped color. The writing methods change the
 * owning bitmap's data in place, clip to its bounds and then call the owner's Changed. Both
 * rectangle copies funnel into StretchCopy, which walks the destination pixels and maps each one
 * back to a source pixel. Draw and StretchDraw write nothing themselves: they hand the canvas to
 * the graphic, which paints itself onto it.
 */
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/bitmap.h"
#include "platform/bitmap_pixels.h"

namespace tolvo {

namespace {

TColor Combine(TColor source, TColor dest, TCopyMode mode) {
  switch (mode) {
    case TCopyMode::cmSrcCopy:
      return source;
    case TCopyMode::cmSrcAnd:
      return source & dest;
    case TCopyMode::cmSrcPaint:
      return source | dest;
    case TCopyMode::cmSrcInvert:
      return source ^ dest;
    case TCopyMode::cmNotSrcCopy:
      // The inversion also sets the bits above the 24 color bits, so they are masked off: 0x0000FF
      // becomes 0xFFFF00.
      return ~source & 0xFFFFFFu;
  }
  return source;
}

}  // namespace

void TCanvas::FillRect(const TRect& rect) {
  TBitmap::TBitmapData& d = *FOwner.FData;
  const int left = std::max(rect.Left, 0);
  const int top = std::max(rect.Top, 0);
  const int right = std::min(rect.Right, d.Width);
  const int bottom = std::min(rect.Bottom, d.Height);
  // A rectangle wholly outside the bitmap ends here, without a change notification.
  if (left >= right || top >= bottom) return;
  bitmap_pixels::TColorEncoder encoder(d.Format, d.ColorTable);
  const std::uint32_t value = encoder.Encode(BrushColor);
  const int bits = d.Bits();
  for (int y = top; y < bottom; ++y) {
    std::uint8_t* row = d.Row(y);
    for (int x = left; x < right; ++x) bitmap_pixels::WriteValue(row, x, bits, value);
  }
  FOwner.Changed(&FOwner);
}

TColor TCanvas::Pixel(int x, int y) const {
  const TBitmap::TBitmapData& d = *FOwner.FData;
  if (x < 0 || y < 0 || x >= d.Width || y >= d.Height) return clNone;
  return d.ColorAt(x, y);
}

// Positions outside the bitmap are ignored, so callers may draw partly off the edge. Each stored
// pixel builds an encoder and notifies the owner; FillRect does both once for a whole area.
void TCanvas::SetPixel(int x, int y, TColor color) {
  TBitmap::TBitmapData& d = *FOwner.FData;
  if (x < 0 || y < 0 || x >= d.Width || y >= d.Height) return;
  bitmap_pixels::TColorEncoder encoder(d.Format, d.ColorTable);
  bitmap_pixels::WriteValue(d.Row(y), x, d.Bits(), encoder.Encode(color));
  FOwner.Changed(&FOwner);
}

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
  graphic.Draw(*this, Rect(x, y, x + graphic.Width(), y + graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) { graphic.Draw(*this, rect); }

void TCanvas::CopyRect(const TRect& destRect, const TCanvas& source, const TRect& srcRect) {
  StretchCopy(destRect, source.FOwner, srcRect, CopyMode, clNone);
}

// Ignores CopyMode and copies plainly. Destination pixels whose mask pixel is set keep their
// color; maskOrigin is the mask pixel that belongs to the top left corner of srcRect.
void TCanvas::MaskedCopyRect(const TRect& destRect, const TCanvas& source, const TRect& srcRect,
                             const TBitmap& mask, TPoint maskOrigin) {
  StretchCopy(destRect, source.FOwner, srcRect, TCopyMode::cmSrcCopy, clNone, &mask, maskOrigin);
}

void TCanvas::StretchCopy(const TRect& destRect, const TBitmap& source, const TRect& srcRect,
                          TCopyMode mode, TColor skipColor, const TBitmap* mask,
                          TPoint maskOrigin) {
  // The scaling below divides by the destination's width and height, so empty rectangles must
  // leave first.
  if (destRect.IsEmpty() || srcRect.IsEmpty()) return;
  TBitmap::TBitmapData& dest = *FOwner.FData;
  // Copying within one bitmap reads from a snapshot, so overlapping areas come out whole.
  std::optional<TBitmap::TBitmapData> snapshot;
  if (&source == &FOwner) snapshot.emplace(*source.FData);
  const TBitmap::TBitmapData& src = snapshot ? *snapshot : *source.FData;
  std::optional<TBitmap::TBitmapData> maskSnapshot;
  // The mask may be the destination itself; without a snapshot, pixels already written would
  // change the mask still to be read.
  if (mask == &FOwner) maskSnapshot.emplace(*mask->FData);
  const TBitmap::TBitmapData* maskData =
      maskSnapshot ? &*maskSnapshot : (mask != nullptr ? mask->FData.get() : nullptr);
  // Takes source coordinates and shifts them into the mask: with maskOrigin.X 4 and srcRect.Left
  // 10, source column 12 tests mask column 6. Positions outside the mask count as set, so nothing
  // is copied there.
  const auto maskSet = [&](std::int64_t sx, std::int64_t sy) {
    const std::int64_t mx = maskOrigin.X + (sx - srcRect.Left);
    const std::int64_t my = maskOrigin.Y + (sy - srcRect.Top);
    if (mx < 0 || my < 0 || mx >= maskData->Width || my >= maskData->Height) return true;
    const int column = static_cast<int>(mx);
    const int line = static_cast<int>(my);
    // A one-bit mask is judged by its stored bit, whatever colors its table holds; in other
    // formats anything but black counts as set.
    if (maskData->Format == TPixelFormat::pf1bit) return maskData->ValueAt(column, line) != 0;
    return maskData->ColorAt(column, line) != clBlack;
  };

  const std::int64_t destWidth = destRect.Width();
  const std::int64_t destHeight = destRect.Height();
  const std::int64_t srcWidth = srcRect.Width();
  const std::int64_t srcHeight = srcRect.Height();
  const bool skipping = skipColor != clNone;
  const TColor skip = skipColor & 0xFFFFFFu;
  // With equal color tables an index means the same color on both sides, so it is copied as it is.
  // Going through the color could pick another index where a table holds a color twice.
  const bool copyIndices = mode == TCopyMode::cmSrcCopy && bitmap_pixels::IsPaletted(dest.Format) &&
                           bitmap_pixels::IsPaletted(src.Format) &&
                           dest.ColorTable == src.ColorTable;
  bitmap_pixels::TColorEncoder encoder(dest.Format, dest.ColorTable);
  const int destBits = dest.Bits();

  const int top = std::max(destRect.Top, 0);
  const int bottom = std::min(destRect.Bottom, dest.Height);
  const int left = std::max(destRect.Left, 0);
  const int right = std::min(destRect.Right, dest.Width);
  // A plain copy between 24-bit pictures of the same size: the bytes as they are, a row at a
  // time (what the loop below would write, pixel by pixel).
  if (mode == TCopyMode::cmSrcCopy && maskData == nullptr && !skipping &&
      destWidth == srcWidth && destHeight == srcHeight && dest.Format == TPixelFormat::pf24bit &&
      src.Format == TPixelFormat::pf24bit) {
    // Source column is destination column plus dx. Starting at -dx or later keeps the source
    // column from going negative: srcRect.Left -5 and destRect.Left 0 give dx -5, so copying
    // starts at destination column 5, which reads source column 0.
    const int dx = static_cast<int>(srcRect.Left - destRect.Left);
    const int dy = static_cast<int>(srcRect.Top - destRect.Top);
    const int from = std::max(left, -dx);
    const int to = std::min<std::int64_t>(right, src.Width - dx);
    for (int y = std::max(top, -dy); y < bottom && y + dy < src.Height && from < to; ++y) {
      std::memmove(dest.Row(y) + 3 * static_cast<std::size_t>(from),
                   src.Row(y + dy) + 3 * static_cast<std::size_t>(from + dx),
                   3 * static_cast<std::size_t>(to - from));
    }
    FOwner.Changed(&FOwner);
    return;
  }
  for (int y = top; y < bottom; ++y) {
    // Rounds down to the source row: stretching 2 rows over 4 reads rows 0, 0, 1, 1. Measuring
    // from the unclipped destRect keeps the scale the same when part of it lies outside the
    // bitmap.
    const std::int64_t sy = srcRect.Top + (y - destRect.Top) * srcHeight / destHeight;
    if (sy < 0 || sy >= src.Height) continue;
    std::uint8_t* row = dest.Row(y);
    for (int x = left; x < right; ++x) {
      const std::int64_t sx = srcRect.Left + (x - destRect.Left) * srcWidth / destWidth;
      // Where the source rectangle reaches past its bitmap, the destination keeps its pixels.
      if (sx < 0 || sx >= src.Width) continue;
      if (maskData != nullptr && maskSet(sx, sy)) continue;
      const int column = static_cast<int>(sx);
      const int line = static_cast<int>(sy);
      const TColor color = src.ColorAt(column, line);
      if (skipping && color == skip) continue;
      const std::uint32_t value =
          copyIndices ? src.ValueAt(column, line)
                      : encoder.Encode(mode == TCopyMode::cmSrcCopy
                                           ? color
                                           : Combine(color, dest.ColorAt(x, y), mode));
      bitmap_pixels::WriteValue(row, x, destBits, value);
    }
  }
  FOwner.Changed(&FOwner);
}

}  // namespace tolvo
