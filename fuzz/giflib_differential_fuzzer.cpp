// Decodes arbitrary bytes with the model and with giflib. Where giflib reads the file
// without an error, both must see the same frames, rectangles and index pixels, unless one
// of the knowingly different rules of tests/gif/giflib_oracle.h explains it; anything else
// aborts with what differs. Frames are capped so that a few bytes cannot claim much memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "../tests/gif/giflib_oracle.h"

namespace tolvo {

int FuzzTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::int64_t kMaxFramePixels = std::int64_t{1} << 16;
  constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 18;
  const auto comparison = giflib_oracle::CompareWithGiflib(
      std::span<const std::uint8_t>(data, size), kMaxFramePixels, kMaxImagePixels);
  if (comparison.Verdict == giflib_oracle::TGiflibVerdict::gvDiffer) {
    std::fprintf(stderr, "model and giflib differ: %s\n", comparison.Detail.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace tolvo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tolvo::FuzzTestOneInput(data, size);
}
