// TGIFPainter: shows an image of several frames as an animation on a canvas. It steps
// through the frames, waits out each frame's delay, composes each frame over the ones before
// (gif/frame_compositor.h), raises the image's animation events and loops as the file's loop
// extension and the paint options say.
//
// A painter plays a snapshot of the image (TPlaybackSnapshot): the frames' pixels, colors,
// rectangles, delays, disposals and loop count as they were when it was made, shared and
// never changed. Changing or freeing the image's frames while a painter plays neither races
// with it nor leaves it a dangling frame; the image stops its painters when it changes
// (TGIFImage::NotifyFramesChanging), and the next Draw plays a new snapshot.
//
// A painter runs synchronously, inside the call that starts it (Execute on the caller's
// thread), or threaded (poThreaded) on a std::jthread of its own. A threaded painter's thread
// reads only the snapshot, measures time and waits; every drawing step and every event
// handler runs on the main thread through the main-thread queue
// (platform/main_thread_queue.h), so the canvas and the handlers are only ever touched there.
//
// Painters are listed in their image's render state (TImageRenderState::PainterList) and
// created, started and stopped by Draw and its helpers (render/draw.h). Stopping a painter
// never waits for the main thread: its queued steps are withdrawn and its thread joined, and
// from inside its own handler it leaves the list at once while its thread ends by itself
// (joined later, ReapFinishedPainters). So a handler may stop, restart, clear or redraw the
// image it is called for.
//
// Time comes from a TPainterClock, handed to the painter when it is made (tests hand in one
// that checks delays without sleeping).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "gif/frame_compositor.h"
#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "platform/graphic.h"
#include "platform/main_thread_queue.h"
#include "platform/types.h"

namespace tolvo {

class TImageRenderState;

// The graphic control extension counts delays in hundredths of a second; the painter waits
// 12 ms for each of them (a little slower than the file asks), as players of the format's
// early days did and animations made for them expect.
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

// One frame of a snapshot: what the painter draws and how long it waits after it.
struct TPlaybackFrame {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  TSharedPixels Pixels;  // Width x Height indices, shared with the frame until it writes
  TFrameColors Colors{};
  int TransparentIndex = -1;  // -1: the frame is not transparent
  std::uint8_t Disposal = 1;
  bool Empty = true;          // no pixels: a pass ends here
  bool HasControl = false;    // a graphic control extension gives Delay
  std::uint16_t Delay = 0;
  int LoopCount = -1;         // the frame's first loop extension, -1 without one
  std::exception_ptr Error;   // what showing the frame raises (no color table to show it by)

  // The frame for the compositor, with or without its transparency.
  TCompositorFrame Composed(bool transparency) const;
};

// What a painter plays: the image's frames as they were when it was taken, the logical
// screen's size and the painter's background. Immutable once made; the painter and its
// thread share it.
struct TPlaybackSnapshot {
  int Width = 0;
  int Height = 0;
  TColor Background = 0;
  std::vector<TPlaybackFrame> Frames;
};

// Takes a snapshot of the image (on the main thread). With dithering active the frames'
// renderings are taken, so the painter shows what the image draws.
std::shared_ptr<const TPlaybackSnapshot> TakePlaybackSnapshot(TGIFImage& image);

class TGIFPainter final : public TObject {
 public:
  // Made by StartPainter (render/draw.h): slot, when given, names the painter from now until
  // it detaches. The snapshot is taken and the screen made here (what the canvas shows in
  // rect is its background). clock: where time comes from (null: PainterClock()).
  TGIFPainter(TImageRenderState& state, TGIFPainter** slot, TGIFPaintOptions options,
              const TRect& rect, TCanvas& canvas, TGIFImage& image,
              TPainterClock* clock = nullptr);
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
  // Stops the painter without waiting for the main thread: withdraws its queued steps, wakes
  // it and joins its thread (which ends at once, touching nothing of the image), then
  // detaches it. On the main thread; from inside one of the painter's own steps (a handler)
  // the thread, which waits for that step, is not joined but left to end by itself.
  void Abandon();

  bool Threaded() const { return FThreaded; }
  bool Started() const { return FStarted; }
  bool Terminated() const { return FTerminated.load(); }
  bool FirstFrameShown() const { return FFirstFrameShown.load(); }

  // The frame shown now; -1 before the first and after the end. Handlers may change it.
  int CurrentFrame() const { return FCurrentFrame.load(); }
  void SetCurrentFrame(int value) { FCurrentFrame.store(value); }
  std::uint8_t CurrentDisposal() const { return FCurrentDisposal.load(); }

  TGIFImage* PaintedImage() const { return FPaintedImage; }
  TCanvas* TargetCanvas() const { return FTargetCanvas; }
  const TRect& TargetRect() const { return FTargetRect; }
  TGIFPaintOptions PaintOptions() const { return FPaintOptions; }
  std::int32_t SpeedPercent() const { return FSpeedPercent; }
  std::uint8_t Priority() const { return FPriority; }
  void SetPriority(std::uint8_t value) { FPriority = value; }
  TColor BackgroundColor() const { return FBackground; }

  // What the painter plays.
  const TPlaybackSnapshot& Snapshot() const { return *FSnapshot; }
  // The composed screen, at the logical screen's size.
  const TFrameCompositor* Compositor() const { return FCompositor.get(); }
  bool HasWakeEvent() const { return FWakeEvent != nullptr; }
  // Whether the thread has returned (joining it then takes no time).
  bool ThreadEnded() const { return FThreadEnded.load(); }
  std::exception_ptr CapturedError() const { return FCapturedError; }

  TNotifyEvent OnAnimationBegin;
  TNotifyEvent OnBeforeFrame;
  TNotifyEvent OnAfterFrame;
  TNotifyEvent OnAnimationRepeat;
  TNotifyEvent OnAnimationEnd;

 private:
  void ThreadMain(std::stop_token stop);
  // The thread's last step: the run's error to the image's warning handler, then Detach.
  void DetachAfterRun();
  void Run();
  // Runs step on the main thread (directly when synchronous); nothing once terminated.
  void RunOnMainThread(const std::function<void()>& step);
  void FireEvent(const TNotifyEvent& event);
  // Waits out delay units before the next frame (the timing rules).
  void WaitDelay(int delay, std::int64_t& lastTime, std::int64_t& lastWait);
  // The target is gone: stop before touching it.
  bool CanvasGone();
  // Composes the frame over the screen and shows what changed, on the main thread.
  void ShowFrame(const TPlaybackFrame& frame, bool clearFirst);
  // The screen's area (logical screen coordinates) copied onto the target.
  void ShowArea(const TRect& area);
  const TPlaybackFrame* Frame(int index) const;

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
  std::atomic<std::uint8_t> FCurrentDisposal{1};
  std::shared_ptr<const TPlaybackSnapshot> FSnapshot;
  std::unique_ptr<TFrameCompositor> FCompositor;
  // The screen's colors as a bitmap, the source of what is copied onto the target.
  std::unique_ptr<TBitmap> FScreenBitmap;
  std::atomic<bool> FFirstFrameShown{false};
  std::atomic<bool> FThreadEnded{false};
  // Set on the main thread while one of this painter's steps runs there.
  bool FInStep = false;
  std::atomic<bool> FTerminated{false};
  TGIFPainter** FOwnerSlot = nullptr;
  std::unique_ptr<TAutoResetEvent> FWakeEvent;
  std::exception_ptr FCapturedError;
  std::stop_token FStopToken;
  // Last: the thread must be joined before the members it uses go.
  std::jthread FThread;
};

// Joins the threads of painters that have detached and whose thread has ended; the others
// stay for a later call. On the main thread.
void ReapFinishedPainters();

}  // namespace tolvo
