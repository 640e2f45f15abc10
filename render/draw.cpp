/*
 * Paints a GIF image on a canvas and runs the painters that play its animation. Draw either paints
 * frame 0 directly, copies the image's cached bitmap, or starts a painter that works on the
 * caller's canvas or on that bitmap. The bitmap, the active painter's slot and the painter list
 * sit in the image's TImageRenderState. Draw holds PainterLock while calling functions that lock
 * it again on the same thread, so that lock has to be recursive. Painters are stopped before the
 * bitmap they may be drawing on is released.
 */
#include "render/draw.h"

#include <chrono>
#include <mutex>

#include "platform/bitmap.h"
#include "platform/main_thread_queue.h"
#include "render/frame_paint.h"
#include "render/frame_render.h"
#include "render/painter.h"

namespace tolvo {

void ForEachTile(const TRect& area, int left, int top, int width, int height,
                 const std::function<void(const TRect& tile)>& paint) {
  // A screen without width or height has no tiles to repeat.
  if (width < 1 || height < 1) return;
  // Step equals tile size, so the tiles touch without gap or overlap.
  ForEachTile(area, left, top, width, height, width, height, paint);
}

namespace {

// DrawingNow is cleared however Draw ends.
class TDrawingScope {
 public:
  // Scopes do not nest: an inner one would clear the flag while the outer still runs, so Draw
  // tests the flag before making one.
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
    // The qualifier is needed because this method's own name hides the free function.
    tolvo::Draw(image, canvas, rect);
  }
  void AssignFrameTo(TGIFSubImage& frame, TBitmap& bitmap) override {
    bitmap.Assign(RenderBitmap(frame));
  }
  void AssignImageTo(TGIFImage& image, TBitmap& bitmap) override {
    bitmap.Assign(ScreenBitmap(image));
  }
  // The returned bitmap can be ignored: it stays in the frame's render cache, where later painting
  // finds it.
  void FrameLoaded(TGIFSubImage& frame) override { RenderBitmap(frame); }
};

}  // namespace

TGIFDisplay& RenderDisplay() {
  static TRenderDisplay display;
  return display;
}

namespace {

// How long Draw's wait for a painter's first frame sleeps between rounds of the main-thread
// queue when nothing arrives; a step that arrives ends the sleep at once.
constexpr std::chrono::milliseconds kPainterWaitSlice{10};

}  // namespace

void Draw(TGIFImage& image, TCanvas& canvas, const TRect& rect) {
  const TGIFImageList& frames = image.Images();
  TImageRenderState& state = ImageRenderState(image);
  if (state.DrawingNow || frames.Count() == 0) return;
  const TDrawingScope scope(state.DrawingNow);
  const TGIFPaintOptions options = image.PaintOptions;
  const bool onTarget = HasPaintOption(options, TGIFPaintOption::poPaintOnTarget);
  if (frames.Count() == 1 || !HasPaintOption(options, TGIFPaintOption::poAnimation)) {
    PaintTo(frames.Frames(0), canvas, rect,
            HasPaintOption(options, TGIFPaintOption::poTransparency),
            HasPaintOption(options, TGIFPaintOption::poTiled));
    return;
  }
  // While an animation plays into the surface, further calls end here and copy its current
  // picture, even for another canvas or rect.
  if (state.Cached != nullptr && !onTarget) {
    PaintSurface(image, canvas, rect);
    return;
  }

  std::lock_guard lock(image.PainterLock());
  if (TGIFPainter* active = state.ActivePainter;
      active != nullptr && active->TargetCanvas() == &canvas && active->TargetRect() == rect)
    return;
  // Has to precede AnimationSurface, since stopping drops the cached bitmap and would take a newly
  // made surface with it.
  StopActivePainter(image);
  TCanvas* target = &canvas;
  TRect targetRect = rect;
  if (!onTarget) {
    TBitmap* surface = AnimationSurface(image);
    targetRect = Rect(0, 0, image.Width(), image.Height());
    surface->Canvas().CopyMode = TCopyMode::cmSrcCopy;
    // Scales what the canvas shows to the logical screen's size. For a 100x50 image drawn into
    // 200x100, the background shrinks to 100x50 here and PaintSurface stretches the result back.
    surface->Canvas().CopyRect(targetRect, canvas, rect);
    target = &surface->Canvas();
  }
  StartPainter(image, &state.ActivePainter, *target, options, targetRect);
  TGIFPainter* painter = state.ActivePainter;
  // A synchronous painter has already finished and left the slot null.
  if (painter == nullptr) return;
  painter->Start();
  if (onTarget) return;
  // The slot is read anew each round because steps run by the queue can end the painter and clear
  // it.
  while (state.ActivePainter != nullptr && !state.ActivePainter->Terminated() &&
         !state.ActivePainter->FirstFrameShown())
    MainThreadQueue().WaitAndProcess(kPainterWaitSlice);
  PaintSurface(image, canvas, rect);
}

TGIFPainter* StartPainter(TGIFImage& image, TGIFPainter** slot, TCanvas& canvas,
                          TGIFPaintOptions options, const TRect& rect) {
  ReapFinishedPainters();
  if (image.Images().Count() == 0 || rect.IsEmpty()) {
    if (slot != nullptr) *slot = nullptr;
    return nullptr;
  }
  if (image.Images().Count() == 1) {
    options =
        static_cast<TGIFPaintOptions>(options & ~(PaintOptionBit(TGIFPaintOption::poThreaded) |
                                                  PaintOptionBit(TGIFPaintOption::poAnimation)));
  }
  TImageRenderState& state = ImageRenderState(image);
  std::shared_ptr<TGIFPainter> painter;
  {
    std::lock_guard lock(image.PainterLock());
    painter = std::make_shared<TGIFPainter>(state, slot, options, rect, canvas, image);
    // The list shares ownership, which keeps the raw pointer returned for a threaded painter valid
    // while it is listed.
    state.PainterList.push_back(painter);
  }
  // Handlers and priority are set before the run begins, as a threaded painter is handed back
  // unstarted.
  painter->OnAnimationBegin = image.OnAnimationBegin;
  painter->OnBeforeFrame = image.OnBeforeFrame;
  painter->OnAfterFrame = image.OnAfterFrame;
  painter->OnAnimationRepeat = image.OnAnimationRepeat;
  painter->OnAnimationEnd = image.OnAnimationEnd;
  if (painter->Threaded()) {
    painter->SetPriority(image.PainterPriority);
    return painter.get();
  }
  painter->Execute();
  // Detaching comes before the rethrow, so a failed run leaves no stale slot; the local shared_ptr
  // keeps the painter alive for reading its error.
  painter->Detach();
  if (slot != nullptr) *slot = nullptr;
  if (const std::exception_ptr error = painter->CapturedError()) std::rethrow_exception(error);
  return nullptr;
}

void PaintSurface(TGIFImage& image, TCanvas& canvas, const TRect& rect) {
  TBitmap* surface = CachedBitmap(image);
  if (surface == nullptr) return;
  if (!HasPaintOption(image.PaintOptions, TGIFPaintOption::poTiled)) {
    canvas.StretchDraw(rect, *surface);
    return;
  }
  // A 100x50 image over a 250x50 rect gives tiles at offsets 0, 100 and 200, the last reaching 50
  // pixels past the right edge.
  ForEachTile(rect, rect.Left, rect.Top, image.Width(), image.Height(),
              [&](const TRect& tile) { canvas.StretchDraw(tile, *surface); });
}

void StopActivePainter(TGIFImage& image) {
  TImageRenderState& state = ImageRenderState(image);
  {
    std::lock_guard lock(image.PainterLock());
    if (TGIFPainter* active = state.ActivePainter) active->Abandon();
  }
  ReapFinishedPainters();
  image.DiscardCachedBitmap();
}

void StopAllPainters(TGIFImage& image) { ImageRenderState(image).StopAllPainters(); }

void KillThreadedPainters(TGIFImage& image) {
  TImageRenderState& state = ImageRenderState(image);
  std::lock_guard lock(image.PainterLock());
  // Walks a copy, as painters may leave PainterList while being abandoned; the copy also keeps
  // them alive. New painters are appended, so the reverse walk takes the newest first.
  const std::vector<std::shared_ptr<TGIFPainter>> listed = state.PainterList;
  for (auto painter = listed.rbegin(); painter != listed.rend(); ++painter) {
    if ((*painter)->Threaded()) (*painter)->Abandon();
  }
  ReapFinishedPainters();
}

// ---- the image's render state

TImageRenderState::~TImageRenderState() {
  const std::vector<std::shared_ptr<TGIFPainter>> listed = PainterList;
  for (auto painter = listed.rbegin(); painter != listed.rend(); ++painter) (*painter)->Abandon();
}

void TImageRenderState::StopAllPainters() {
  // Painters play snapshots: none touches the image again once stopped, so none is waited
  // for (a handler that clears or redraws its own image would wait for itself).
  {
    std::lock_guard lock(FImage.PainterLock());
    const std::vector<std::shared_ptr<TGIFPainter>> listed = PainterList;
    for (auto painter = listed.rbegin(); painter != listed.rend(); ++painter)
      (*painter)->Abandon();
  }
  ReapFinishedPainters();
  DiscardCachedBitmap();
}

void TImageRenderState::DiscardCachedBitmap() {
  {
    std::lock_guard lock(FImage.PainterLock());
    if (ActivePainter != nullptr) ActivePainter->Stop();
  }
  // Released only after the stop, because the active painter's target may be this bitmap's canvas.
  Cached.reset();
}

}  // namespace tolvo
