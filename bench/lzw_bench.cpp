// LZW decode and encode throughput (pixels per second), this codec beside giflib in the same
// binary: the frames of the GIF corpus and synthetic frames (photo-like, flat areas, noise).
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/rel --target lzw_bench && build/rel/bench/lzw_bench
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "gif/lzw_decoder.h"
#include "gif/lzw_encoder.h"
#include "gif/rle_encoder.h"
#include "platform/pixel_memory.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Where one image lies in the corpus: file is an index into Corpus::files, and dataOffset points
// at the byte with the LZW minimum code size, where the decoder has to start.
struct Frame {
  std::size_t file = 0;
  std::size_t dataOffset = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
};

// The files in path order with the images found in them. pixels is the sum over all frames;
// largestFrame, also in pixels, lets one buffer serve every frame.
struct Corpus {
  std::vector<Bytes> files;
  std::vector<Frame> frames;
  std::int64_t pixels = 0;
  std::size_t largestFrame = 0;
};

// The images of a well-formed file: size, interlace flag and where the image data starts.
void FindFrames(const Bytes& file, std::size_t index, std::vector<Frame>& frames) {
  // The signature takes 6 bytes and the logical screen descriptor 7; a shorter file has no frames.
  if (file.size() < 13) return;
  std::size_t p = 13;
  // The low three bits n stand for 2^(n+1) colors of three bytes each: a flag byte of 0xF7 has n =
  // 7, so 256 colors and 768 bytes to skip.
  if (file[10] & 0x80) p += 3u * (2u << (file[10] & 7));
  // Steps over blocks of a length byte and that many data bytes, then over the zero length that
  // ends them. Lengths 10, 5, 0 move p by 11 + 6 + 1 = 18. In a file cut short p ends beyond the
  // size, which also ends the outer loop.
  const auto skipSubBlocks = [&] {
    while (p < file.size() && file[p] != 0) p += file[p] + 1u;
    ++p;
  };
  while (p < file.size()) {
    if (file[p] == 0x21) {
      // Skips the extension introducer and the label; the rest of an extension is sub-blocks.
      p += 2;
      skipSubBlocks();
    } else if (file[p] == 0x2C && p + 10 <= file.size()) {
      Frame frame;
      frame.file = index;
      // Sizes are stored low byte first: 0x40, 0x01 is 0x40 + 0x100 = 320.
      frame.width = file[p + 5] | (file[p + 6] << 8);
      frame.height = file[p + 7] | (file[p + 8] << 8);
      frame.interlaced = (file[p + 9] & 0x40) != 0;
      const std::uint8_t flags = file[p + 9];
      p += 10;
      if (flags & 0x80) p += 3u * (2u << (flags & 7));
      // Taken before the step over the code size byte, since the decoder reads that byte itself.
      frame.dataOffset = p;
      ++p;
      skipSubBlocks();
      frames.push_back(frame);
    } else {
      // The trailer, or a byte that starts no known block, ends the scan.
      break;
    }
  }
}

// Reads the corpus on the first call and keeps it. Being a local static, it can already be used
// while the benchmarks are registered, before main runs.
const Corpus& GetCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(TOLVO_TESTDATA_DIR) + "/gif")) {
      if (entry.path().extension() == ".gif") paths.push_back(entry.path());
    }
    // Directory order is unspecified; sorting fixes the file indices, and FileName depends on the
    // same order.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      std::ifstream in(path, std::ios::binary);
      c.files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      FindFrames(c.files.back(), c.files.size() - 1, c.frames);
    }
    for (const Frame& f : c.frames) {
      const auto n = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
      c.pixels += static_cast<std::int64_t>(n);
      // The largest width times height, not the largest side: 300 by 10 counts less than 60 by 60.
      c.largestFrame = std::max(c.largestFrame, n);
    }
    return c;
  }();
  return corpus;
}

// giflib reading from and writing to memory.
struct MemoryReader {
  // pos never exceeds the size, because ReadFromMemory moves it by no more than what is left.
  const Bytes* bytes;
  std::size_t pos;
};

// Hands out what is left when giflib asks for more; at the end that is 0 bytes, which giflib
// treats as a failed read.
int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int count) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(count), r->bytes->size() - r->pos);
  std::memcpy(buffer, r->bytes->data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

// UserData is the output vector that GiflibEncode passed to EGifOpen. Returning count tells giflib
// that all bytes were taken.
int WriteToMemory(GifFileType* gif, const GifByteType* buffer, int count) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), buffer, buffer + count);
  return count;
}

// Decodes a whole file with giflib; returns the pixels of its images.
std::int64_t GiflibSlurp(const Bytes& file) {
  // giflib keeps a pointer to this reader, so it must live until the file is closed below.
  MemoryReader reader{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
  if (gif == nullptr) return 0;
  std::int64_t pixels = 0;
  // A file that giflib cannot read completely counts as 0 pixels; TimedFiles relies on this to
  // leave such files out.
  if (DGifSlurp(gif) == GIF_OK) {
    for (int i = 0; i < gif->ImageCount; ++i) {
      benchmark::DoNotOptimize(gif->SavedImages[i].RasterBits);
      pixels += static_cast<std::int64_t>(gif->SavedImages[i].ImageDesc.Width) *
                gif->SavedImages[i].ImageDesc.Height;
    }
  }
  DGifCloseFile(gif, &error);
  return pixels;
}

// A one-frame file around image data, with a 256-entry global table.
Bytes WrapFrame(const Bytes& data, int width, int height) {
  // Splits a size into the two bytes GIF stores: 1024 becomes 0x00, 0x04.
  const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto hi = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
  const std::uint8_t screen[13] = {'G',       'I',        'F',        '8',  '9', 'a', lo(width),
                                   hi(width), lo(height), hi(height), 0xF7, 0,   0};
  const std::uint8_t descriptor[10] = {0x2C,      0,         0,          0,          0,
                                       lo(width), hi(width), lo(height), hi(height), 0};
  // The zero fill doubles as the color table: its 768 bytes are never written, so all 256 colors
  // are black, which does not matter for timing the decoder. The last byte is for the trailer.
  Bytes file(sizeof screen + 768 + sizeof descriptor + data.size() + 1, 0);
  std::size_t at = 0;
  std::memcpy(file.data(), screen, sizeof screen);
  at += sizeof screen + 768;
  std::memcpy(file.data() + at, descriptor, sizeof descriptor);
  at += sizeof descriptor;
  // The data must start with the code size byte and end with the empty sub-block, as EncodeLzw
  // delivers it, because nothing is added around it here.
  std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  file.back() = 0x3B;
  return file;
}

Bytes GiflibEncode(const Bytes& pixels, int width, int height) {
  Bytes out;
  // The same reserve that TReservedOutput makes for this codec's encoders.
  out.reserve(pixels.size());
  int error = 0;
  GifFileType* gif = EGifOpen(&out, WriteToMemory, &error);
  // All colors are black; the table is there to give the file 8-bit indices.
  GifColorType colors[256] = {};
  ColorMapObject* map = GifMakeMapObject(256, colors);
  EGifPutScreenDesc(gif, width, height, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
  for (int y = 0; y < height; ++y) {
    // One call per row; in a picture 1024 wide, row 2 starts at index 2048.
    EGifPutLine(gif,
                const_cast<GifPixelType*>(pixels.data() + static_cast<std::ptrdiff_t>(y) * width),
                width);
  }
  // Closing writes the last bytes of the file, so out is complete only after this. giflib made its
  // own copy of the map, so ours is freed separately.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// Where our encoders write in the benchmarks: a block reserved for the frame's pixel count,
// as GiflibEncode reserves giflib's output, so that both pay the same for their output
// memory and the figures compare the encoders.
class TReservedOutput : public TStream {
 public:
  // Output up to the reserved size causes no reallocation; beyond it the vector grows as usual.
  explicit TReservedOutput(std::size_t reserve) { FBytes.reserve(reserve); }
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    FBytes.insert(FBytes.end(), bytes, bytes + count);
    return count;
  }
  // Ignores its arguments and reports the end, since Write can only append. An encoder used with
  // this stream must not go back to change bytes it has written.
  std::int64_t Seek(std::int64_t, TSeekOrigin) override {
    return static_cast<std::int64_t>(FBytes.size());
  }
  const Bytes& Written() const { return FBytes; }

 private:
  Bytes FBytes;
};

// The values are also the benchmark arguments: DenseRange(kPhoto, kNoise) runs 0, 1 and 2, so
// kPhoto must stay first and kNoise last.
enum Synthetic { kPhoto, kFlat, kNoise };
constexpr int kSynthWidth = 1024;
constexpr int kSynthHeight = 768;

Bytes SyntheticPixels(int kind) {
  Bytes pixels(static_cast<std::size_t>(kSynthWidth) * kSynthHeight);
  // The fixed seed gives the decoders and encoders the same pixels in each run.
  std::mt19937 rng(17);
  for (int y = 0; y < kSynthHeight; ++y) {
    for (int x = 0; x < kSynthWidth; ++x) {
      int v = 0;
      switch (kind) {
        case kPhoto:  // smooth shading with a little grain, as after palette reduction
          // At x = 64, y = 48 this is 288 / 16 = 18, plus 2 * 40 = 80, plus a grain of 0 to 3, so
          // 98 to 101. Sums above 255 wrap in the cast below.
          v = (x * 3 + y * 2) / 16 + static_cast<int>(rng() % 4) + ((x / 64 + y / 48) % 3) * 40;
          break;
        case kFlat:  // large areas of one color
          // Tiles of 128 by 96 pixels with values below 32; the tile at x = 128, y = 96 gets 7 +
          // 13 = 20.
          v = ((x / 128) * 7 + (y / 96) * 13) % 32;
          break;
        default:
          // The cast below keeps the low 8 bits, so all 256 values occur and the encoder finds
          // hardly any repeats.
          v = static_cast<int>(rng());
          break;
      }
      pixels[static_cast<std::size_t>(y) * kSynthWidth + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(v);
    }
  }
  return pixels;
}

// Encodes one frame without interlacing. The result is bare image data, which DecodeLzwPixels
// reads from position 0 and WrapFrame turns into a file for giflib.
Bytes EncodeLzw(const Bytes& pixels, int width, int height) {
  TMemoryStream out;
  TLZWEncoder().Compress(out, 8, 256, width, height, false, pixels.data());
  return out.Bytes();
}

const char* SyntheticName(int kind) {
  return kind == kPhoto ? "photo" : kind == kFlat ? "flat" : "noise";
}

// --- decoding -------------------------------------------------------------------------

void BM_DecodeCorpus_Tolvo(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  // One buffer for all frames, allocated outside the timed loop.
  Bytes buffer(c.largestFrame);
  for (auto _ : state) {
    for (const Frame& f : c.frames) {
      TBytesStream stream(c.files[f.file]);
      stream.SetPosition(static_cast<std::int64_t>(f.dataOffset));
      const auto n = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
      // Clears just this frame's pixels; the fill is timed as part of the decoding.
      std::fill_n(buffer.begin(), n, std::uint8_t{0});
      DecodeLzwPixels(stream, buffer.data(), f.width, f.height, f.interlaced, {});
    }
    // Makes the compiler treat the decoded pixels as used, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  // One pixel is one byte here, so the reported bytes per second are pixels per second.
  state.SetBytesProcessed(state.iterations() * c.pixels);
}
BENCHMARK(BM_DecodeCorpus_Tolvo)->Unit(benchmark::kMillisecond);

void BM_DecodeCorpus_Giflib(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  std::int64_t pixels = 0;
  for (auto _ : state) {
    // Starts again in each round, so that after the loop it holds the count of one pass, which is
    // then multiplied by the number of rounds.
    pixels = 0;
    for (const Bytes& file : c.files) pixels += GiflibSlurp(file);
  }
  state.SetBytesProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_DecodeCorpus_Giflib)->Unit(benchmark::kMillisecond);

// Whole files through this codec's image loader; BM_DecodeCorpus_Giflib is giflib's
// whole-file DGifSlurp on the same files.
void BM_LoadCorpusFiles_Tolvo(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  std::int64_t pixels = 0;
  int failed = 0;
  for (auto _ : state) {
    pixels = 0;
    failed = 0;
    for (const Bytes& file : c.files) {
      TGIFImage image;
      TBytesStream stream(file);
      try {
        image.LoadFromStream(stream);
      } catch (const std::exception&) {
        // A refused file does not stop the run. The frames its image holds after the error still
        // count as pixels below.
        ++failed;
      }
      for (int i = 0; i < image.Images().Count(); ++i) {
        pixels += static_cast<std::int64_t>(image.Images().Frames(i).Width()) *
                  image.Images().Frames(i).Height();
      }
    }
  }
  state.SetLabel(std::to_string(c.files.size()) + " files, " + std::to_string(failed) + " refused");
  state.SetBytesProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_LoadCorpusFiles_Tolvo)->Unit(benchmark::kMillisecond);

void BM_DecodeSynthetic_Tolvo(benchmark::State& state) {
  // The input is made once with this codec's encoder, before the timing starts.
  const Bytes data =
      EncodeLzw(SyntheticPixels(static_cast<int>(state.range(0))), kSynthWidth, kSynthHeight);
  Bytes buffer(static_cast<std::size_t>(kSynthWidth) * kSynthHeight);
  for (auto _ : state) {
    TBytesStream stream(data);
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    DecodeLzwPixels(stream, buffer.data(), kSynthWidth, kSynthHeight, false, {});
    benchmark::ClobberMemory();
  }
  state.SetLabel(SyntheticName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(state.iterations() * kSynthWidth * kSynthHeight);
}
BENCHMARK(BM_DecodeSynthetic_Tolvo)->DenseRange(kPhoto, kNoise)->Unit(benchmark::kMillisecond);

void BM_DecodeSynthetic_Giflib(benchmark::State& state) {
  // giflib gets the same LZW data as the benchmark above, wrapped as a file because it cannot
  // start at bare image data. Its time therefore includes reading the headers and the color table.
  const Bytes file = WrapFrame(
      EncodeLzw(SyntheticPixels(static_cast<int>(state.range(0))), kSynthWidth, kSynthHeight),
      kSynthWidth, kSynthHeight);
  for (auto _ : state) benchmark::DoNotOptimize(GiflibSlurp(file));
  state.SetLabel(SyntheticName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(state.iterations() * kSynthWidth * kSynthHeight);
}
BENCHMARK(BM_DecodeSynthetic_Giflib)->DenseRange(kPhoto, kNoise)->Unit(benchmark::kMillisecond);

// Each corpus file with enough pixels to time on its own, decoded the way a load does it:
// a fresh buffer per frame, filled with the fill value and then decoded. Beside giflib's
// DGifSlurp of the same file (its own fresh buffer per frame). bench/pair_ratios.py prints
// the per-file ratios.
constexpr std::int64_t kTimedFilePixels = 10000;

// Indices into Corpus::files of the files worth timing singly; the arguments of the per-file
// benchmarks are positions in this list.
const std::vector<std::size_t>& TimedFiles() {
  static const std::vector<std::size_t> files = [] {
    std::vector<std::size_t> out;
    const Corpus& c = GetCorpus();
    std::vector<std::int64_t> pixels(c.files.size(), 0);
    for (const Frame& f : c.frames) {
      pixels[f.file] += static_cast<std::int64_t>(f.width) * f.height;
    }
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      // A single 100 by 100 frame is just enough. giflib must also count the same pixels as
      // FindFrames, so that both per-file benchmarks are measured on equal work.
      if (pixels[i] >= kTimedFilePixels && GiflibSlurp(c.files[i]) == pixels[i]) out.push_back(i);
    }
    return out;
  }();
  return files;
}

// Lists the folder with the same filter and order as GetCorpus, so that an index means the same
// file in both; change the two together.
std::string FileName(std::size_t file) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(TOLVO_TESTDATA_DIR) + "/gif")) {
      if (entry.path().extension() == ".gif") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) out.push_back(path.stem().string());
    return out;
  }();
  return names[file];
}

void BM_DecodeFile_Tolvo(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  const std::size_t file = TimedFiles()[static_cast<std::size_t>(state.range(0))];
  std::int64_t pixels = 0;
  for (auto _ : state) {
    pixels = 0;
    for (const Frame& f : c.frames) {
      // The frames of all files stand in one list, so those of other files are passed over.
      if (f.file != file) continue;
      const auto n = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
      // Allocated without a fill because the next line does it; both are inside the timed loop, as
      // giflib allocates its buffers there too.
      auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(n);
      std::fill_n(buffer.get(), n, std::uint8_t{0});
      TBytesStream stream(c.files[f.file]);
      stream.SetPosition(static_cast<std::int64_t>(f.dataOffset));
      DecodeLzwPixels(stream, buffer.get(), f.width, f.height, f.interlaced, {});
      benchmark::DoNotOptimize(buffer.get());
      pixels += static_cast<std::int64_t>(n);
    }
  }
  state.SetLabel(FileName(file));
  state.SetBytesProcessed(state.iterations() * pixels);
}

void BM_DecodeFile_Giflib(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  const std::size_t file = TimedFiles()[static_cast<std::size_t>(state.range(0))];
  std::int64_t pixels = 0;
  for (auto _ : state) pixels = GiflibSlurp(c.files[file]);
  state.SetLabel(FileName(file));
  state.SetBytesProcessed(state.iterations() * pixels);
}

// The range is worked out during static initialization, so the corpus is read and checked with
// giflib before main starts.
BENCHMARK(BM_DecodeFile_Tolvo)
    ->DenseRange(0, static_cast<int>(TimedFiles().size()) - 1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeFile_Giflib)
    ->DenseRange(0, static_cast<int>(TimedFiles().size()) - 1)
    ->Unit(benchmark::kMicrosecond);

// --- encoding -------------------------------------------------------------------------

void BM_EncodeSynthetic_TolvoLZW(benchmark::State& state) {
  const Bytes pixels = SyntheticPixels(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    // A new output and a new encoder per round, so their setup is part of the time.
    TReservedOutput out(pixels.size());
    TLZWEncoder().Compress(out, 8, 256, kSynthWidth, kSynthHeight, false, pixels.data());
    size = out.Written().size();
    benchmark::DoNotOptimize(out.Written().data());
  }
  // The label shows the encoded size beside the speed, because a faster encoder may simply
  // compress less.
  state.SetLabel(std::string(SyntheticName(static_cast<int>(state.range(0)))) + " " +
                 std::to_string(size) + " bytes");
  state.SetBytesProcessed(state.iterations() * kSynthWidth * kSynthHeight);
}
BENCHMARK(BM_EncodeSynthetic_TolvoLZW)->DenseRange(kPhoto, kNoise)->Unit(benchmark::kMillisecond);

void BM_EncodeSynthetic_TolvoRLE(benchmark::State& state) {
  const Bytes pixels = SyntheticPixels(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    TReservedOutput out(pixels.size());
    // Takes the same arguments as the LZW encoder, so the two results differ by the encoder alone.
    TRLEEncoder().Compress(out, 8, 256, kSynthWidth, kSynthHeight, false, pixels.data());
    size = out.Written().size();
    benchmark::DoNotOptimize(out.Written().data());
  }
  state.SetLabel(std::string(SyntheticName(static_cast<int>(state.range(0)))) + " " +
                 std::to_string(size) + " bytes");
  state.SetBytesProcessed(state.iterations() * kSynthWidth * kSynthHeight);
}
BENCHMARK(BM_EncodeSynthetic_TolvoRLE)->DenseRange(kPhoto, kNoise)->Unit(benchmark::kMillisecond);

void BM_EncodeSynthetic_Giflib(benchmark::State& state) {
  const Bytes pixels = SyntheticPixels(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    const Bytes out = GiflibEncode(pixels, kSynthWidth, kSynthHeight);
    // This is the size of a whole file: besides the image data it has a 13-byte header, 768 bytes
    // of colors, a 10-byte descriptor and the trailer, 792 bytes that the sizes of the two
    // benchmarks above do not include.
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::string(SyntheticName(static_cast<int>(state.range(0)))) + " " +
                 std::to_string(size) + " bytes");
  state.SetBytesProcessed(state.iterations() * kSynthWidth * kSynthHeight);
}
BENCHMARK(BM_EncodeSynthetic_Giflib)->DenseRange(kPhoto, kNoise)->Unit(benchmark::kMillisecond);

// The corpus frames' pixels, decoded once, encoded as 8-bit frames.
struct DecodedFrame {
  // One index per pixel, width times height of them, row after row without padding.
  Bytes pixels;
  int width, height;
};

const std::vector<DecodedFrame>& CorpusPixels() {
  static const std::vector<DecodedFrame> frames = [] {
    std::vector<DecodedFrame> out;
    const Corpus& c = GetCorpus();
    for (const Frame& f : c.frames) {
      // A frame without pixels gives the encoders nothing to do.
      if (f.width == 0 || f.height == 0) continue;
      // The pixels start as zeros, so places that the frame's data does not reach have a defined
      // value.
      DecodedFrame d{Bytes(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height)),
                     f.width, f.height};
      TBytesStream stream(c.files[f.file]);
      stream.SetPosition(static_cast<std::int64_t>(f.dataOffset));
      DecodeLzwPixels(stream, d.pixels.data(), f.width, f.height, f.interlaced, {});
      out.push_back(std::move(d));
    }
    return out;
  }();
  return frames;
}

// The pixels of one pass over the frames, the common measure for the three corpus encoding
// benchmarks.
std::int64_t CorpusPixelCount() {
  std::int64_t n = 0;
  for (const DecodedFrame& f : CorpusPixels()) n += static_cast<std::int64_t>(f.pixels.size());
  return n;
}

void BM_EncodeCorpus_TolvoLZW(benchmark::State& state) {
  for (auto _ : state) {
    for (const DecodedFrame& f : CorpusPixels()) {
      TReservedOutput out(f.pixels.size());
      // Frames that were stored interlaced are encoded without interlacing here, as in the giflib
      // benchmark.
      TLZWEncoder().Compress(out, 8, 256, f.width, f.height, false, f.pixels.data());
      benchmark::DoNotOptimize(out.Written().data());
    }
  }
  state.SetBytesProcessed(state.iterations() * CorpusPixelCount());
}
BENCHMARK(BM_EncodeCorpus_TolvoLZW)->Unit(benchmark::kMillisecond);

// The same frames through the object model, as a program writes a GIF: an image with a
// 256-color global table and one frame that takes the indices' block without a copy
// (AdoptPixels; the block stays shared with its holder here, as a program's own picture
// would), SaveToStream.
void BM_EncodeCorpus_TolvoImage(benchmark::State& state) {
  // Built in the order of CorpusPixels, so block i belongs to frame i in the loop below.
  static const std::vector<TSharedPixels> blocks = [] {
    std::vector<TSharedPixels> out;
    for (const DecodedFrame& f : CorpusPixels())
      out.emplace_back(TPixelBuffer::CopyOf(f.pixels));
    return out;
  }();
  for (auto _ : state) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const DecodedFrame& f = CorpusPixels()[i];
      TGIFImage image;
      // Fills the table with 256 different colors, so that each possible index has an entry.
      for (int c = 0; c < 256; ++c) image.GlobalColorTable().AppendColor(static_cast<TColor>(c));
      auto frame = std::make_unique<TGIFSubImage>(&image);
      frame->SetFrameBounds(0, 0, static_cast<std::uint16_t>(f.width),
                            static_cast<std::uint16_t>(f.height));
      // The block holds exactly the width times height bytes of the bounds set just before.
      frame->AdoptPixels(blocks[i]);
      image.AddFrame(std::move(frame));
      TReservedOutput out(f.pixels.size());
      image.SaveToStream(out);
      benchmark::DoNotOptimize(out.Written().data());
    }
  }
  state.SetBytesProcessed(state.iterations() * CorpusPixelCount());
}
BENCHMARK(BM_EncodeCorpus_TolvoImage)->Unit(benchmark::kMillisecond);

void BM_EncodeCorpus_Giflib(benchmark::State& state) {
  for (auto _ : state) {
    for (const DecodedFrame& f : CorpusPixels()) {
      // Each call builds a complete file, with color map, headers and trailer, which makes it the
      // counterpart of the object model's SaveToStream above rather than of the bare encoder.
      const Bytes out = GiflibEncode(f.pixels, f.width, f.height);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * CorpusPixelCount());
}
BENCHMARK(BM_EncodeCorpus_Giflib)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace tolvo
