// The LZW codecs against their oracles. The first bytes choose a frame size, interlacing, a
// code size and a mode:
// - decode: the rest is image data, decoded by the decoder and by the reference decoder
//   written step by step from the algorithm; pixels, stream position, warnings and error
//   must agree;
// - encode: the rest are pixels, written by both encoders and decoded again; the pixels
//   must come back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../tests/gif/lzw_test_util.h"
#include "gif/lzw_decoder.h"
#include "gif/lzw_encoder.h"
#include "gif/rle_encoder.h"

namespace tolvo {

namespace {

using lzw_test::Bytes;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

void Decode(const Bytes& data, int width, int height, bool interlaced) {
  const auto fast = lzw_test::RunDecode<TBytesStream>(
      data, 0, width, height, 0x5A, [&](TStream& s, std::uint8_t* p, std::vector<std::string>& w) {
        DecodeLzwPixels(s, p, width, height, interlaced,
                        [&](std::string_view m) { w.emplace_back(m); });
      });
  const auto reference = lzw_test::RunDecode<TBytesStream>(
      data, 0, width, height, 0x5A, [&](TStream& s, std::uint8_t* p, std::vector<std::string>& w) {
        lzw_test::ReferenceDecoder(s, w).Decode(p, width, height, interlaced);
      });
  Check(fast == reference, "decoder and reference decoder");
}

void RoundTrip(const Bytes& pixels, int width, int height, bool interlaced, int depth) {
  for (int kind = 0; kind < 2; ++kind) {
    TMemoryStream out;
    if (kind == 0) {
      TLZWEncoder().Compress(out, depth, 1 << depth, width, height, interlaced, pixels.data());
    } else {
      TRLEEncoder().Compress(out, depth, 1 << depth, width, height, interlaced, pixels.data());
    }
    Bytes decoded(pixels.size(), 0);
    TBytesStream in(out.Bytes());
    DecodeLzwPixels(in, decoded.data(), width, height, interlaced, {});
    Check(decoded == pixels, kind == 0 ? "LZW round trip" : "run-length round trip");
  }
}

}  // namespace

int FuzzTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int width = data[0] % 64;
  const int height = data[1] % 64;
  const bool interlaced = (data[2] & 1) != 0;
  const bool encode = (data[2] & 2) != 0;
  const int depth = 1 + data[3] % 8;
  const Bytes rest(data + 4, data + size);
  if (!encode) {
    Decode(rest, width, height, interlaced);
    return 0;
  }
  if (width == 0 || height == 0) return 0;
  Bytes pixels;
  pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // Runs as well as noise: each input byte gives a value, and with its top bit set a run.
  for (std::size_t i = 0; pixels.size() < pixels.capacity() && !rest.empty(); ++i) {
    const std::uint8_t b = rest[i % rest.size()];
    const std::size_t run = (b & 0x80) != 0 ? 1 + ((b >> 3) & 0xF) * 9u : 1;
    for (std::size_t k = 0; k < run && pixels.size() < pixels.capacity(); ++k) {
      pixels.push_back(static_cast<std::uint8_t>(b % (1 << depth)));
    }
  }
  pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  RoundTrip(pixels, width, height, interlaced, depth);
  return 0;
}

}  // namespace tolvo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tolvo::FuzzTestOneInput(data, size);
}
