// Bitmap file I/O and format changes on large pictures: BMP load and save from memory, the
// DIB writer's store into a bitmap, and the pixel format conversions the codec uses most.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "color/dib.h"
#include "platform/bitmap.h"
#include "platform/palettes.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

// A picture of the given format whose bytes vary from pixel to pixel (a fixed LCG), so no
// copy can be shortcut by equal rows.
std::unique_ptr<TBitmap> MakePicture(TPixelFormat format, int size) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(size, size);
  std::uint32_t state = 2463534242u;
  const int bytes = bitmap->RowBytes();
  for (int y = 0; y < size; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int i = 0; i < bytes; ++i) {
      state = state * 1664525u + 1013904223u;
      row[i] = static_cast<std::uint8_t>(state >> 24);
    }
  }
  return bitmap;
}

TBitmap& Picture(TPixelFormat format, int size) {
  static std::map<std::pair<TPixelFormat, int>, std::unique_ptr<TBitmap>> pictures;
  auto& picture = pictures[{format, size}];
  if (!picture) picture = MakePicture(format, size);
  return *picture;
}

TPixelFormat FormatOf(std::int64_t bits) {
  switch (bits) {
    case 1:
      return TPixelFormat::pf1bit;
    case 4:
      return TPixelFormat::pf4bit;
    case 8:
      return TPixelFormat::pf8bit;
    case 32:
      return TPixelFormat::pf32bit;
    default:
      return TPixelFormat::pf24bit;
  }
}

std::int64_t PixelBytes(const TBitmap& bitmap) {
  return std::int64_t{bitmap.RowBytes()} * bitmap.GetHeight();
}

// Arguments: bits per pixel, width and height.
void BM_LoadBmp(benchmark::State& state) {
  TBitmap& source = Picture(FormatOf(state.range(0)), static_cast<int>(state.range(1)));
  TMemoryStream file;
  source.SaveToStream(file);
  TBitmap target;
  for (auto _ : state) {
    TBytesStream stream(file.Bytes());
    target.LoadFromStream(stream);
    benchmark::DoNotOptimize(target.ScanLine(0));
  }
  state.SetBytesProcessed(state.iterations() * file.Size());
}

void BM_SaveBmp(benchmark::State& state) {
  TBitmap& source = Picture(FormatOf(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    TMemoryStream file;
    source.SaveToStream(file);
    benchmark::DoNotOptimize(file.Memory());
  }
  state.SetBytesProcessed(state.iterations() * PixelBytes(source));
}

// A writer stores only once, so every round fills its rows again (a memset per row, a small
// part of the store).
void BM_DIBWriterStore(benchmark::State& state) {
  const TPixelFormat format = FormatOf(state.range(0));
  const int size = static_cast<int>(state.range(1));
  const HPALETTE palette = format == TPixelFormat::pf8bit ? CreateHalftonePalette() : nullptr;
  TBitmap target;
  const std::size_t filled =
      static_cast<std::size_t>(size) * (format == TPixelFormat::pf8bit ? 1 : 3);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    TDIBWriter writer(target, format, size, size, palette);
    for (int y = 0; y < size; ++y) {
      std::uint8_t* row = writer.GetRow(y);
      std::memset(row, y & 0xFF, filled);
    }
    bytes = writer.PixelBlockSize();
    writer.Close();
    benchmark::DoNotOptimize(target.ScanLine(0));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// Arguments: source bits, target bits, width and height.
void BM_SetPixelFormat(benchmark::State& state) {
  TBitmap& source = Picture(FormatOf(state.range(0)), static_cast<int>(state.range(2)));
  const TPixelFormat targetFormat = FormatOf(state.range(1));
  TBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(&source);
    state.ResumeTiming();
    work.SetPixelFormat(targetFormat);
    benchmark::DoNotOptimize(work.ScanLine(0));
  }
  state.SetBytesProcessed(state.iterations() * PixelBytes(source));
}

BENCHMARK(BM_LoadBmp)
    ->ArgsProduct({{24, 8}, {2048, 4096}})
    ->ArgNames({"bits", "size"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBmp)
    ->ArgsProduct({{24, 8}, {2048, 4096}})
    ->ArgNames({"bits", "size"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DIBWriterStore)
    ->ArgsProduct({{24, 8}, {2048, 4096}})
    ->ArgNames({"bits", "size"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPixelFormat)
    ->Args({32, 24, 2048})
    ->Args({32, 24, 4096})
    ->Args({8, 24, 2048})
    ->Args({4, 8, 2048})
    ->Args({1, 8, 2048})
    ->ArgNames({"from", "to", "size"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace tolvo
