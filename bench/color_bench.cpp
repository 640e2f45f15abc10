// Octree palette building and the whole reduction of photo-like pictures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include "color/octree.h"
#include "color/reduce.h"
#include "platform/bitmap.h"

namespace {

// Smooth color waves with a little noise: hundreds of thousands of distinct colors, few
// equal neighbours, as in a photo.
std::unique_ptr<TBitmap> PhotoLike(int size) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  bitmap->SetSize(size, size);
  std::uint32_t state = 12345;
  const double scale = 512.0 / size;
  for (int y = 0; y < size; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < size; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>((state >> 24) % 13) - 6;
      const double u = x * scale;
      const double v = y * scale;
      const double red =
          128 + 90 * std::sin(u / 61.0) * std::cos(v / 83.0) + 30 * std::sin((u + v) / 17.0);
      const double green = 120 + 100 * std::sin((u - v) / 97.0) + 20 * std::cos(v / 11.0);
      const double blue = 110 + 80 * std::cos(u / 45.0 + v / 70.0) + 40 * std::sin(u * v / 9000.0);
      auto channel = [&](double value) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value) + noise, 0, 255));
      };
      row[3 * x] = channel(blue);
      row[3 * x + 1] = channel(green);
      row[3 * x + 2] = channel(red);
    }
  }
  return bitmap;
}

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

BENCHMARK(BM_OctreePalette)->Arg(512)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceOctreeSystem)->Arg(512)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceWebFloydSteinberg)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace
