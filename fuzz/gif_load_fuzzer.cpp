// Loads arbitrary bytes as a GIF file; what loads is saved again and the saved bytes loaded
// once more. Only the codec's exception family may come out of either; frames are capped so
// that a few bytes cannot claim much memory.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

void LimitMemory(TGIFImage& image) {
  image.MaxFramePixels = std::int64_t{1} << 16;
  image.MaxImagePixels = std::int64_t{1} << 18;
}

}  // namespace

int FuzzTestOneInput(const std::uint8_t* data, std::size_t size) {
  TGIFImage image;
  LimitMemory(image);
  image.OnCodecWarning = [](TObject*, std::uint8_t, const std::string&) {};
  TBytesStream input(std::span<const std::uint8_t>(data, size));
  try {
    image.LoadFromStream(input);
  } catch (const Exception&) {
    return 0;
  }
  TMemoryStream saved;
  try {
    image.SaveToStream(saved);
  } catch (const Exception&) {
    return 0;
  }
  TGIFImage again;
  LimitMemory(again);
  saved.SetPosition(0);
  try {
    again.LoadFromStream(saved);
  } catch (const Exception&) {
  }
  return 0;
}

}  // namespace tolvo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tolvo::FuzzTestOneInput(data, size);
}
