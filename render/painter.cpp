#include "render/painter.h"

#include <algorithm>
#include <chrono>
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
    finished.swap(FinishedPainters);
  }
  // Destroying them joins their threads, which have nothing left to do but return.
}

TColor PainterBackgroundColor(TGIFImage& image) {
  if (image.PaintBackgroundColor != clNone) return image.PaintBackgroundColor & 0x00FFFFFF;
  if (image.GlobalColorTable().EntryCount() > 0) return image.BackgroundColor() & 0x00FFFFFF;
  return clWhite;
}

// ---- life

TGIFPainter::TGIFPainter(TImageRenderState& state, TGIFPainter** slot, TGIFPaintOptions options,
                         const TRect& rect, TCanvas& canvas, TGIFImage& image)
    : FState(&state),
      FPaintedImage(&image),
      FTargetCanvas(&canvas),
      FWatchedCanvas(canvas.Handle()),
      FTargetRect(rect),
      FPaintOptions(options),
      FSpeedPercent(image.PlaybackSpeed),
      FBackground(PainterBackgroundColor(image)),
      FThreaded(Has(options, TGIFPaintOption::poThreaded)),
      FClock(&PainterClock()) {
  const int frameCount = image.Images().Count();
  if (FThreaded && Has(options, TGIFPaintOption::poAnimation) && frameCount > 1 &&
      FSpeedPercent >= 0)
    FWakeEvent = std::make_unique<TAutoResetEvent>();

  bool restoreBackground = Has(options, TGIFPaintOption::poClearEachPass);
  bool restorePrevious = false;
  for (int i = 0; i < frameCount; ++i) {
    if (const TGIFGraphicControlExtension* control = image.Images().Frames(i).ControlExtension()) {
      restoreBackground = restoreBackground || control->DisposalMethod() == 2;
      restorePrevious = restorePrevious || control->DisposalMethod() == 3;
    }
  }
  const int width = rect.Width();
  const int height = rect.Height();
  const auto copyOfTarget = [&] {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetHeight(height);
    bitmap->SetWidth(width);
    bitmap->Canvas().CopyMode = TCopyMode::cmSrcCopy;
    bitmap->Canvas().CopyRect(BufferRect(), canvas, rect);
    return bitmap;
  };
  if (restoreBackground && Has(options, TGIFPaintOption::poTransparency))
    FSavedBackground = copyOfTarget();
  if (restoreBackground || restorePrevious) {
    FCompositeBuffer = copyOfTarget();
    FCompositeBuffer->Canvas().BrushColor = FBackground;
    FScratchBuffer = std::make_unique<TBitmap>();
    FScratchBuffer->SetHeight(height);
    FScratchBuffer->SetWidth(width);
    FScratchBuffer->Canvas().CopyMode = TCopyMode::cmSrcCopy;
    FScratchBuffer->Canvas().BrushColor = FBackground;
  }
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
  MainThreadQueue().Synchronize([this] { Detach(); }, FStopToken);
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
    // An error of a threaded run cannot reach whoever started it; the image's warning
    // handler hears of it instead.
    if (FThreaded && FCapturedError) {
      try {
        std::rethrow_exception(FCapturedError);
      } catch (const std::exception& e) {
        image->ReportWarning(this, kWarningSeverity, e.what());
      } catch (...) {
        image->ReportWarning(this, kWarningSeverity, "Unknown painter error");
      }
    }
  }
  FOwnerSlot = nullptr;
  FState = nullptr;
  FPaintedImage = nullptr;
  FCompositeBuffer.reset();
  FScratchBuffer.reset();
  FSavedBackground.reset();
  // Never freed here: this may be the last reference, and the thread may still be returning.
  if (self != nullptr) {
    std::lock_guard lock(FinishedMutex);
    FinishedPainters.push_back(std::move(self));
  }
}

void TGIFPainter::Abandon() {
  Stop();
  if (FThread.joinable()) {
    FThread.request_stop();
    FThread.join();
  }
  if (FPaintedImage != nullptr) Detach();
}

// ---- the run

void TGIFPainter::RunOnMainThread(const std::function<void()>& step) {
  if (Terminated()) return;
  if (!FThreaded) {
    step();
    return;
  }
  // Checked again on the main thread: a stop may come while the step waits in the queue.
  MainThreadQueue().Synchronize(
      [&] {
        if (!Terminated()) step();
      },
      FStopToken);
}

void TGIFPainter::FireEvent(const TNotifyEvent& event) {
  if (event) RunOnMainThread([&] { event(this); });
}

TGIFSubImage* TGIFPainter::Frame(int index) const {
  if (FPaintedImage == nullptr || index < 0 || index >= FPaintedImage->Images().Count())
    return nullptr;
  return &FPaintedImage->Images().Frames(index);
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

  FCurrentFrame.store(0);
  FireEvent(OnAnimationBegin);
  FFirstFrameShown.store(false);
  int loopsLeft = 1;
  int loopStart = 0;
  bool loopSeen = false;
  // A synchronous painter renders frame 0 ahead too, and waits one unit for it.
  int delay = FThreaded ? 0 : 1;
  FPreviousDisposal = 1;
  std::int64_t lastTime = FClock->NowMs();
  std::int64_t lastWait = 0;

  while ((loopsLeft != 0 || repeatForever) && !Terminated()) {
    FCurrentFrame.store(loopStart);
    if (FFirstFrameShown.load()) FireEvent(OnAnimationRepeat);
    while (!Terminated()) {
      // A handler may have sent CurrentFrame anywhere; outside the frames the pass ends.
      TGIFSubImage* frame = Frame(FCurrentFrame.load());
      if (frame == nullptr || frame->IsEmpty()) break;
      if (delay > 0) {
        // Rendered before the wait, so the delay absorbs the rendering time.
        RunOnMainThread([frame] { RenderBitmap(*frame); });
        WaitDelay(delay, lastTime, lastWait);
      } else {
        FClock->Yield();
      }
      if (Terminated()) break;
      FireEvent(OnBeforeFrame);
      if (Terminated()) break;
      frame = Frame(FCurrentFrame.load());
      if (frame == nullptr || frame->IsEmpty()) break;

      std::uint8_t disposal = 1;
      const TGIFExtensionList& extensions = frame->FrameExtensions();
      for (int i = 0; i < extensions.Count(); ++i) {
        const TGIFExtension& extension = extensions.Extensions(i);
        if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(&extension)) {
          if (loopSeen) continue;
          loopSeen = true;
          loopsLeft = loop->LoopCount();
          if ((loopsLeft == 0 || repeatForever) && FThreaded) loopsLeft = -1;
          loopStart = FCurrentFrame.load();
        } else if (const auto* control =
                       dynamic_cast<const TGIFGraphicControlExtension*>(&extension)) {
          disposal = control->DisposalMethod();
        }
      }
      FCurrentDisposal = disposal;
      RunOnMainThread([this] {
        if (FCompositeBuffer != nullptr)
          PaintComposited();
        else
          PaintPlain();
      });
      FPreviousDisposal = FCurrentDisposal;
      if (Terminated()) break;

      delay = DefaultFrameDelay;
      if (const TGIFGraphicControlExtension* control = frame->ControlExtension();
          control != nullptr && control->Delay() != 0) {
        delay = std::max<int>(control->Delay(), MinimumFrameDelay);
        if (!FThreaded) delay = std::min(delay, MaximumFrameDelay);
      }

      const int shown = FCurrentFrame.load();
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

void TGIFPainter::PaintPlain() {
  if (CanvasGone()) return;
  TGIFSubImage* frame = Frame(FCurrentFrame.load());
  if (frame == nullptr) return;
  PaintTo(*frame, *FTargetCanvas, FTargetRect, Has(FPaintOptions, TGIFPaintOption::poTransparency),
          Has(FPaintOptions, TGIFPaintOption::poTiled));
  FFirstFrameShown.store(true);
}

void TGIFPainter::PaintComposited() {
  if (CanvasGone()) return;
  TGIFSubImage* frame = Frame(FCurrentFrame.load());
  if (frame == nullptr) return;
  const bool clearFirst =
      Has(FPaintOptions, TGIFPaintOption::poClearEachPass) && FCurrentFrame.load() == 0;

  // Where the frame is drawn. Reserved disposal values (4 to 7) are drawn as keep.
  TCanvas* canvas = &FCompositeBuffer->Canvas();
  TRect rect = BufferRect();
  bool copyCompositeToScratch = false;
  TBitmap* shown = FCompositeBuffer.get();
  if (FCurrentDisposal == 3) {
    if (FPreviousDisposal == 2 || FPreviousDisposal == 3) {
      canvas = &FScratchBuffer->Canvas();
      copyCompositeToScratch = true;
      shown = FScratchBuffer.get();
    } else {
      canvas = FTargetCanvas;
      rect = FTargetRect;
      shown = nullptr;
    }
  }

  if (clearFirst) ClearFrameArea();
  if (copyCompositeToScratch) {
    FScratchBuffer->Canvas().CopyMode = TCopyMode::cmSrcCopy;
    FScratchBuffer->Canvas().CopyRect(BufferRect(), FCompositeBuffer->Canvas(), BufferRect());
  }
  PaintTo(*frame, *canvas, rect, Has(FPaintOptions, TGIFPaintOption::poTransparency),
          Has(FPaintOptions, TGIFPaintOption::poTiled));
  if (shown != nullptr) {
    FTargetCanvas->CopyMode = TCopyMode::cmSrcCopy;
    FTargetCanvas->CopyRect(FTargetRect, shown->Canvas(), BufferRect());
  }
  if (FCurrentDisposal == 2) ClearFrameArea();
  FFirstFrameShown.store(true);
}

void TGIFPainter::ClearFrameArea() {
  TGIFSubImage* frame = Frame(FCurrentFrame.load());
  if (frame == nullptr || FCompositeBuffer == nullptr) return;
  TCanvas& buffer = FCompositeBuffer->Canvas();
  const bool transparency = Has(FPaintOptions, TGIFPaintOption::poTransparency);
  const bool tiled = Has(FPaintOptions, TGIFPaintOption::poTiled);
  const int screenWidth = FPaintedImage->Width();
  const int screenHeight = FPaintedImage->Height();
  const TRect area = BufferRect();
  const auto eachTile = [&](const std::function<void(const TRect&)>& clear) {
    ForEachTile(area, frame->Left(), frame->Top(), frame->Width(), frame->Height(), screenWidth,
                screenHeight, clear);
  };
  buffer.CopyMode = TCopyMode::cmSrcCopy;
  if (transparency && FSavedBackground != nullptr) {
    const TCanvas& saved = FSavedBackground->Canvas();
    if (tiled)
      eachTile([&](const TRect& tile) { buffer.CopyRect(tile, saved, tile); });
    else {
      const TRect scaled = ScaledFrameRect(*frame, area);
      buffer.CopyRect(scaled, saved, scaled);
    }
    return;
  }
  if (!transparency && tiled && frame->Width() != screenWidth && frame->Height() != screenHeight) {
    // Without a set color the painter's own background stands in.
    const TColor color = FPaintedImage->PaintBackgroundColor;
    buffer.BrushColor = color != clNone ? color & 0x00FFFFFF : FBackground;
    eachTile([&](const TRect& tile) { buffer.FillRect(tile); });
    return;
  }
  buffer.FillRect(ScaledFrameRect(*frame, area));
}

}  // namespace tolvo
