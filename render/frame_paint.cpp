#include "render/frame_paint.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "gif/gif_image.h"
#include "gif/gif_sub_image.h"
#include "platform/exceptions.h"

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

TRect TGIFSubImage::ScaledFrameRect(const TRect& r) const {
  const TGIFImage* image = OwnerImage();
  const int screenWidth = image != nullptr ? image->Width() : 0;
  const int screenHeight = image != nullptr ? image->Height() : 0;
  // A screen without a size has no scale; the frame then takes no room.
  if (screenWidth <= 0 || screenHeight <= 0) return Rect(r.Left, r.Top, r.Left, r.Top);
  const int width = r.Width();
  const int height = r.Height();
  return Rect(r.Left + MulDiv(Left(), width, screenWidth),
              r.Top + MulDiv(Top(), height, screenHeight),
              r.Left + MulDiv(Left() + Width(), width, screenWidth),
              r.Top + MulDiv(Top() + Height(), height, screenHeight));
}

void TGIFSubImage::PaintTo(TCanvas& canvas, const TRect& r, bool transparent, bool tiled) {
  PaintStretched(canvas, tiled ? r : ScaledFrameRect(r), transparent, tiled);
}

namespace {

// Calls paint for every tile of the frame's size over r: the first at the frame's own offset
// from r's corner, then one logical screen's width to the right and height down while the
// tile starts inside r. A screen of width or height 0 would never advance; the tiles then
// do not repeat along that axis.
template <typename TPaintTile>
void ForEachTile(const TRect& r, const TRect& frameRect, int screenWidth, int screenHeight,
                 TPaintTile paint) {
  const std::int64_t width = frameRect.Width();
  const std::int64_t height = frameRect.Height();
  for (std::int64_t left = std::int64_t{r.Left} + frameRect.Left; left < r.Right;
       left += screenWidth) {
    for (std::int64_t top = std::int64_t{r.Top} + frameRect.Top; top < r.Bottom;
         top += screenHeight) {
      const auto clampToInt = [](std::int64_t v) {
        return static_cast<int>(std::min<std::int64_t>(v, std::numeric_limits<int>::max()));
      };
      paint(Rect(static_cast<int>(left), static_cast<int>(top), clampToInt(left + width),
                 clampToInt(top + height)));
      if (screenHeight <= 0) break;
    }
    if (screenWidth <= 0) break;
  }
}

}  // namespace

void TGIFSubImage::PaintStretched(TCanvas& canvas, const TRect& r, bool transparent, bool tiled) {
  const TGIFImage* image = OwnerImage();
  const int screenWidth = image != nullptr ? image->Width() : 0;
  const int screenHeight = image != nullptr ? image->Height() : 0;
  const TRect frameRect = BoundsRect();
  if (transparent && HasTransparency() && HasTransparencyMask()) {
    TBitmap* bitmap = RenderBitmap();
    if (bitmap == nullptr) return;
    const TCanvas& maskCanvas = FTransparencyMask->Canvas();
    const TCanvas& frameCanvas = bitmap->Canvas();
    const int width = Width();
    const int height = Height();
    if (!tiled) {
      MaskedStretchBlit(canvas, r.Left, r.Top, r.Width(), r.Height(), frameCanvas, 0, 0, width,
                        height, maskCanvas, 0, 0);
    } else {
      ForEachTile(r, frameRect, screenWidth, screenHeight, [&](const TRect& tile) {
        MaskedStretchBlit(canvas, tile.Left, tile.Top, width, height, frameCanvas, 0, 0, width,
                          height, maskCanvas, 0, 0);
      });
    }
    canvas.Bitmap().Changed(&canvas.Bitmap());
    return;
  }
  TBitmap* bitmap = RenderBitmap();
  if (bitmap == nullptr) return;
  if (!tiled) {
    canvas.StretchDraw(r, *bitmap);
  } else {
    ForEachTile(r, frameRect, screenWidth, screenHeight,
                [&](const TRect& tile) { canvas.StretchDraw(tile, *bitmap); });
  }
}
