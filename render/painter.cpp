#include "render/painter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "gif/gif_errors.h"
#include "gif/gif_extensions.h"
#include "render/frame_paint.h"
#include "render/frame_render.h"

namespace tolvo {

// ---- clocks

namespace {

class TSteadyPainterClock final : public TPainterClock {
 public:
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool WaitFor(TAutoResetEvent& event, std::int64_t timeoutMs) override {
    return event.WaitFor(timeoutMs);
  }
  void Sleep(std::int64_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  void Yield() override { std::this_thread::yield(); }
};

std::atomic<TPainterClock*> InstalledClock{nullptr};

// Painters whose run has ended and detached, waiting to have their thread joined. A thread
// cannot join itself, and its last step (the detach) runs on the main thread while the thread
// still waits for that step to finish.
std::mutex FinishedMutex;
std::vector<std::shared_ptr<TGIFPainter>> FinishedPainters;

// number / denominator rounded to nearest, halves away from zero (denominator above 0).
std::int64_t RoundedDivide(std::int64_t number, std::int64_t denominator) {
  const std::int64_t half = denominator / 2;
  return number >= 0 ? (number + half) / denominator : -((-number + half) / denominator);
}

bool Has(TGIFPaintOptions options, TGIFPaintOption option) {
  return HasPaintOption(options, option);
}

}  // namespace

TPainterClock& SteadyPainterClock() {
  static TSteadyPainterClock clock;
  return clock;
}

TPainterClock& PainterClock() {
  TPainterClock* clock = InstalledClock.load();
  return clock != nullptr ? *clock : SteadyPainterClock();
}

void SetPainterClock(TPainterClock* clock) { InstalledClock.store(clock); }

void ReapFinishedPainters() {
  std::vector<std::shared_ptr<TGIFPainter>> finished;
  {
    std::lock_guard lock(FinishedMutex);
    // A painter whose thread still runs may be the one whose step called us: joining it
    // here would wait for ourselves.
    const auto ended = std::stable_partition(FinishedPainters.begin(), FinishedPainters.end(),
                                             [](const auto& p) { return !p->ThreadEnded(); });
    finished.assign(std::make_move_iterator(ended),
                    std::make_move_iterator(FinishedPainters.end()));
    FinishedPainters.erase(ended, FinishedPainters.end());
  }
  // Destroying them joins their threads, which have returned.
}

TColor PainterBackgroundColor(TGIFImage& image) {
  if (image.PaintBackgroundColor != clNone) return image.PaintBackgroundColor & 0x00FFFFFF;
  if (image.GlobalColorTable().EntryCount() > 0) return image.BackgroundColor() & 0x00FFFFFF;
  return clWhite;
}

// ---- the snapshot

TCompositorFrame TPlaybackFrame::Composed(bool transparency) const {
  TCompositorFrame frame;
  frame.Left = Left;
  frame.Top = Top;
  frame.Width = Width;
  frame.Height = Height;
  if (Pixels.size() >= static_cast<std::size_t>(Width) * Height)
    frame.Indices = {Pixels.data(), static_cast<std::size_t>(Width) * Height};
  frame.Colors = Colors;
  frame.TransparentIndex = transparency ? TransparentIndex : -1;
  frame.Disposal = Disposal;
  return frame;
}

namespace {

// A dithered rendering as indices and colors: the bitmap's rows and color table, the pixels
// its mask hides turned into one index that no color uses (a dithered rendering uses at
// most the 216 colors of the web palette).
void TakeRendering(TGIFSubImage& frame, TPlaybackFrame& out) {
  TBitmap* rendering = RenderBitmap(frame);
  if (rendering == nullptr) return;
  const TBitmap* mask = frame.HasTransparency() && HasTransparencyMask(frame)
                            ? TransparencyMask(frame)
                            : nullptr;
  TPixelBuffer pixels(static_cast<std::size_t>(out.Width) * out.Height);
  constexpr std::uint8_t kHidden = 255;
  for (int y = 0; y < out.Height; ++y) {
    const std::uint8_t* row = rendering->ScanLine(y);
    std::uint8_t* target = pixels.data() + static_cast<std::size_t>(y) * out.Width;
    std::memcpy(target, row, static_cast<std::size_t>(out.Width));
    if (mask == nullptr) continue;
    const std::uint8_t* bits = mask->ScanLine(y);
    for (int x = 0; x < out.Width; ++x)
      if ((bits[x >> 3] & (0x80 >> (x & 7))) != 0) target[x] = kHidden;
  }
  out.Pixels = TSharedPixels(std::move(pixels));
  out.Colors.fill(RGBColor(0, 0, 0));
  const std::vector<TPaletteEntry> table = rendering->ColorTable();
  for (std::size_t i = 0; i < table.size() && i < out.Colors.size(); ++i)
    out.Colors[i] = RGBColor(table[i].peRed, table[i].peGreen, table[i].peBlue);
  out.TransparentIndex = mask != nullptr ? kHidden : -1;
}

}  // namespace

std::shared_ptr<const TPlaybackSnapshot> TakePlaybackSnapshot(TGIFImage& image) {
  auto snapshot = std::make_shared<TPlaybackSnapshot>();
  snapshot->Width = image.Width();
  snapshot->Height = image.Height();
  snapshot->Background = PainterBackgroundColor(image);
  const bool dither = image.DitherActive();
  const int count = image.Images().Count();
  snapshot->Frames.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    TGIFSubImage& frame = image.Images().Frames(i);
    TPlaybackFrame& out = snapshot->Frames[static_cast<std::size_t>(i)];
    out.Left = frame.Left();
    out.Top = frame.Top();
    out.Width = frame.Width();
    out.Height = frame.Height();
    out.Empty = frame.IsEmpty();
    out.Disposal = FrameDisposal(frame);
    if (const TGIFGraphicControlExtension* control = frame.ControlExtension()) {
      out.HasControl = true;
      out.Delay = control->Delay();
    }
    const TGIFExtensionList& extensions = frame.FrameExtensions();
    for (int k = 0; k < extensions.Count() && out.LoopCount < 0; ++k) {
      if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(&extensions.Extensions(k)))
        out.LoopCount = loop->LoopCount();
    }
    if (out.Empty) continue;
    try {
      if (dither) {
        TakeRendering(frame, out);
      } else {
        TFrameColors colors;
        const TCompositorFrame composed = CompositorFrame(frame, colors);
        out.Colors = colors;
        out.TransparentIndex = composed.TransparentIndex;
        if (!composed.Indices.empty()) out.Pixels = frame.PixelMemory();
      }
    } catch (...) {
      out.Error = std::current_exception();
    }
  }
  return snapshot;
}

// ---- life

TGIFPainter::TGIFPainter(TImageRenderState& state, TGIFPainter** slot, TGIFPaintOptions options,
                         const TRect& rect, TCanvas& canvas, TGIFImage& image,
                         TPainterClock* clock)
    : FState(&state),
      FPaintedImage(&image),
      FTargetCanvas(&canvas),
      FWatchedCanvas(canvas.Handle()),
      FTargetRect(rect),
      FPaintOptions(options),
      FSpeedPercent(image.PlaybackSpeed),
      FBackground(PainterBackgroundColor(image)),
      FThreaded(Has(options, TGIFPaintOption::poThreaded)),
      FClock(clock != nullptr ? clock : &PainterClock()),
      FSnapshot(TakePlaybackSnapshot(image)) {
  const int frameCount = static_cast<int>(FSnapshot->Frames.size());
  if (FThreaded && Has(options, TGIFPaintOption::poAnimation) && frameCount > 1 &&
      FSpeedPercent >= 0)
    FWakeEvent = std::make_unique<TAutoResetEvent>();

  // The screen starts as the canvas shows the rectangle. Restoring to the background brings
  // that back when transparency is painted, the background color otherwise.
  const int width = std::max(FSnapshot->Width, 0);
  const int height = std::max(FSnapshot->Height, 0);
  FScreenBitmap = std::make_unique<TBitmap>();
  FScreenBitmap->SetPixelFormat(TPixelFormat::pf24bit);
  FScreenBitmap->SetSize(width, height);
  FScreenBitmap->Canvas().CopyMode = TCopyMode::cmSrcCopy;
  FScreenBitmap->Canvas().CopyRect(Rect(0, 0, width, height), canvas, rect);
  std::vector<TColor> start(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = FScreenBitmap->ScanLine(y);
    TColor* colors = start.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x)
      colors[x] = RGBColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
  }
  if (Has(options, TGIFPaintOption::poTransparency))
    FCompositor = std::make_unique<TFrameCompositor>(width, height, std::move(start));
  else
    FCompositor = std::make_unique<TFrameCompositor>(width, height, std::move(start), FBackground);
  if (slot != nullptr) {
    FOwnerSlot = slot;
    *slot = this;
  }
}

TGIFPainter::~TGIFPainter() {
  if (FThread.joinable()) {
    FThread.request_stop();
    if (FWakeEvent) FWakeEvent->Signal();
    FThread.join();
  }
}

void TGIFPainter::Start() {
  if (!FThreaded || FStarted) return;
  FStarted = true;
  FThread = std::jthread([this](std::stop_token stop) { ThreadMain(std::move(stop)); });
}

void TGIFPainter::Stop() {
  FTerminated.store(true);
  if (FThreaded && FWakeEvent) FWakeEvent->Signal();
}

void TGIFPainter::ThreadMain(std::stop_token stop) {
  FStopToken = std::move(stop);
  Execute();
  // The run's last step: detach on the main thread. Withdrawn when the painter has been
  // abandoned, which detaches it itself.
  MainThreadQueue().Synchronize([this] { DetachAfterRun(); }, FStopToken);
  FThreadEnded.store(true);
}

void TGIFPainter::Detach() {
  TGIFImage* image = FPaintedImage;
  std::shared_ptr<TGIFPainter> self;
  if (image != nullptr && FState != nullptr) {
    std::lock_guard lock(image->PainterLock());
    if (FOwnerSlot != nullptr && *FOwnerSlot == this) *FOwnerSlot = nullptr;
    auto& list = FState->PainterList;
    const auto found =
        std::find_if(list.begin(), list.end(), [this](const auto& p) { return p.get() == this; });
    if (found != list.end()) {
      self = std::move(*found);
      list.erase(found);
    }
  }
  FOwnerSlot = nullptr;
  FState = nullptr;
  FPaintedImage = nullptr;
  // Never freed here: this may be the last reference, and the thread may still be running.
  if (self != nullptr && FThreaded) {
    std::lock_guard lock(FinishedMutex);
    FinishedPainters.push_back(std::move(self));
  }
}

void TGIFPainter::DetachAfterRun() {
  TGIFImage* image = FPaintedImage;
  if (image == nullptr) return;  // stopped and detached already
  // An error of a threaded run cannot reach whoever started it; the image's warning handler
  // hears of it instead.
  if (FCapturedError) {
    try {
      std::rethrow_exception(FCapturedError);
    } catch (const std::exception& e) {
      image->ReportWarning(this, kWarningSeverity, e.what());
    } catch (...) {
      image->ReportWarning(this, kWarningSeverity, "Unknown painter error");
    }
  }
  Detach();
}

void TGIFPainter::Abandon() {
  Stop();
  // From inside one of its own steps the thread waits for us: it is left to end by itself.
  if (FInStep) {
    if (FPaintedImage != nullptr) Detach();
    return;
  }
  if (FThread.joinable()) {
    FThread.request_stop();
    FThread.join();
  }
  if (FPaintedImage != nullptr) Detach();
}

// ---- the run

void TGIFPainter::RunOnMainThread(const std::function<void()>& step) {
  if (Terminated()) return;
  const auto run = [&] {
    // Checked again on the main thread: a stop may come while the step waits in the queue.
    if (Terminated()) return;
    const bool outer = FInStep;
    FInStep = true;
    try {
      step();
    } catch (...) {
      FInStep = outer;
      throw;
    }
    FInStep = outer;
  };
  if (!FThreaded) {
    run();
    return;
  }
  MainThreadQueue().Synchronize(run, FStopToken);
}

void TGIFPainter::FireEvent(const TNotifyEvent& event) {
  if (event) RunOnMainThread([&] { event(this); });
}

const TPlaybackFrame* TGIFPainter::Frame(int index) const {
  if (index < 0 || index >= static_cast<int>(FSnapshot->Frames.size())) return nullptr;
  return &FSnapshot->Frames[static_cast<std::size_t>(index)];
}

void TGIFPainter::Execute() {
  try {
    Run();
  } catch (...) {
    FCapturedError = std::current_exception();
    FTerminated.store(true);
  }
}

void TGIFPainter::Run() {
  const bool animation = Has(FPaintOptions, TGIFPaintOption::poAnimation);
  const bool repeat = animation && Has(FPaintOptions, TGIFPaintOption::poRepeat);
  const bool repeatForever = Has(FPaintOptions, TGIFPaintOption::poRepeatForever);
  const bool clearEachPass = Has(FPaintOptions, TGIFPaintOption::poClearEachPass);

  FCurrentFrame.store(0);
  FireEvent(OnAnimationBegin);
  FFirstFrameShown.store(false);
  int loopsLeft = 1;
  int loopStart = 0;
  bool loopSeen = false;
  // A synchronous painter waits one unit before frame 0 too.
  int delay = FThreaded ? 0 : 1;
  std::int64_t lastTime = FClock->NowMs();
  std::int64_t lastWait = 0;

  while ((loopsLeft != 0 || repeatForever) && !Terminated()) {
    FCurrentFrame.store(loopStart);
    if (FFirstFrameShown.load()) FireEvent(OnAnimationRepeat);
    while (!Terminated()) {
      // A handler may have sent CurrentFrame anywhere; outside the frames the pass ends.
      const TPlaybackFrame* frame = Frame(FCurrentFrame.load());
      if (frame == nullptr || frame->Empty) break;
      if (delay > 0)
        WaitDelay(delay, lastTime, lastWait);
      else
        FClock->Yield();
      if (Terminated()) break;
      FireEvent(OnBeforeFrame);
      if (Terminated()) break;
      const int shown = FCurrentFrame.load();
      frame = Frame(shown);
      if (frame == nullptr || frame->Empty) break;
      if (frame->Error) std::rethrow_exception(frame->Error);

      if (frame->LoopCount >= 0 && !loopSeen) {
        loopSeen = true;
        loopsLeft = frame->LoopCount;
        if ((loopsLeft == 0 || repeatForever) && FThreaded) loopsLeft = -1;
        loopStart = shown;
      }
      FCurrentDisposal.store(frame->Disposal);
      const bool clearFirst = clearEachPass && shown == 0;
      RunOnMainThread([this, frame, clearFirst] { ShowFrame(*frame, clearFirst); });
      if (Terminated()) break;

      delay = DefaultFrameDelay;
      if (frame->HasControl && frame->Delay != 0) {
        delay = std::max<int>(frame->Delay, MinimumFrameDelay);
        if (!FThreaded) delay = std::min(delay, MaximumFrameDelay);
      }

      FireEvent(OnAfterFrame);
      if (Terminated()) break;
      if (FCurrentFrame.load() == shown) FCurrentFrame.store(shown + 1);
      if (!animation) break;
    }
    if (loopsLeft > 0) --loopsLeft;
    if (!repeat) break;
  }
  FCurrentFrame.store(-1);
  FireEvent(OnAnimationEnd);
}

void TGIFPainter::WaitDelay(int delay, std::int64_t& lastTime, std::int64_t& lastWait) {
  const std::int64_t now = FClock->NowMs();
  std::int64_t wait = 0;
  if (FSpeedPercent > 0) {
    // Half of the time lost beyond the previous wait (rendering, drawing) is made up here.
    const std::int64_t lost = now - lastTime - lastWait;
    wait = RoundedDivide((delay * DelayUnitMs - lost / 2) * 100, FSpeedPercent);
    lastWait = wait;
  }
  lastTime = now;

  if (FThreaded) {
    if (wait <= 0 && FSpeedPercent != 0) return;
    const std::int64_t timeout = FSpeedPercent == 0 ? -1 : wait;
    if (FWakeEvent == nullptr) {
      FClock->Sleep(timeout);
      return;
    }
    if (FClock->WaitFor(*FWakeEvent, timeout)) {
      lastWait = 0;
      lastTime = FClock->NowMs();
    }
    return;
  }

  // Synchronous: slices of at most 100 ms, serving the main thread's queue between them, so
  // the program stays responsive during long delays.
  if (FSpeedPercent <= 0) wait = MaximumFrameDelay * DelayUnitMs;
  if (wait <= 0) wait = 1;
  std::int64_t remaining = wait;
  while (remaining > 0 && !Terminated()) {
    const std::int64_t before = FClock->NowMs();
    FClock->Sleep(std::min<std::int64_t>(remaining, 100));
    remaining -= FClock->NowMs() - before;
    if (!Terminated()) MainThreadQueue().PumpEvents();
  }
}

// ---- drawing steps, on the main thread

bool TGIFPainter::CanvasGone() {
  // Our canvases have no device context to look up; the canvas's own lifetime token says
  // whether it still exists. A painter never draws on a canvas that is gone.
  if (!FWatchedCanvas.expired()) return false;
  FTerminated.store(true);
  return true;
}

void TGIFPainter::ShowFrame(const TPlaybackFrame& frame, bool clearFirst) {
  if (CanvasGone()) return;
  const TCompositorFrame composed =
      frame.Composed(Has(FPaintOptions, TGIFPaintOption::poTransparency));
  TRect changed = Rect(0, 0, 0, 0);
  if (clearFirst) {
    FCompositor->RestoreBackground(composed);
    changed = FCompositor->Changed();
  }
  FCompositor->Draw(composed);
  const TRect drawn = FCompositor->Changed();
  if (changed.IsEmpty()) {
    changed = drawn;
  } else if (!drawn.IsEmpty()) {
    changed = Rect(std::min(changed.Left, drawn.Left), std::min(changed.Top, drawn.Top),
                   std::max(changed.Right, drawn.Right), std::max(changed.Bottom, drawn.Bottom));
  }
  ShowArea(changed);
  FFirstFrameShown.store(true);
}

void TGIFPainter::ShowArea(const TRect& area) {
  if (area.IsEmpty()) return;
  // The area's colors into the screen bitmap.
  for (int y = area.Top; y < area.Bottom; ++y) {
    const TColor* colors = FCompositor->Row(y);
    std::uint8_t* row = FScreenBitmap->ScanLine(y);
    for (int x = area.Left; x < area.Right; ++x) {
      const TColor color = colors[x];
      row[3 * x] = static_cast<std::uint8_t>(color >> 16);
      row[3 * x + 1] = static_cast<std::uint8_t>(color >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(color);
    }
  }
  const int width = FSnapshot->Width;
  const int height = FSnapshot->Height;
  TCanvas& target = *FTargetCanvas;
  target.CopyMode = TCopyMode::cmSrcCopy;
  const TCanvas& source = FScreenBitmap->Canvas();
  if (Has(FPaintOptions, TGIFPaintOption::poTiled)) {
    // Copies of the screen at its own size, the first at the rectangle's corner.
    ForEachTile(FTargetRect, FTargetRect.Left, FTargetRect.Top, width, height, width, height,
                [&](const TRect& tile) {
                  target.CopyRect(Rect(tile.Left + area.Left, tile.Top + area.Top,
                                       tile.Left + area.Right, tile.Top + area.Bottom),
                                  source, area);
                });
    return;
  }
  // The area scaled into the target rectangle, as a frame's rectangle is.
  const TRect& r = FTargetRect;
  const TRect scaled = Rect(r.Left + MulDiv(area.Left, r.Width(), width),
                            r.Top + MulDiv(area.Top, r.Height(), height),
                            r.Left + MulDiv(area.Right, r.Width(), width),
                            r.Top + MulDiv(area.Bottom, r.Height(), height));
  target.CopyRect(scaled, source, area);
}

}  // namespace tolvo
