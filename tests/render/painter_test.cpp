// The painter: timing, loops, events, disposal composition, stopping and errors; synchronous
// and threaded, on a clock that never sleeps.
#include "render/painter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/main_thread_queue.h"
#include "render/draw.h"
#include "render/frame_render.h"
#include "render_test_helpers.h"

namespace tolvo {

namespace {

using namespace render_test;
using TColors = std::vector<std::vector<TColor>>;

// Time moves only when a painter waits; an endless wait really blocks until it is woken.
class TFakeClock final : public TPainterClock {
 public:
  // Locked because a threaded painter reads the time from its own thread while the test's thread
  // reads or moves the same clock.
  std::int64_t NowMs() override {
    std::lock_guard lock(FMutex);
    return FNow;
  }
  bool WaitFor(TAutoResetEvent& event, std::int64_t timeoutMs) override {
    {
      // The timeout is recorded before the wait starts, so a test can see that an endless wait has
      // been reached. This inner scope drops the lock before blocking; holding it through an
      // endless wait would block Waits() on the test's thread.
      std::lock_guard lock(FMutex);
      FWaits.push_back(timeoutMs);
    }
    if (timeoutMs < 0) return event.WaitFor(-1);
    // A signalled event ends the wait with no time passing and nothing added to FWaited, though
    // the timeout is already in FWaits.
    if (event.WaitFor(0)) return true;
    std::lock_guard lock(FMutex);
    FNow += timeoutMs;
    FWaited += timeoutMs;
    return false;
  }
  // Counts towards Waited() but leaves no entry in Waits(), so a test can let time pass without it
  // looking like a wait on an event.
  void Sleep(std::int64_t ms) override {
    std::lock_guard lock(FMutex);
    FNow += ms;
    FWaited += ms;
  }
  void Yield() override {}

  std::vector<std::int64_t> Waits() {
    std::lock_guard lock(FMutex);
    return FWaits;
  }
  std::int64_t Waited() {
    std::lock_guard lock(FMutex);
    return FWaited;
  }

 private:
  std::mutex FMutex;
  std::int64_t FNow = 1000;
  // Sum of the timeouts that ran out and of the sleeps, in ms; endless and signalled waits add
  // nothing.
  std::int64_t FWaited = 0;
  // Timeouts in the order asked for, with -1 for an endless wait.
  std::vector<std::int64_t> FWaits;
};

// Installs a fake clock for one test.
class Painter : public ::testing::Test {
 protected:
  void SetUp() override { SetPainterClock(&Clock); }
  void TearDown() override {
    SetPainterClock(nullptr);
    ReapFinishedPainters();
  }

  // Serves the main-thread queue until done() holds; generous bound against hangs.
  static void RunUntil(const std::function<bool()>& done) {
    // Measured on the real clock, because the fake one stands still or jumps and could not bound a
    // hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "painter did not finish";
      MainThreadQueue().WaitAndProcess(std::chrono::milliseconds(5));
    }
  }
  // done() is checked before the queue is served, so a painter that has already left the list
  // costs no wait. The lambda holds the painter lock only while it looks at the list, never while
  // RunUntil runs main-thread steps.
  static void RunUntilDetached(TGIFImage& image) {
    RunUntil([&] {
      std::lock_guard lock(image.PainterLock());
      return ImageRenderState(image).PainterList.empty();
    });
  }

  // Starts afresh with each test. Tests that loop over cases and check the clock install a local
  // one per case instead, so that waits do not add up across cases.
  TFakeClock Clock;
};

// Painting on the target lets the tests read frames straight from the canvas they pass in; without
// that bit Draw copies from a cached surface.
constexpr TGIFPaintOptions kAnimate = 0x0004 | 0x0040;  // poAnimation, poPaintOnTarget
constexpr TGIFPaintOptions kThreaded = 0x0001;
constexpr TGIFPaintOptions kRepeat = 0x0008;
constexpr TGIFPaintOptions kRepeatForever = 0x0010;
constexpr TGIFPaintOptions kTransparency = 0x0002;

// One frame to encode. Color is an index into the four-color table, Delay is in hundredths of a
// second, and Disposal is the GIF code: 1 keeps the frame, 2 restores the background, 3 restores
// what was there before. With Control false the frame gets no graphic control extension, so Delay
// and Disposal are not written.
struct TFrameSpec {
  std::uint16_t Left, Top, Width, Height;
  std::uint8_t Color;
  std::uint16_t Delay;
  std::uint8_t Disposal;
  bool Control = true;
};

// Frames on a 4 x 1 four-color screen (red, green, blue, yellow); loopCount >= 0 adds a loop
// extension before the first frame.
std::unique_ptr<TGIFImage> Animation(const std::vector<TFrameSpec>& frames, int loopCount = -1,
                                     std::uint8_t background = 0) {
  GifBuilder gif;
  // 0x81 announces a global table of 2^(1+1) = 4 entries, so it has to agree with the number of
  // colors listed below it.
  gif.Header()
      .Screen(4, 1, 0x81, background)
      .Colors({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}});
  if (loopCount >= 0) {
    // The count is stored low byte first: 3 becomes 3, 0 and 300 becomes 44, 1. A count of 0 still
    // writes the extension, which is not the same as -1, where there is none.
    gif.Application("NETSCAPE2.0", {{1, static_cast<std::uint8_t>(loopCount & 0xFF),
                                     static_cast<std::uint8_t>(loopCount >> 8)}});
  }
  for (const TFrameSpec& f : frames) {
    // The disposal code sits in bits 2 to 4 of the packed byte, so 2 becomes 0x08. Bit 0 stays
    // clear, which means no color of the frame is transparent.
    if (f.Control) gif.GraphicControl(static_cast<std::uint8_t>(f.Disposal << 2), f.Delay, 0);
    gif.Descriptor(f.Left, f.Top, f.Width, f.Height)
        .Pixels(2, std::vector<std::uint8_t>(std::size_t{f.Width} * f.Height, f.Color));
  }
  return LoadGif(gif.Trailer().Bytes());
}

// Both frames fill the screen, red then green, and are kept. A green canvas therefore shows that
// the run got as far as frame 1.
std::unique_ptr<TGIFImage> TwoFrames(std::uint16_t delay, int loopCount = -1) {
  return Animation({{0, 0, 4, 1, 0, delay, 1}, {0, 0, 4, 1, 1, delay, 1}}, loopCount);
}

// Counts what the painter reports; the n-th shown frame may stop it.
struct TEventLog {
  std::vector<std::string> Events;
  // Frame indices in the order shown; a repeated pass adds its frames again.
  std::vector<int> Shown;
  // Compared for equality with the number of frames shown, so -1 never stops the painter.
  int StopAfter = -1;

  // The handlers keep a pointer to this log, so it must live until the painter has detached. A
  // test may replace OnAfterFrame afterwards and still get the other three events; Shown then
  // stays empty unless the new handler fills it.
  void Attach(TGIFImage& image) {
    image.OnAnimationBegin = [this](TObject*) { Events.push_back("begin"); };
    image.OnAnimationRepeat = [this](TObject*) { Events.push_back("repeat"); };
    image.OnAnimationEnd = [this](TObject*) { Events.push_back("end"); };
    image.OnAfterFrame = [this](TObject* sender) {
      // The sender is the painter, not the image; the cast to a reference throws if that ever
      // changes.
      auto& painter = dynamic_cast<TGIFPainter&>(*sender);
      Shown.push_back(painter.CurrentFrame());
      if (static_cast<int>(Shown.size()) == StopAfter) painter.Stop();
    };
  }
  int Count(const std::string& name) const {
    return static_cast<int>(std::count(Events.begin(), Events.end(), name));
  }
};

TEST_F(Painter, WaitsFollowDelaysAndSpeed) {
  // Two frames, one pass. A synchronous painter also waits one unit before frame 0; a
  // threaded one shows frame 0 at once.
  struct TCase {
    bool Threaded;
    std::uint16_t Delay;
    // In percent: 200 halves the waits, so a delay of 10 takes 60 ms instead of 120.
    std::int32_t Speed;
    std::int64_t Waited;
  };
  // At speed 100 a delay unit lasts 12 ms. Delay 0 plays as 10 units (120 ms), and 1 and 2 both
  // play as 3 units (36 ms). Delay 2000 stops at 12000 ms when synchronous but runs the full 24000
  // ms when threaded. Only frame 0 is followed by a wait, since the single pass ends with frame 1.
  const TCase cases[] = {
      {false, 0, 100, 12 + 120}, {false, 1, 100, 12 + 36},
      {false, 2, 100, 12 + 36},  {false, 2000, 100, 12 + 12000},
      {false, 10, 200, 6 + 60},  {false, 10, 0, 24000},
      {false, 10, -50, 24000},   {true, 0, 100, 120},
      {true, 1, 100, 36},        {true, 2, 100, 36},
      {true, 2000, 100, 24000},  {true, 10, 200, 60},
      {true, 10, -50, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.Threaded ? "threaded" : "synchronous") << " delay "
                                    << c.Delay << " speed " << c.Speed);
    // Declared before the image, so it is destroyed after it and outlives the image's painter.
    TFakeClock clock;
    SetPainterClock(&clock);
    const auto image = TwoFrames(c.Delay);
    image->PlaybackSpeed = c.Speed;
    image->PaintOptions = static_cast<TGIFPaintOptions>(kAnimate | (c.Threaded ? kThreaded : 0));
    const auto canvas = SolidBitmap(4, 1, kWhite);
    image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1));
    RunUntilDetached(*image);
    EXPECT_EQ(clock.Waited(), c.Waited);
    // Frame 1 has to appear in every case, including the threaded one with a negative speed, which
    // waits for nothing.
    EXPECT_EQ(canvas->Canvas().Pixel(0, 0), kGreen);
  }
}

TEST_F(Painter, TimeLostBeyondAWaitIsHalfMadeUp) {
  // Drawing frame 0 takes 40 ms beyond the painter's own wait: frame 1 waits 20 ms less.
  const auto image = TwoFrames(10);
  image->PaintOptions = static_cast<TGIFPaintOptions>(kAnimate | kThreaded);
  // The sleep after frame 0 is 40 ms the painter did not ask for; half of it, 20 ms, comes off the
  // 120 ms of delay 10. The sleep after frame 1 has no wait left to shorten.
  image->OnAfterFrame = [&](TObject*) { Clock.Sleep(40); };
  const auto canvas = SolidBitmap(4, 1, kWhite);
  image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1));
  RunUntilDetached(*image);
  // Compares Waits() rather than Waited(), because the handler's sleeps would be part of the sum.
  // The painter is threaded, so there is no extra wait before frame 0 in the list.
  EXPECT_EQ(Clock.Waits(), (std::vector<std::int64_t>{120 - 20}));
}

TEST_F(Painter, LoopCountsAndRepeatOptions) {
  struct TCase {
    int LoopCount;  // -1: no loop extension
    TGIFPaintOptions Options;
    int Shown;
    int Repeats;
  };
  const TGIFPaintOptions repeat = kAnimate | kRepeat;
  // Three loops of two frames show 6 frames with 2 repeats between the passes. An endless run is
  // cut at 20 frames: ten passes and 9 repeats, as the stop comes on the last frame of the tenth
  // pass, before another repeat is raised.
  const TCase cases[] = {
      {-1, repeat, 2, 0},
      {1, repeat, 2, 0},
      {3, repeat, 6, 2},
      {3, kAnimate, 2, 0},  // without poRepeat: one pass
      {0, repeat, 2, 0},    // synchronous: count 0 is one pass
      {0, repeat | kThreaded, 20, 9},
      {1, repeat | kRepeatForever, 20, 9},
      {-1, repeat | kRepeatForever | kThreaded, 20, 9},
      {3, repeat | kThreaded, 6, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "loops " << c.LoopCount << " options " << c.Options);
    const auto image = TwoFrames(5, c.LoopCount);
    image->PaintOptions = c.Options;
    TEventLog log;
    // Well above the 6 frames of the longest finite case, so it ends only the endless ones.
    log.StopAfter = 20;
    log.Attach(*image);
    const auto canvas = SolidBitmap(4, 1, kWhite);
    image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1));
    RunUntilDetached(*image);
    EXPECT_EQ(static_cast<int>(log.Shown.size()), c.Shown);
    EXPECT_EQ(log.Count("repeat"), c.Repeats);
    EXPECT_EQ(log.Count("begin"), 1);
    // A painter stopped by a handler raises no end event.
    EXPECT_EQ(log.Count("end"), c.Shown == 20 ? 0 : 1);
  }
}

TEST_F(Painter, AfterFrameHandlerRestartsOrStops) {
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "synchronous");
    const auto image =
        Animation({{0, 0, 4, 1, 0, 5, 1}, {0, 0, 4, 1, 1, 5, 1}, {0, 0, 4, 1, 2, 5, 1}});
    image->PaintOptions = static_cast<TGIFPaintOptions>(kAnimate | (threaded ? kThreaded : 0));
    TEventLog log;
    // Attached for the begin, repeat and end events; the frame handler it installs is replaced
    // just below.
    log.Attach(*image);
    bool restarted = false;
    image->OnAfterFrame = [&](TObject* sender) {
      auto& painter = dynamic_cast<TGIFPainter&>(*sender);
      log.Shown.push_back(painter.CurrentFrame());
      // The flag lets the jump back happen once. Without it the handler would send the painter
      // back at each showing of frame 1 and the run would not end.
      if (painter.CurrentFrame() == 1 && !restarted) {
        restarted = true;
        painter.SetCurrentFrame(0);
      } else if (restarted && painter.CurrentFrame() == 1) {
        painter.Stop();
      }
    };
    const auto canvas = SolidBitmap(4, 1, kWhite);
    image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1));
    RunUntilDetached(*image);
    // Frame 1 jumps back to 0, and its second showing stops the run, so frame 2 never appears.
    // Going back by SetCurrentFrame is not a loop, hence no repeat event.
    EXPECT_EQ(log.Shown, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(log.Count("repeat"), 0);
    EXPECT_EQ(log.Count("end"), 0);
    EXPECT_EQ(canvas->Canvas().Pixel(0, 0), kGreen);
  }
}

TEST_F(Painter, DisposalMethodsCompose) {
  // Frame 0 covers the screen in red; then one pixel each: green restored to the background,
  // blue restored to what was before it, yellow kept.
  const std::vector<TFrameSpec> frames = {
      {0, 0, 4, 1, 0, 5, 1}, {0, 0, 1, 1, 1, 5, 2}, {1, 0, 1, 1, 2, 5, 3}, {2, 0, 1, 1, 3, 5, 1}};
  // Not in the GIF's color table, so a gray pixel can only come from what the canvas held before
  // the animation.
  const TColor gray = RGBColor(128, 128, 128);
  struct TCase {
    const char* Name;
    TGIFPaintOptions Options;
    TColor Background;  // of the restore without transparency
    // One picture for each frame shown, each a list of rows of pixel colors.
    std::vector<TColors> Shown;
  };
  const TCase cases[] = {
      // With poTransparency the background is what the canvas showed at the start.
      {"transparency",
       kAnimate | kTransparency,
       clNone,
       {{{kRed, kRed, kRed, kRed}},
        {{kGreen, kRed, kRed, kRed}},
        {{gray, kBlue, kRed, kRed}},
        {{gray, kRed, kYellow, kRed}}}},
      // Without it the area is filled with the background color (global table index 1).
      {"fill",
       kAnimate,
       kGreen,
       {{{kRed, kRed, kRed, kRed}},
        {{kGreen, kRed, kRed, kRed}},
        {{kGreen, kBlue, kRed, kRed}},
        {{kGreen, kRed, kYellow, kRed}}}},
  };
  for (const bool threaded : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << (threaded ? " threaded" : " synchronous"));
      const auto image = Animation(frames, -1, 1);
      image->PaintOptions = static_cast<TGIFPaintOptions>(c.Options | (threaded ? kThreaded : 0));
      const auto canvas = SolidBitmap(4, 1, gray);
      std::vector<TColors> shown;
      // Copies the canvas inside the handler, before the next frame can be drawn over it.
      image->OnAfterFrame = [&](TObject*) { shown.push_back(Colors(*canvas)); };
      image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1));
      RunUntilDetached(*image);
      EXPECT_EQ(shown, c.Shown);
    }
  }
}

TEST_F(Painter, PlaysASnapshotThatChangesToTheImageLeaveAlone) {
  // The painter takes what it plays when it is made; the screen starts as the canvas shows
  // the rectangle. Changing or deleting the image's frames afterwards changes nothing of it.
  const auto canvas = SolidBitmap(4, 1, kWhite);
  const auto image = Animation({{0, 0, 4, 1, 0, 5, 2}, {1, 0, 2, 1, 1, 7, 3}});
  TImageRenderState& state = ImageRenderState(*image);
  // Taken before the painter is made and, being declared first, released only after the painter is
  // destroyed.
  std::lock_guard lock(image->PainterLock());
  TGIFPainter painter(state, nullptr, kAnimate | kTransparency, Rect(0, 0, 4, 1),
                      canvas->Canvas(), *image, &Clock);
  // The edit must come before the deletion: once frame 0 is gone, the frame at index 1 moves to
  // index 0.
  image->Images().Frames(1).ControlExtension()->SetDisposalMethod(1);
  image->Images().Delete(0);
  const TPlaybackSnapshot& snapshot = painter.Snapshot();
  // The image itself has one frame left by now. This check is fatal because the lines below index
  // both entries.
  ASSERT_EQ(snapshot.Frames.size(), 2u);
  EXPECT_EQ(snapshot.Frames[0].Disposal, 2);
  EXPECT_EQ(snapshot.Frames[1].Disposal, 3);
  EXPECT_EQ(snapshot.Frames[1].Delay, 7);
  EXPECT_EQ(snapshot.Frames[1].Left, 1);
  EXPECT_EQ(snapshot.Frames[0].Pixels.size(), 4u);
  ASSERT_NE(painter.Compositor(), nullptr);
  EXPECT_EQ(painter.Compositor()->Width(), 4);
  // White from the canvas, not red, which is entry 0 of the color table and the GIF's background
  // color.
  EXPECT_EQ(painter.Compositor()->Screen()[0], kWhite);
}

TEST_F(Painter, EndlessWaitIsWokenByStopAndByTheImageGoing) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "image freed" : "stopped");
    TFakeClock clock;
    SetPainterClock(&clock);
    auto image = TwoFrames(10);
    // For a threaded painter speed 0 means staying on the frame until woken, seen as a timeout of
    // -1. A synchronous one waits a finite time instead.
    image->PlaybackSpeed = 0;
    image->PaintOptions = static_cast<TGIFPaintOptions>(kAnimate | kThreaded);
    TEventLog log;
    log.Attach(*image);
    const auto canvas = SolidBitmap(4, 1, kWhite);
    image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1));
    // Frame 0 is shown by a main-thread step, so the queue has to be served until the painter gets
    // to its wait.
    RunUntil([&] { return !clock.Waits().empty(); });
    EXPECT_EQ(clock.Waits(), (std::vector<std::int64_t>{-1}));
    EXPECT_EQ(log.Shown, (std::vector<int>{0}));
    if (destroy) {
      image.reset();
    } else {
      StopActivePainter(*image);
      // Checked without serving the queue: the painter must have left the list by the time
      // StopActivePainter returns.
      EXPECT_TRUE(ImageRenderState(*image).PainterList.empty());
      EXPECT_EQ(ImageRenderState(*image).ActivePainter, nullptr);
    }
    // Being woken must not count as the delay running out, which would show frame 1.
    EXPECT_EQ(log.Shown, (std::vector<int>{0}));
    EXPECT_EQ(log.Count("end"), 0);
  }
}

TEST_F(Painter, NothingIsDrawnOnACanvasThatWentAway) {
  // With disposal 2 the area of frame 0 has to be restored before frame 1 is drawn; with 1 nothing
  // needs restoring. Neither path may touch the freed canvas.
  for (const std::uint8_t disposal : {std::uint8_t{1}, std::uint8_t{2}}) {
    for (const bool threaded : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "disposal " << int{disposal} << (threaded ? " threaded" : ""));
      const auto image = Animation({{0, 0, 4, 1, 0, 5, disposal}, {0, 0, 4, 1, 1, 5, disposal}});
      image->PaintOptions =
          static_cast<TGIFPaintOptions>(kAnimate | 0x0020 | (threaded ? kThreaded : 0));
      auto canvas = SolidBitmap(4, 1, kWhite);
      TEventLog log;
      log.Attach(*image);
      // Frees the canvas right after the first frame. For a synchronous painter this happens while
      // Draw is still running.
      image->OnAfterFrame = [&](TObject*) { canvas.reset(); };
      image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1));
      RunUntilDetached(*image);
      // A run that loses its canvas is broken off and does not count as having reached its end.
      EXPECT_EQ(log.Count("end"), 0);
    }
  }
}

TEST_F(Painter, AnErrorOfAHandlerEndsTheRun) {
  const auto image = TwoFrames(5);
  image->PaintOptions = kAnimate;
  int shown = 0;
  image->OnAfterFrame = [&](TObject*) {
    ++shown;
    throw std::runtime_error("handler failed");
  };
  const auto canvas = SolidBitmap(4, 1, kWhite);
  // Synchronous: the error reaches the caller of Draw, after the painter has detached.
  EXPECT_EQ(MessageOf([&] { image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1)); }), "handler failed");
  EXPECT_EQ(shown, 1);
  // Checked right after Draw threw, with no queue served: the painter is taken off the list and
  // the drawing flag cleared on the error path too.
  EXPECT_TRUE(ImageRenderState(*image).PainterList.empty());
  EXPECT_FALSE(ImageRenderState(*image).DrawingNow);

  // Threaded: it cannot reach the caller; the image's warning handler hears of it.
  std::vector<std::string> warnings;
  image->OnCodecWarning = [&](TObject*, std::uint8_t, const std::string& text) {
    warnings.push_back(text);
  };
  image->PaintOptions = static_cast<TGIFPaintOptions>(kAnimate | kThreaded);
  image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1));
  RunUntilDetached(*image);
  // The counter carries on from the synchronous run: one frame there and one here, so the error
  // ended both runs at frame 0.
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(warnings, (std::vector<std::string>{"handler failed"}));
}

TEST_F(Painter, DrawStartsOnePainterPerTarget) {
  const auto image = TwoFrames(10);
  image->PlaybackSpeed = 0;  // each painter stays on frame 0 until stopped
  image->PaintOptions = static_cast<TGIFPaintOptions>(kAnimate | kThreaded);
  // Two rows give two targets that do not overlap.
  const auto canvas = SolidBitmap(4, 2, kWhite);
  TImageRenderState& state = ImageRenderState(*image);
  image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1));
  TGIFPainter* first = state.ActivePainter;
  ASSERT_NE(first, nullptr);
  image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1));
  EXPECT_EQ(state.ActivePainter, first);
  EXPECT_EQ(state.PainterList.size(), 1u);
  image->Draw(canvas->Canvas(), Rect(0, 1, 4, 2));
  ASSERT_NE(state.ActivePainter, nullptr);
  // Compared by rectangle rather than with first, because a new painter could be given the old
  // one's address.
  EXPECT_EQ(state.ActivePainter->TargetRect(), Rect(0, 1, 4, 2));
  EXPECT_EQ(state.PainterList.size(), 1u);
  RunUntil([&] { return state.ActivePainter->FirstFrameShown(); });
  EXPECT_EQ(canvas->Canvas().Pixel(0, 1), kRed);
}

TEST_F(Painter, DrawWithoutPaintOnTargetCopiesTheSurfaceAfterTheFirstFrame) {
  const auto image = TwoFrames(10);
  image->PlaybackSpeed = 0;
  // Leaves out 0x0040, so the painter draws on the image's cached surface and Draw copies that to
  // the canvas.
  image->PaintOptions = 0x000F;  // threaded, transparency, animation, repeat
  const auto canvas = SolidBitmap(8, 2, kWhite);
  image->Draw(canvas->Canvas(), Rect(0, 0, 8, 2));
  // The far corner of the stretched frame. It is red with no queue served by the test, so Draw
  // returns only after the first frame is there, even with a threaded painter.
  EXPECT_EQ(canvas->Canvas().Pixel(7, 1), kRed);
  TImageRenderState& state = ImageRenderState(*image);
  ASSERT_NE(state.ActivePainter, nullptr);
  EXPECT_EQ(&state.ActivePainter->TargetCanvas()->Bitmap(), CachedBitmap(*image));
  // A repaint copies the surface and starts nothing.
  TGIFPainter* painter = state.ActivePainter;
  image->Draw(canvas->Canvas(), Rect(0, 0, 8, 2));
  EXPECT_EQ(state.ActivePainter, painter);
  // Clearing the image stops the painter and drops the surface.
  image->Clear();
  EXPECT_EQ(state.ActivePainter, nullptr);
  EXPECT_EQ(CachedBitmap(*image), nullptr);
}

TEST_F(Painter, KillThreadedPaintersGivesThemUpWithoutTheQueue) {
  const auto image = TwoFrames(10);
  // Repeats forever, so the painter cannot have left the list by finishing its run.
  image->PaintOptions =
      static_cast<TGIFPaintOptions>(kAnimate | kThreaded | kRepeat | kRepeatForever);
  const auto canvas = SolidBitmap(4, 1, kWhite);
  image->Draw(canvas->Canvas(), Rect(0, 0, 4, 1));
  // The painter now waits for the main thread to show frame 0; nobody serves the queue.
  KillThreadedPainters(*image);
  EXPECT_TRUE(ImageRenderState(*image).PainterList.empty());
  EXPECT_EQ(ImageRenderState(*image).ActivePainter, nullptr);
  // The step the painter was waiting on has to be withdrawn too; this queue is shared with the
  // other tests, and a leftover step would run in one of them.
  EXPECT_EQ(MainThreadQueue().PendingCount(), 0u);
}

TEST(MainThreadQueue, RunsStepsOnTheServingThreadAndPassesErrorsBack) {
  // A queue of its own, so steps of painters cannot add to the counts below.
  TMainThreadQueue queue;
  std::thread::id ranOn;
  std::string error;
  // Each Synchronize blocks the worker until this thread has served its step. The second step
  // throws here, on the serving thread, and the error comes out of Synchronize on the worker.
  std::jthread worker([&] {
    queue.Synchronize([&] { ranOn = std::this_thread::get_id(); });
    try {
      queue.Synchronize([] { throw std::runtime_error("step failed"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  });
  // Adds up the steps served; the one that throws counts as well, and the error does not leave
  // WaitAndProcess.
  int ran = 0;
  while (ran < 2) ran += queue.WaitAndProcess(std::chrono::milliseconds(5));
  // The worker must be finished before error is read, as it writes the string after its second
  // step has been served.
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(error, "step failed");

  // A stop request withdraws a step nobody has taken.
  std::stop_source stop;
  // Starts as true, so the false expected below can only have come from Synchronize.
  bool result = true;
  std::jthread given_up([&] { result = queue.Synchronize([] {}, stop.get_token()); });
  while (queue.PendingCount() == 0) std::this_thread::yield();
  // Requested only once the step is in the queue, so this covers withdrawing a waiting step and
  // not a token that was stopped beforehand.
  stop.request_stop();
  given_up.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(queue.PendingCount(), 0u);
}

}  // namespace

}  // namespace tolvo
