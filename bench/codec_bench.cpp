// The façade's decode against the object model's load of the same bytes in memory, for
// every corpus file the model reads: BM_FacadeDecode/N and BM_ModelLoad/N read file N (its
// name is the label). BM_FacadeDecodeCompose/N also composes every frame into RGBA.
//   cmake --build build/release --target codec_bench
//   bench/pair_ratios.py build/release/bench/codec_bench --pair FacadeDecode=ModelLoad
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif/codec.h"
#include "gif/gif_image.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

struct TCorpusFile {
  std::string Name;
  std::vector<std::uint8_t> Bytes;
};

// The corpus's GIFs that load without an error, in name order.
const std::vector<TCorpusFile>& Corpus() {
  static const std::vector<TCorpusFile> files = [] {
    std::vector<TCorpusFile> found;
    for (const auto& entry : std::filesystem::directory_iterator(TOLVO_TESTDATA_DIR "/gif")) {
      if (entry.path().extension() != ".gif") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      TCorpusFile file{entry.path().filename().string(),
                       {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
      try {
        (void)DecodeGif(file.Bytes);
      } catch (const GifError&) {
        continue;
      }
      found.push_back(std::move(file));
    }
    std::sort(found.begin(), found.end(),
              [](const TCorpusFile& a, const TCorpusFile& b) { return a.Name < b.Name; });
    return found;
  }();
  return files;
}

const TCorpusFile& FileOf(benchmark::State& state) {
  const TCorpusFile& file = Corpus()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(file.Name);
  return file;
}

void BM_ModelLoad(benchmark::State& state) {
  const TCorpusFile& file = FileOf(state);
  for (auto _ : state) {
    TGIFImage image;
    TBytesStream stream(file.Bytes);
    image.LoadFromStream(stream);
    benchmark::DoNotOptimize(image.Images().Count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.Bytes.size()));
}

void BM_FacadeDecode(benchmark::State& state) {
  const TCorpusFile& file = FileOf(state);
  for (auto _ : state) {
    const GifAnimation animation = DecodeGif(file.Bytes);
    benchmark::DoNotOptimize(animation.Frames.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.Bytes.size()));
}

void BM_FacadeDecodeCompose(benchmark::State& state) {
  const TCorpusFile& file = FileOf(state);
  for (auto _ : state) {
    const std::vector<RgbaPicture> pictures = ComposeGif(DecodeGif(file.Bytes));
    benchmark::DoNotOptimize(pictures.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.Bytes.size()));
}

const int kLast = static_cast<int>(Corpus().size()) - 1;

}  // namespace

BENCHMARK(BM_ModelLoad)->DenseRange(0, kLast);
BENCHMARK(BM_FacadeDecode)->DenseRange(0, kLast);
BENCHMARK(BM_FacadeDecodeCompose)->DenseRange(0, kLast);

}  // namespace tolvo
