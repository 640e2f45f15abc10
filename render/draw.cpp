#include "render/draw.h"

#include "gif/gif_image.h"
#include "platform/bitmap.h"

void ForEachTile(const TRect& area, int left, int top, int width, int height,
                 const std::function<void(const TRect& tile)>& paint) {
  // A zero step would never leave the area.
  if (width < 1 || height < 1 || area.IsEmpty()) return;
  for (long long x = left; x < area.Right; x += width) {
    for (long long y = top; y < area.Bottom; y += height) {
      const int tileLeft = static_cast<int>(x);
      const int tileTop = static_cast<int>(y);
      paint(Rect(tileLeft, tileTop, tileLeft + width, tileTop + height));
    }
  }
}

namespace {

// DrawingNow is cleared however Draw ends.
class TDrawingScope {
 public:
  explicit TDrawingScope(bool& flag) : FFlag(flag) { FFlag = true; }
  ~TDrawingScope() { FFlag = false; }
  TDrawingScope(const TDrawingScope&) = delete;
  TDrawingScope& operator=(const TDrawingScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) {
  if (DrawingNow || FFrameList.Count() == 0) return;
  const TDrawingScope scope(DrawingNow);
  const bool animate =
      FFrameList.Count() > 1 && HasPaintOption(PaintOptions, TGIFPaintOption::poAnimation);
  if (animate && FCachedBitmap != nullptr &&
      !HasPaintOption(PaintOptions, TGIFPaintOption::poPaintOnTarget)) {
    PaintSurface(canvas, rect);
    return;
  }
  FFrameList.Frames(0).PaintTo(canvas, rect,
                               HasPaintOption(PaintOptions, TGIFPaintOption::poTransparency),
                               HasPaintOption(PaintOptions, TGIFPaintOption::poTiled));
}

void TGIFImage::PaintSurface(TCanvas& canvas, const TRect& rect) {
  TBitmap* surface = FCachedBitmap.get();
  if (surface == nullptr) return;
  if (!HasPaintOption(PaintOptions, TGIFPaintOption::poTiled)) {
    canvas.StretchDraw(rect, *surface);
    return;
  }
  ForEachTile(rect, rect.Left, rect.Top, Width(), Height(),
              [&](const TRect& tile) { canvas.StretchDraw(tile, *surface); });
}
