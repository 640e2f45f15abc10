// Loads arbitrary bytes as a GIF file and plays it once through a synchronous painter onto a
// screen bitmap, time passing instantly, as `tolvo-gif frames` does: every frame is composed
// over the ones before by its disposal and transparency. Only the codec's exception family
// may come out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "render/draw.h"
#include "render/painter.h"
#include "render/registration.h"

namespace tolvo {

int FuzzInitialize(int*, char***) {
  GIFImageStartup({});
  static TInstantPainterClock clock;
  SetPainterClock(&clock);
  return 0;
}

int FuzzTestOneInput(const std::uint8_t* data, std::size_t size) {
  TGIFImage image;
  image.MaxFramePixels = std::int64_t{1} << 16;
  image.MaxImagePixels = std::int64_t{1} << 18;
  image.OnCodecWarning = [](TObject*, std::uint8_t, const std::string&) {};
  TBytesStream input(std::span<const std::uint8_t>(data, size));
  try {
    image.LoadFromStream(input);
  } catch (const Exception&) {
    return 0;
  }
  if (image.Width() == 0 || image.Height() == 0) return 0;
  if (std::int64_t{image.Width()} * image.Height() * (image.Images().Count() + 1) >
      (std::int64_t{1} << 22))
    return 0;
  try {
    TBitmap screen;
    screen.SetPixelFormat(TPixelFormat::pf24bit);
    screen.SetSize(image.Width(), image.Height());
    screen.Canvas().BrushColor = PainterBackgroundColor(image);
    screen.Canvas().FillRect(Rect(0, 0, image.Width(), image.Height()));
    const TGIFPaintOptions options = PaintOptionBit(TGIFPaintOption::poTransparency) |
                                     PaintOptionBit(TGIFPaintOption::poAnimation);
    StartPainter(image, nullptr, screen.Canvas(), options,
                 Rect(0, 0, image.Width(), image.Height()));
  } catch (const Exception&) {
  }
  return 0;
}

}  // namespace tolvo

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return tolvo::FuzzInitialize(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tolvo::FuzzTestOneInput(data, size);
}
