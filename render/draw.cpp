#include "render/draw.h"

#include "platform/bitmap.h"
#include "render/frame_paint.h"
#include "render/frame_render.h"

void ForEachTile(const TRect& area, int left, int top, int width, int height,
                 const std::function<void(const TRect& tile)>& paint) {
  // A screen without width or height has no tiles to repeat.
  if (width < 1 || height < 1) return;
  ForEachTile(area, left, top, width, height, width, height, paint);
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

class TRenderDisplay final : public TGIFDisplay {
 public:
  void Draw(TGIFImage& image, TCanvas& canvas, const TRect& rect) override {
    ::Draw(image, canvas, rect);
  }
  void AssignFrameTo(TGIFSubImage& frame, TBitmap& bitmap) override {
    bitmap.Assign(RenderBitmap(frame));
  }
  void AssignImageTo(TGIFImage& image, TBitmap& bitmap) override {
    bitmap.Assign(ScreenBitmap(image));
  }
  void FrameLoaded(TGIFSubImage& frame) override { RenderBitmap(frame); }
};

}  // namespace

TGIFDisplay& RenderDisplay() {
  static TRenderDisplay display;
  return display;
}

void Draw(TGIFImage& image, TCanvas& canvas, const TRect& rect) {
  const TGIFImageList& frames = image.Images();
  TImageRenderState& state = ImageRenderState(image);
  if (state.DrawingNow || frames.Count() == 0) return;
  const TDrawingScope scope(state.DrawingNow);
  const TGIFPaintOptions options = image.PaintOptions;
  const bool animate = frames.Count() > 1 && HasPaintOption(options, TGIFPaintOption::poAnimation);
  if (animate && state.Cached != nullptr &&
      !HasPaintOption(options, TGIFPaintOption::poPaintOnTarget)) {
    PaintSurface(image, canvas, rect);
    return;
  }
  PaintTo(frames.Frames(0), canvas, rect, HasPaintOption(options, TGIFPaintOption::poTransparency),
          HasPaintOption(options, TGIFPaintOption::poTiled));
}

void PaintSurface(TGIFImage& image, TCanvas& canvas, const TRect& rect) {
  TBitmap* surface = CachedBitmap(image);
  if (surface == nullptr) return;
  if (!HasPaintOption(image.PaintOptions, TGIFPaintOption::poTiled)) {
    canvas.StretchDraw(rect, *surface);
    return;
  }
  ForEachTile(rect, rect.Left, rect.Top, image.Width(), image.Height(),
              [&](const TRect& tile) { canvas.StretchDraw(tile, *surface); });
}

void StopActivePainter(TGIFImage& image) { image.DiscardCachedBitmap(); }

void StopAllPainters(TGIFImage& image) { image.NotifyFramesChanging(); }
