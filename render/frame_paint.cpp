#include "render/frame_paint.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "gif/gif_image.h"
#include "gif/gif_sub_image.h"
#include "platform/exceptions.h"
#include "render/frame_render.h"

namespace tolvo {

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const std::int64_t product = std::int64_t{number} * numerator;
  const std::int64_t half = std::abs(std::int64_t{denominator}) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  const std::int64_t magnitude = (std::abs(product) + half) / std::abs(std::int64_t{denominator});
  const std::int64_t result = negative ? -magnitude : magnitude;
  if (result < std::numeric_limits<int>::min() || result > std::numeric_limits<int>::max())
    return -1;
  return static_cast<int>(result);
}

bool MaskedStretchBlit(TCanvas& dest, int x, int y, int w, int h, const TCanvas& source, int sx,
                       int sy, int sw, int sh, const TCanvas& mask, int mx, int my) {
  // The picture of the two-pass mask blit (destination ANDed with the mask, then ORed with
  // the source blackened under the mask), made in one pass on exact colors: both passes
  // stretch mask and source alike, so each destination pixel gets either its old color or
  // its source pixel's.
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return true;
  dest.MaskedCopyRect(Rect(x, y, x + w, y + h), source, Rect(sx, sy, sx + sw, sy + sh),
                      mask.Bitmap(), TPoint{mx, my});
  return true;
}

void ForEachTile(const TRect& area, int left, int top, int tileWidth, int tileHeight, int stepX,
                 int stepY, const std::function<void(const TRect& tile)>& paint) {
  const auto clampToInt = [](std::int64_t v) {
    return static_cast<int>(std::min<std::int64_t>(v, std::numeric_limits<int>::max()));
  };
  for (std::int64_t x = left; x < area.Right; x += stepX) {
    for (std::int64_t y = top; y < area.Bottom; y += stepY) {
      paint(Rect(static_cast<int>(x), static_cast<int>(y), clampToInt(x + tileWidth),
                 clampToInt(y + tileHeight)));
      // A step of 0 would never leave the area.
      if (stepY < 1) break;
    }
    if (stepX < 1) break;
  }
}

TRect ScaledFrameRect(const TGIFSubImage& frame, const TRect& r) {
  const TGIFImage* image = frame.OwnerImage();
  const int screenWidth = image != nullptr ? image->Width() : 0;
  const int screenHeight = image != nullptr ? image->Height() : 0;
  // A screen without a size has no scale; the frame then takes no room.
  if (screenWidth <= 0 || screenHeight <= 0) return Rect(r.Left, r.Top, r.Left, r.Top);
  const int width = r.Width();
  const int height = r.Height();
  return Rect(r.Left + MulDiv(frame.Left(), width, screenWidth),
              r.Top + MulDiv(frame.Top(), height, screenHeight),
              r.Left + MulDiv(frame.Left() + frame.Width(), width, screenWidth),
              r.Top + MulDiv(frame.Top() + frame.Height(), height, screenHeight));
}

void PaintTo(TGIFSubImage& frame, TCanvas& canvas, const TRect& r, bool transparent, bool tiled) {
  PaintStretched(frame, canvas, tiled ? r : ScaledFrameRect(frame, r), transparent, tiled);
}

void PaintStretched(TGIFSubImage& frame, TCanvas& canvas, const TRect& r, bool transparent,
                    bool tiled) {
  const TGIFImage* image = frame.OwnerImage();
  const int screenWidth = image != nullptr ? image->Width() : 0;
  const int screenHeight = image != nullptr ? image->Height() : 0;
  const TRect frameRect = frame.BoundsRect();
  // Tiles of the frame's size, the first at the frame's own offset from r's corner, one
  // logical screen apart.
  const auto forEachTile = [&](const std::function<void(const TRect& tile)>& paint) {
    ForEachTile(r, r.Left + frameRect.Left, r.Top + frameRect.Top, frameRect.Width(),
                frameRect.Height(), screenWidth, screenHeight, paint);
  };
  if (transparent && frame.HasTransparency() && HasTransparencyMask(frame)) {
    TBitmap* bitmap = RenderBitmap(frame);
    if (bitmap == nullptr) return;
    const TCanvas& maskCanvas = TransparencyMask(frame)->Canvas();
    const TCanvas& frameCanvas = bitmap->Canvas();
    const int width = frame.Width();
    const int height = frame.Height();
    if (!tiled) {
      MaskedStretchBlit(canvas, r.Left, r.Top, r.Width(), r.Height(), frameCanvas, 0, 0, width,
                        height, maskCanvas, 0, 0);
    } else {
      forEachTile([&](const TRect& tile) {
        MaskedStretchBlit(canvas, tile.Left, tile.Top, width, height, frameCanvas, 0, 0, width,
                          height, maskCanvas, 0, 0);
      });
    }
    canvas.Bitmap().Changed(&canvas.Bitmap());
    return;
  }
  TBitmap* bitmap = RenderBitmap(frame);
  if (bitmap == nullptr) return;
  if (!tiled) {
    canvas.StretchDraw(r, *bitmap);
  } else {
    forEachTile([&](const TRect& tile) { canvas.StretchDraw(tile, *bitmap); });
  }
}

}  // namespace tolvo
