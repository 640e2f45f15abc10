// A BMP or icon file becomes a GIF frame, the color tables are optimized and the image is
// written, as a GIF save does. The last two bytes pick the reduction method and the dither
// kind (any value, also the ones that are not methods or kinds) and the transparency.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

// Keeps reductions small enough for the fuzzer's time limit.
constexpr std::int64_t kMaxPixels = 1 << 16;

}  // namespace

int FuzzTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t methodByte = data[size - 2];
  const std::uint8_t optionByte = data[size - 1];
  const std::vector<std::uint8_t> file(data, data + size - 2);
  try {
    TGIFImage image;
    image.ReductionMethod = static_cast<TReductionMethod>(methodByte & 0x0F);
    image.DitherKind = static_cast<TDitherKind>(methodByte >> 4);
    image.ReductionBitCount = optionByte & 0x0F;
    TMemoryStream stream(file);
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') {
      TBitmap bitmap;
      bitmap.LoadFromStream(stream);
      if (std::int64_t{bitmap.Width()} * bitmap.Height() > kMaxPixels) return 0;
      if ((optionByte & 0x10) != 0) {
        bitmap.SetTransparent(true);
        if ((optionByte & 0x20) != 0) bitmap.SetTransparentColor(RGBColor(data[0], data[1], 0));
      }
      image.Assign(&bitmap);
    } else {
      TIcon icon;
      icon.LoadFromStream(stream);
      image.Assign(&icon);
    }
    image.OptimizeColorTables();
    TMemoryStream out;
    image.SaveToStream(out);
  } catch (const Exception&) {
    // Refused input, the codec's and the platform's documented errors.
  }
  return 0;
}

}  // namespace tolvo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tolvo::FuzzTestOneInput(data, size);
}
