// Octree palette building and the whole reduction of photo-like pictures, beside giflib's
// median cut (palette and mapping) on the same pictures.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "color/octree.h"
#include "color/reduce.h"
#include "platform/bitmap.h"

namespace tolvo {

namespace {

// Smooth color waves with a little noise: hundreds of thousands of distinct colors, few
// equal neighbours, as in a photo.
std::unique_ptr<TBitmap> PhotoLike(int size) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  bitmap->SetSize(size, size);
  // A fixed seed gives the same picture in each run, so timings can be compared.
  std::uint32_t state = 12345;
  // Maps any size onto 512 units, so larger pictures show the same waves in finer steps: at 2048
  // the scale is 0.25, and pixel 400 lies at u = 100.
  const double scale = 512.0 / size;
  for (int y = 0; y < size; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < size; ++x) {
      state = state * 1664525u + 1013904223u;
      // Gives -6 to 6; a top byte of 255 leaves 8 after the modulo and so a noise of 2. The three
      // channels of a pixel share this value.
      const int noise = static_cast<int>((state >> 24) % 13) - 6;
      const double u = x * scale;
      const double v = y * scale;
      const double red =
          128 + 90 * std::sin(u / 61.0) * std::cos(v / 83.0) + 30 * std::sin((u + v) / 17.0);
      const double green = 120 + 100 * std::sin((u - v) / 97.0) + 20 * std::cos(v / 11.0);
      const double blue = 110 + 80 * std::cos(u / 45.0 + v / 70.0) + 40 * std::sin(u * v / 9000.0);
      auto channel = [&](double value) {
        // Blue can fall to 110 - 80 - 40 = -10 even before the noise; without the clamp it would
        // wrap to a bright 246.
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value) + noise, 0, 255));
      };
      // Rows hold blue, green, red in that order; Planes reads them back the same way.
      row[3 * x] = channel(blue);
      row[3 * x + 1] = channel(green);
      row[3 * x + 2] = channel(red);
    }
  }
  return bitmap;
}

// Builds the picture for a size on first use and keeps it. The benchmarks call this before their
// timed loop, so building is not measured, and they share the picture, so none of them may change
// it.
TBitmap& Picture(int size) {
  static std::map<int, std::unique_ptr<TBitmap>> pictures;
  auto& picture = pictures[size];
  if (!picture) picture = PhotoLike(size);
  return *picture;
}

void BM_OctreePalette(benchmark::State& state) {
  TBitmap& bitmap = Picture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(MakeOctreePaletteForBitmap(bitmap, 256, 8, true));
  }
  // Three bytes per pixel: a 512 picture counts as 786432 bytes per round.
  state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(0) * 3);
}

void BM_ReduceOctreeSystem(benchmark::State& state) {
  TBitmap& bitmap = Picture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReduceBitmap(bitmap, TReductionMethod::rdOctreeSystem,
                                          TDitherKind::dkNearestColor, nullptr, 8));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(0) * 3);
}

void BM_ReduceWebFloydSteinberg(benchmark::State& state) {
  TBitmap& bitmap = Picture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReduceBitmap(bitmap, TReductionMethod::rdWeb216,
                                          TDitherKind::dkFloydSteinberg, nullptr, 8));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(0) * 3);
}

// giflib's median cut takes the picture as three planes of red, green and blue; they are
// made once, and the output buffer per call, as the reduction makes its result per call.
struct TPlanes {
  std::vector<GifByteType> red, green, blue;
};

// Splits the picture's rows into three planes without row padding, once per size. An empty red
// plane marks an entry the map has just created.
const TPlanes& Planes(int size) {
  static std::map<int, TPlanes> planes;
  TPlanes& p = planes[size];
  if (p.red.empty()) {
    TBitmap& bitmap = Picture(size);
    const auto n = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    p.red.resize(n);
    p.green.resize(n);
    p.blue.resize(n);
    for (int y = 0; y < size; ++y) {
      const std::uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < size; ++x) {
        // With size 512, the pixel at x = 5, y = 2 goes to index 1029.
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(size) +
                              static_cast<std::size_t>(x);
        p.blue[i] = row[3 * x];
        p.green[i] = row[3 * x + 1];
        p.red[i] = row[3 * x + 2];
      }
    }
  }
  return p;
}

void BM_GiflibQuantize(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const TPlanes& planes = Planes(size);
  for (auto _ : state) {
    // Left uninitialized, so that no zero fill is timed on top of giflib's own work.
    auto output = std::make_unique_for_overwrite<GifByteType[]>(planes.red.size());
    GifColorType colors[256];
    // Set anew in each round, because giflib writes the number of colors it really used back into
    // it.
    int colorCount = 256;
    // The cached planes serve all rounds, so the casts rely on giflib only reading them.
    GifQuantizeBuffer(static_cast<unsigned>(size), static_cast<unsigned>(size), &colorCount,
                      const_cast<GifByteType*>(planes.red.data()),
                      const_cast<GifByteType*>(planes.green.data()),
                      const_cast<GifByteType*>(planes.blue.data()), output.get(), colors);
    benchmark::DoNotOptimize(output.get());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(0) * 3);
}

// The argument is the side length: from 512 to 2048 the pixel count grows 16 times, from 2048 to
// 4096 four times.
BENCHMARK(BM_OctreePalette)->Arg(512)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceOctreeSystem)->Arg(512)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibQuantize)->Arg(512)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceWebFloydSteinberg)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace tolvo
