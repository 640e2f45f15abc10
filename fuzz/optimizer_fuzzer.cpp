// Loads arbitrary bytes as a GIF file and runs the whole-image optimizer with every step: what
// each screen of the animation shows, and for how long, must be the same before and after, in
// the model, and in the files written before and after. A damaged file's model may hold an
// empty frame with a control extension, which it writes without an image, so that a reader
// gives it to the next frame: such a model shows other things than its file, and only the
// model is compared. A model whose pixels hold values beyond the end of their table saves
// only while some table of the image is large enough to give them a code; optimizing gives
// them black entries, so its file must save, and show what the model showed before.
// A difference aborts with the first one found.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "fuzz/optimizer_fuzz_support.h"
#include "tests/gif/reference_compositor.h"

namespace tolvo {

namespace {

using fuzz_support::LimitMemory;
using fuzz_support::ShownByFile;

constexpr TGIFOptimizeSet kAllSteps = 0x1F;

void ExpectSame(const std::vector<reference::Shown>& before,
                const std::vector<reference::Shown>& after, const char* where) {
  const std::string difference = reference::Difference(before, after);
  if (difference.empty()) return;
  std::fprintf(stderr, "optimizing changed what is shown (%s): %s\n", where, difference.c_str());
  std::abort();
}

std::vector<std::uint8_t> Saved(TGIFImage& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return stream.TakeBytes();
}

// Whether the model's file would show other things than the model, see above.
bool FileDiffersFromModel(TGIFImage& image) {
  for (int i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = image.Images().Frames(i);
    if (frame.IsEmpty() && frame.ControlExtension() != nullptr) return true;
  }
  return false;
}

bool HasPixelsOutsideTable(TGIFImage& image) {
  for (int i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = image.Images().Frames(i);
    if (frame.IsEmpty()) continue;
    const int entries = frame.EffectiveColorMap().EntryCount();
    const std::uint8_t* pixels = frame.PixelData();
    for (std::int32_t k = 0; k < frame.PixelDataSize(); ++k)
      if (pixels[k] >= entries) return true;
  }
  return false;
}

}  // namespace

int FuzzTestOneInput(const std::uint8_t* data, std::size_t size) {
  TGIFImage image;
  LimitMemory(image);
  TBytesStream input(std::span<const std::uint8_t>(data, size));
  try {
    image.LoadFromStream(input);
  } catch (const Exception&) {
    return 0;
  }
  // The reference keeps one screen per frame; keep that small.
  const std::int64_t screens = image.Images().Count();
  if (std::int64_t{image.GetWidth()} * image.GetHeight() * (screens + 1) > (std::int64_t{1} << 22))
    return 0;
  const std::vector<reference::Shown> before = reference::ComposeModel(image);
  const bool fileDiffers = FileDiffersFromModel(image);
  const bool outsideTable = HasPixelsOutsideTable(image);
  std::vector<std::uint8_t> bytesBefore;
  try {
    if (!fileDiffers && !outsideTable) bytesBefore = Saved(image);
  } catch (const Exception&) {
  }
  try {
    image.OptimizeImage(kAllSteps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
  } catch (const Exception&) {
    return 0;
  }
  ExpectSame(before, reference::ComposeModel(image), "in the model");
  if (fileDiffers || (bytesBefore.empty() && !outsideTable)) return 0;
  std::vector<std::uint8_t> bytes;
  try {
    bytes = Saved(image);
  } catch (const Exception& error) {
    std::fprintf(stderr, "the optimized image cannot be saved: %s\n", error.what());
    std::abort();
  }
  if (bytesBefore.empty()) {
    ExpectSame(before, ShownByFile(bytes, "after"), "in the model before and the file after");
    return 0;
  }
  ExpectSame(ShownByFile(bytesBefore, "before"), ShownByFile(bytes, "after"),
             "in the files written before and after");
  return 0;
}

}  // namespace tolvo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tolvo::FuzzTestOneInput(data, size);
}
