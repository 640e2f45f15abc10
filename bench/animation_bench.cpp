// What playing an animation costs: one pass of the corpus's largest animations through a
// painter (composing every frame onto a screen-sized surface, as the window's preview does),
// with the delays skipped, and the CPU that costs per second of playback at normal speed.
// Beside it, giflib decoding the same file (DGifSlurp), the least any player must spend.
//   cmake --build build/release --target animation_bench && build/release/bench/animation_bench
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "render/draw.h"
#include "render/painter.h"
#include "render/registration.h"

namespace tolvo {

namespace {

const std::string kCorpus = TOLVO_TESTDATA_DIR "/gif/";

// Delays pass at once; the time they stand for is counted.
class TSkippingClock final : public TPainterClock {
 public:
  std::int64_t NowMs() override { return FNow; }
  bool WaitFor(TAutoResetEvent&, std::int64_t ms) override {
    Sleep(ms);
    return false;
  }
  void Sleep(std::int64_t ms) override { FNow += std::max<std::int64_t>(ms, 0); }
  void Yield() override {}

 private:
  std::int64_t FNow = 0;
};

// Playback time of one pass at speed 100, as a threaded painter waits it.
std::int64_t PassMs(TGIFImage& image) {
  std::int64_t total = 0;
  for (int i = 0; i < image.Images().Count(); ++i) {
    const TGIFGraphicControlExtension* control = image.Images().Frames(i).ControlExtension();
    int delay = DefaultFrameDelay;
    if (control != nullptr && control->Delay() != 0)
      delay = std::max<int>(control->Delay(), MinimumFrameDelay);
    total += delay * DelayUnitMs;
  }
  return total;
}

void BM_PlayOnePass(benchmark::State& state, const std::string& file) {
  GIFImageStartup();
  TGIFImage image;
  image.LoadFromFile(kCorpus + file);
  TBitmap surface;
  surface.SetPixelFormat(TPixelFormat::pf24bit);
  surface.SetSize(image.Width(), image.Height());
  TSkippingClock clock;
  SetPainterClock(&clock);
  const TGIFPaintOptions options = PaintOptionBit(TGIFPaintOption::poTransparency) |
                                   PaintOptionBit(TGIFPaintOption::poAnimation);
  const TRect rect = Rect(0, 0, image.Width(), image.Height());
  StartPainter(image, nullptr, surface.Canvas(), options, rect);  // renders every frame once
  for (auto _ : state) StartPainter(image, nullptr, surface.Canvas(), options, rect);
  SetPainterClock(nullptr);
  const double playbackSeconds = static_cast<double>(PassMs(image)) / 1000.0;
  state.counters["frames"] = image.Images().Count();
  state.counters["playback_s"] = playbackSeconds;
  // CPU seconds per pass divided by the seconds that pass lasts on screen.
  state.counters["cpu_per_playback_s"] = benchmark::Counter(
      playbackSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GiflibSlurp(benchmark::State& state, const std::string& file) {
  const std::string path = kCorpus + file;
  for (auto _ : state) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) {
      state.SkipWithError("giflib cannot open the file");
      return;
    }
    benchmark::DoNotOptimize(DGifSlurp(gif));
    DGifCloseFile(gif, &error);
  }
}

BENCHMARK_CAPTURE(BM_PlayOnePass, muybridge, std::string("wuffs-gifplayer-muybridge.gif"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GiflibSlurp, muybridge, std::string("wuffs-gifplayer-muybridge.gif"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayOnePass, large_combine, std::string("img-large-gif-anim-combine.gif"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GiflibSlurp, large_combine, std::string("img-large-gif-anim-combine.gif"))
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace tolvo
