// A threaded painter plays a real animation while the main thread changes the image under
// it: disposal methods and delays, frames deleted and added, the image cleared and loaded
// again, drawing to other rectangles; from a loop beside the painter and from inside each
// of the painter's handlers. Run under ThreadSanitizer (./test.sh), these find any read of a
// live frame from the painter's thread; everywhere they find hangs (each test has a
// deadline far below the test's time limit).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "platform/main_thread_queue.h"
#include "platform/stream.h"
#include "render/draw.h"
#include "render/frame_render.h"
#include "render/painter.h"
#include "render_test_helpers.h"

namespace tolvo {

namespace {

using namespace render_test;

// Time passes as soon as a painter waits for it, so playback runs as fast as the main thread
// serves its steps; a signalled wait still returns at once.
class TRushingClock final : public TPainterClock {
 public:
  std::int64_t NowMs() override { return FNow.load(); }
  bool WaitFor(TAutoResetEvent& event, std::int64_t timeoutMs) override {
    if (timeoutMs > 0) FNow.fetch_add(timeoutMs);
    std::this_thread::yield();
    return event.WaitFor(0);
  }
  void Sleep(std::int64_t ms) override { FNow.fetch_add(ms > 0 ? ms : 0); }
  void Yield() override { std::this_thread::yield(); }

 private:
  std::atomic<std::int64_t> FNow{1000};
};

std::vector<std::uint8_t> CorpusFile(const std::string& name) {
  std::ifstream in(std::filesystem::path(TOLVO_TESTDATA_DIR) / "gif" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr TGIFPaintOptions kThreadedAnimation =
    0x0001 | 0x0002 | 0x0004;  // threaded, transparency, animation
constexpr TGIFPaintOptions kRepeatForever = 0x0008 | 0x0010;
constexpr TGIFPaintOptions kOnTarget = 0x0040;

class PainterRace : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPainterClock(&FClock);
    FBytes = CorpusFile("wuffs-muybridge.gif");
    ASSERT_FALSE(FBytes.empty());
    FImage = LoadGif(FBytes);
    ASSERT_GT(FImage->Images().Count(), 2);
    FCanvas = SolidBitmap(FImage->Width() * 2, FImage->Height() * 2, kWhite);
  }
  void TearDown() override {
    if (FImage) StopAllPainters(*FImage);
    FImage.reset();
    SetPainterClock(nullptr);
    // Painters detached from inside their own handlers end by themselves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      MainThreadQueue().WaitAndProcess(std::chrono::milliseconds(1));
      ReapFinishedPainters();
      if (std::chrono::steady_clock::now() > deadline) break;
      if (MainThreadQueue().PendingCount() == 0) {
        ReapFinishedPainters();
        break;
      }
    }
  }

  TRect RectNumber(int n) const {
    const int w = FImage->Width() != 0 ? FImage->Width() : 1;
    const int h = FImage->Height() != 0 ? FImage->Height() : 1;
    return n % 2 == 0 ? Rect(0, 0, w, h) : Rect(w / 2, h / 2, w / 2 + w, h / 2 + h);
  }

  // One change of the image, the n-th of a rotation through every kind.
  void Change(int n) {
    TGIFImageList& frames = FImage->Images();
    const int count = frames.Count();
    switch (n % 7) {
      case 0:  // a disposal method
        if (count > 0) {
          if (TGIFGraphicControlExtension* control = frames.Frames(n % count).ControlExtension())
            control->SetDisposalMethod(static_cast<std::uint8_t>(n % 4));
        }
        break;
      case 1:  // a delay
        if (count > 0) {
          if (TGIFGraphicControlExtension* control = frames.Frames(n % count).ControlExtension())
            control->SetDelay(static_cast<std::uint16_t>(n % 13));
        }
        break;
      case 2:  // a frame deleted
        if (count > 2) frames.Delete(n % count);
        break;
      case 3:  // a frame added: a copy of the first
        if (count > 0 && count < 40) {
          auto copy = std::make_unique<TGIFSubImage>(FImage.get());
          copy->Assign(&frames.Frames(0));
          FImage->AddFrame(std::move(copy));
        }
        break;
      case 4:  // cleared and loaded again
        FImage->Clear();
        Reload();
        break;
      default:  // drawn to another rectangle (a new painter takes over)
        FImage->Draw(FCanvas->Canvas(), RectNumber(n));
        break;
    }
  }

  void Reload() {
    TBytesStream stream{std::span<const std::uint8_t>(FBytes)};
    FImage->LoadFromStream(stream);
  }

  void Play(TGIFPaintOptions options) {
    FImage->PaintOptions = options;
    FImage->Draw(FCanvas->Canvas(), RectNumber(0));
  }

  static void Serve() { MainThreadQueue().WaitAndProcess(std::chrono::milliseconds(1)); }

  TRushingClock FClock;
  std::vector<std::uint8_t> FBytes;
  std::unique_ptr<TGIFImage> FImage;
  std::unique_ptr<TBitmap> FCanvas;
};

TEST_F(PainterRace, TheMainThreadChangesTheImageWhileItPlays) {
  int shown = 0;
  FImage->OnAfterFrame = [&](TObject*) { ++shown; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const TGIFPaintOptions target : {TGIFPaintOptions{0}, kOnTarget}) {
    Play(kThreadedAnimation | kRepeatForever | target);
    for (int n = 0; n < 300; ++n) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no progress at change " << n;
      Serve();
      Change(n);
      // Changes that stop the painter leave the image still; the next Draw plays again.
      Play(kThreadedAnimation | kRepeatForever | target);
      Serve();
    }
    StopAllPainters(*FImage);
  }
  EXPECT_GT(shown, 100);  // the painters did play
}

TEST_F(PainterRace, HandlersChangeTheImageTheyAreCalledFor) {
  struct THandler {
    const char* Name;
    TNotifyEvent TGIFImage::*Event;
    TGIFPaintOptions Options;
  };
  const THandler handlers[] = {
      {"begin", &TGIFImage::OnAnimationBegin, kThreadedAnimation | kOnTarget},
      {"before frame", &TGIFImage::OnBeforeFrame, kThreadedAnimation | kRepeatForever | kOnTarget},
      {"after frame", &TGIFImage::OnAfterFrame, kThreadedAnimation | kRepeatForever | kOnTarget},
      {"repeat", &TGIFImage::OnAnimationRepeat, kThreadedAnimation | kRepeatForever | kOnTarget},
      {"end", &TGIFImage::OnAnimationEnd, kThreadedAnimation | kOnTarget},
  };
  for (const THandler& handler : handlers) {
    SCOPED_TRACE(handler.Name);
    int calls = 0;
    // A hang shows as no call for a minute; a slow, busy machine only takes longer.
    int callsSeen = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The handler changes the image (clears it, draws it elsewhere, ...) on every call; the
    // loop below starts playing again whenever that stopped the painter.
    (*FImage).*handler.Event = [&](TObject* sender) {
      ASSERT_NE(dynamic_cast<TGIFPainter*>(sender), nullptr);
      Change(calls++);
    };
    int rounds = 0;
    while (calls < 200) {
      if (calls != callsSeen) {
        callsSeen = calls;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "no progress after " << calls << " calls";
      if (FImage->Images().Count() == 0) Reload();
      FImage->PaintOptions = handler.Options;
      FImage->Draw(FCanvas->Canvas(), RectNumber(rounds++));
      for (int k = 0; k < 20; ++k) Serve();
    }
    (*FImage).*handler.Event = nullptr;
    StopAllPainters(*FImage);
  }
}

TEST_F(PainterRace, TheImageGoesWhileItsPainterWaitsForTheMainThread) {
  for (int n = 0; n < 100; ++n) {
    Play(kThreadedAnimation | kRepeatForever | kOnTarget);
    // The painter is waiting for the main thread (its first step) or playing.
    if (n % 2 == 0) Serve();
    FImage.reset();
    FImage = LoadGif(FBytes);
  }
}

}  // namespace

}  // namespace tolvo
