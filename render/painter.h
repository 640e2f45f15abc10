// TGIFPainter: shows an image of several frames as an animation on a canvas. It steps
// through the frames, waits out each frame's delay, applies the disposal methods, raises the
// image's animation events and loops as the file's loop extension and the paint options say.
//
// A painter runs synchronously, inside the call that starts it (Execute on the caller's
// thread), or threaded (poThreaded) on a std::jthread of its own. A threaded painter's thread
// only measures time and waits; every drawing step, every frame rendering and every event
// handler runs on the main thread through the main-thread queue (platform/main_thread_queue.h),
// so the frames, their caches and the handlers are only ever touched there.
//
// Painters are listed in their image's render state (TImageRenderState::PainterList) and
// created, started and stopped by Draw and its helpers (render/draw.h). A threaded painter
// detaches on the main thread when its run ends; a synchronous one when StartPainter returns.
//
// Time comes from a TPainterClock, which tests replace to check delays without sleeping.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "platform/graphic.h"
#include "platform/main_thread_queue.h"
#include "platform/types.h"

namespace tolvo {

class TImageRenderState;

// Delay units are those of the graphic control extension (hundredths of a second).
inline constexpr std::int64_t DelayUnitMs = 12;
inline constexpr int DefaultFrameDelay = 10;
inline constexpr int MinimumFrameDelay = 3;
inline constexpr int MaximumFrameDelay = 1000;

// Where painters take the time from and how they wait.
class TPainterClock {
 public:
  virtual ~TPainterClock() = default;
  // Milliseconds from an arbitrary origin, never going back.
  virtual std::int64_t NowMs() = 0;
  // Waits up to timeoutMs (negative: without limit) for the event; true when it was
  // signalled, false on time-out.
  virtual bool WaitFor(TAutoResetEvent& event, std::int64_t timeoutMs) = 0;
  virtual void Sleep(std::int64_t ms) = 0;
  // Gives up the rest of the time slice.
  virtual void Yield() = 0;
};

// Time passes as soon as a painter waits for it: a painter plays a whole animation at once
// (tolvo-gif frames, tests, fuzzing).
class TInstantPainterClock final : public TPainterClock {
 public:
  std::int64_t NowMs() override { return FNow; }
  bool WaitFor(TAutoResetEvent&, std::int64_t timeoutMs) override {
    Sleep(timeoutMs);
    return false;
  }
  void Sleep(std::int64_t ms) override { FNow += ms > 0 ? ms : 0; }
  void Yield() override {}

 private:
  std::int64_t FNow = 0;
};

// The real clock (std::chrono::steady_clock).
TPainterClock& SteadyPainterClock();
// The clock new painters use; SetPainterClock (null: the real clock) changes it for painters
// made from then on. The clock must outlive them.
TPainterClock& PainterClock();
void SetPainterClock(TPainterClock* clock);

// A painter's background: PaintBackgroundColor when set, else the image's background color
// when it has a global table, else white (the window color).
TColor PainterBackgroundColor(TGIFImage& image);

class TGIFPainter final : public TObject {
 public:
  // Made by StartPainter (render/draw.h): slot, when given, names the painter from now until
  // it detaches. Buffers are made here (what the canvas shows in rect is saved).
  TGIFPainter(TImageRenderState& state, TGIFPainter** slot, TGIFPaintOptions options,
              const TRect& rect, TCanvas& canvas, TGIFImage& image);
  // Joins the thread (it has ended by then, or is made to end without touching the image).
  ~TGIFPainter() override;
  TGIFPainter(const TGIFPainter&) = delete;
  TGIFPainter& operator=(const TGIFPainter&) = delete;

  std::string ClassName() const override { return "TGIFPainter"; }

  // A threaded painter's thread starts; a synchronous painter is not affected.
  void Start();
  // Sets the terminate request and, for a threaded painter, wakes its wait.
  void Stop();
  // The painting run. Errors end the run and are kept (CapturedError).
  void Execute();
  // Out of the image's list, the slot cleared when it still names this painter, no image
  // any more, buffers freed. On the main thread; takes the image's painter lock.
  void Detach();
  // Gives the painter up without waiting for the main thread: withdraws its queued steps,
  // wakes it and joins its thread, then detaches it. On the main thread.
  void Abandon();

  bool Threaded() const { return FThreaded; }
  bool Started() const { return FStarted; }
  bool Terminated() const { return FTerminated.load(); }
  bool FirstFrameShown() const { return FFirstFrameShown.load(); }

  // The frame shown now; -1 before the first and after the end. Handlers may change it.
  int CurrentFrame() const { return FCurrentFrame.load(); }
  void SetCurrentFrame(int value) { FCurrentFrame.store(value); }
  std::uint8_t CurrentDisposal() const { return FCurrentDisposal; }
  std::uint8_t PreviousDisposal() const { return FPreviousDisposal; }

  TGIFImage* PaintedImage() const { return FPaintedImage; }
  TCanvas* TargetCanvas() const { return FTargetCanvas; }
  const TRect& TargetRect() const { return FTargetRect; }
  TGIFPaintOptions PaintOptions() const { return FPaintOptions; }
  std::int32_t SpeedPercent() const { return FSpeedPercent; }
  std::uint8_t Priority() const { return FPriority; }
  void SetPriority(std::uint8_t value) { FPriority = value; }
  TColor BackgroundColor() const { return FBackground; }

  const TBitmap* CompositeBuffer() const { return FCompositeBuffer.get(); }
  const TBitmap* ScratchBuffer() const { return FScratchBuffer.get(); }
  const TBitmap* SavedBackground() const { return FSavedBackground.get(); }
  bool HasWakeEvent() const { return FWakeEvent != nullptr; }
  std::exception_ptr CapturedError() const { return FCapturedError; }

  TNotifyEvent OnAnimationBegin;
  TNotifyEvent OnBeforeFrame;
  TNotifyEvent OnAfterFrame;
  TNotifyEvent OnAnimationRepeat;
  TNotifyEvent OnAnimationEnd;

 private:
  void ThreadMain(std::stop_token stop);
  void Run();
  // Runs step on the main thread (directly when synchronous); nothing once terminated.
  void RunOnMainThread(const std::function<void()>& step);
  void FireEvent(const TNotifyEvent& event);
  // Waits out delay units before the next frame (the timing rules).
  void WaitDelay(int delay, std::int64_t& lastTime, std::int64_t& lastWait);
  // The target is gone: stop before touching it.
  bool CanvasGone();
  void PaintPlain();
  void PaintComposited();
  void ClearFrameArea();
  TGIFSubImage* Frame(int index) const;
  TRect BufferRect() const { return Rect(0, 0, FTargetRect.Width(), FTargetRect.Height()); }

  TImageRenderState* FState;
  TGIFImage* FPaintedImage;
  TCanvas* FTargetCanvas;
  std::weak_ptr<const void> FWatchedCanvas;
  TRect FTargetRect;
  TGIFPaintOptions FPaintOptions;
  std::int32_t FSpeedPercent;
  std::uint8_t FPriority = 3;
  TColor FBackground;
  bool FThreaded;
  bool FStarted = false;
  TPainterClock* FClock;
  std::atomic<int> FCurrentFrame{-1};
  std::uint8_t FCurrentDisposal = 1;
  std::uint8_t FPreviousDisposal = 1;
  std::unique_ptr<TBitmap> FCompositeBuffer;
  std::unique_ptr<TBitmap> FScratchBuffer;
  std::unique_ptr<TBitmap> FSavedBackground;
  std::atomic<bool> FFirstFrameShown{false};
  std::atomic<bool> FTerminated{false};
  TGIFPainter** FOwnerSlot = nullptr;
  std::unique_ptr<TAutoResetEvent> FWakeEvent;
  std::exception_ptr FCapturedError;
  std::stop_token FStopToken;
  // Last: the thread must be joined before the members it uses go.
  std::jthread FThread;
};

// Joins the threads of painters that have detached. On the main thread, outside any step
// run from the main-thread queue.
void ReapFinishedPainters();

}  // namespace tolvo
