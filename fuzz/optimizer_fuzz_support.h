// What the optimizer fuzz targets share: the memory limits of the images they read and the
// screens a written file shows when it is read again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "tests/gif/reference_compositor.h"

namespace tolvo::fuzz_support {

inline void LimitMemory(TGIFImage& image) {
  image.MaxFramePixels = std::int64_t{1} << 16;
  image.MaxImagePixels = std::int64_t{1} << 18;
  image.OnCodecWarning = [](TObject*, std::uint8_t, const std::string&) {};
}

// What the written file shows when it is read again; a file that does not load aborts.
inline std::vector<reference::Shown> ShownByFile(const std::vector<std::uint8_t>& bytes,
                                                 const char* which) {
  TGIFImage image;
  LimitMemory(image);
  TMemoryStream stream(bytes);
  try {
    image.LoadFromStream(stream);
  } catch (const Exception& error) {
    std::fprintf(stderr, "the file written %s does not load: %s\n", which, error.what());
    std::abort();
  }
  return reference::ComposeModel(image);
}

}  // namespace tolvo::fuzz_support
