// Loads arbitrary bytes as a GIF file and runs what tolvo-gif optimize runs: the whole-image
// optimizer, then the size steps (one shared global table, the global table preferred,
// frames that change nothing merged, the shortest way to write unchanged pixels, the
// shortest data of every frame), with the file's own bytes as the source's data. The file
// written must load, and show what the model's file showed before: every screen and its
// time. Models whose file would show other things than they do (a control extension
// without an image, pixels past their table) are only run, for the sanitizers.
// A difference aborts with the first one found.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "gif/size_optimizer.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "fuzz/optimizer_fuzz_support.h"
#include "tests/gif/reference_compositor.h"

namespace tolvo {

namespace {

using fuzz_support::LimitMemory;
using fuzz_support::ShownByFile;

constexpr TGIFOptimizeSet kAllSteps = 0x1F;

bool ShowsLikeItsFile(TGIFImage& image) {
  for (int i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = image.Images().Frames(i);
    if (frame.IsEmpty()) {
      if (frame.ControlExtension() != nullptr) return false;
      continue;
    }
    const int entries = frame.EffectiveColorMap().EntryCount();
    const std::uint8_t* pixels = frame.PixelData();
    for (std::int32_t k = 0; k < frame.PixelDataSize(); ++k)
      if (pixels[k] >= entries) return false;
  }
  return true;
}

}  // namespace

int FuzzTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  TGIFImage image;
  LimitMemory(image);
  TBytesStream stream(input);
  try {
    image.LoadFromStream(stream);
  } catch (const Exception&) {
    return 0;
  }
  const std::int64_t screens = image.Images().Count();
  if (screens == 0 ||
      std::int64_t{image.GetWidth()} * image.GetHeight() * (screens + 1) > (std::int64_t{1} << 22))
    return 0;
  const bool compare = ShowsLikeItsFile(image);
  std::vector<std::uint8_t> before;
  if (compare) {
    try {
      TMemoryStream saved;
      image.SaveToStream(saved);
      before = saved.TakeBytes();
    } catch (const Exception&) {
    }
  }
  TMemoryStream optimized;
  try {
    const TOriginalFrameData original(input, image);
    image.OptimizeImage(kAllSteps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
    if (original.FirstFrameTransparent()) KeepFirstFrameTransparency(image);
    ShareOneGlobalTable(image, &original);
    PreferGlobalTable(image, &original);
    MergeUnchangedFrames(image);
    ChooseTransparentPixels(image, &original);
    SaveSmallest(image, optimized, &original);
  } catch (const Exception&) {
    return 0;
  }
  if (before.empty()) return 0;
  const std::vector<reference::Shown> after = ShownByFile(optimized.TakeBytes(), "after");
  const std::string difference = reference::Difference(ShownByFile(before, "before"), after);
  if (!difference.empty()) {
    std::fprintf(stderr, "optimizing changed what is shown: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace tolvo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tolvo::FuzzTestOneInput(data, size);
}
