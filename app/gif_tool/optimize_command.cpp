#include "app/gif_tool/optimize_command.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "app/gif_tool/gif_tool.h"
#include "gif/gif_image.h"
#include "gif/size_optimizer.h"
#include "platform/atomic_file.h"
#include "platform/file_bytes.h"
#include "platform/platform_errors.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

struct TStepName {
  std::string_view Name;
  TGIFOptimizeStep Step;
};

constexpr TStepName kStepNames[] = {
    {"crop", TGIFOptimizeStep::osCropFrames},
    {"merge", TGIFOptimizeStep::osMergeFrames},
    {"cleanup", TGIFOptimizeStep::osCleanup},
    {"colortables", TGIFOptimizeStep::osColorTables},
    {"reducecolors", TGIFOptimizeStep::osReduceColors},
};

constexpr TGIFOptimizeSet kAllSteps = 0x1F;

int ParseLossyLevel(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > kMaxLossyLevel)
    throw EGifToolUsage(FormatMessageText(gif_tool_msg::BadNumber,
                                          {"--lossy", text, "0", std::to_string(kMaxLossyLevel)}));
  return value;
}

}  // namespace

TGIFOptimizeSet ParseOptimizeSteps(const std::string& list) {
  TGIFOptimizeSet steps = 0;
  std::string_view rest = list;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    bool known = false;
    for (const TStepName& step : kStepNames) {
      if (name == step.Name) {
        steps = static_cast<TGIFOptimizeSet>(steps | OptimizeStepBit(step.Step));
        known = true;
      }
    }
    if (!known) throw EGifToolUsage(FormatMessageText(gif_tool_msg::UnknownStep, {name}));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return steps;
}

void RunOptimizeCommand(const std::vector<std::string>& args, std::ostream& out) {
  std::vector<std::string> files;
  TGIFOptimizeSet steps = kAllSteps;
  int lossy = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--steps") {
      if (i + 1 == args.size()) throw EGifToolUsage(std::string(gif_tool_msg::StepsNeedList));
      steps = ParseOptimizeSteps(args[++i]);
    } else if (args[i].starts_with("--steps=")) {
      steps = ParseOptimizeSteps(args[i].substr(8));
    } else if (args[i] == "--lossy") {
      if (i + 1 == args.size())
        throw EGifToolUsage(FormatMessageText(gif_tool_msg::OptionNeedsValue, {"--lossy"}));
      lossy = ParseLossyLevel(args[++i]);
    } else if (args[i].starts_with("--lossy=")) {
      lossy = ParseLossyLevel(args[i].substr(8));
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) throw EGifToolUsage(std::string(gif_tool_msg::OptimizeArguments));
  const std::string& source = files[0];
  const std::string& dest = files[1];

  // The source is read once: the image is made from its bytes, and they stay at hand for
  // the frames whose data in the file is shorter than a new encoding, and for a result that
  // would not be smaller than them.
  std::unique_ptr<TFileStream> file;
  std::unique_ptr<TFileBytes> contents;
  TGIFImage image;
  WorkOnFile(source, [&] {
    file = std::make_unique<TFileStream>(source, TFileMode::fmOpenRead);
    contents = std::make_unique<TFileBytes>(*file);
    TBytesStream stream(contents->Bytes());
    image.LoadFromStream(stream);
  });
  const std::span<const std::uint8_t> input = contents->Bytes();
  TMemoryStream optimized;
  WorkOnFile(source, [&] {
    const TOriginalFrameData original(input, image);
    image.OptimizeImage(steps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
    // Other viewers leave the screen transparent where no frame has drawn when the first
    // frame has a transparent index, used or not; the optimizer drops unused ones.
    if (original.FirstFrameTransparent()) KeepFirstFrameTransparency(image);
    PreferGlobalTable(image, &original);
    if (lossy > 0) ApplyLossyPixels(image, lossy);
    MergeUnchangedFrames(image);
    ChooseTransparentPixels(image, &original);
    SaveSmallest(image, optimized, &original);
  });

  const std::uintmax_t before = input.size();
  const bool smaller = static_cast<std::uintmax_t>(optimized.Size()) < before;
  // Written beside DEST and renamed over it, so DEST may be the source itself.
  WorkOnFile(dest, [&] {
    SaveFileAtomically(dest, [&](TStream& stream) {
      if (smaller)
        stream.WriteBuffer(optimized.Memory(), optimized.Size());
      else
        stream.WriteBuffer(input);
    });
  });
  const std::uintmax_t after = smaller ? static_cast<std::uintmax_t>(optimized.Size()) : before;
  out << source << ": " << before << " bytes\n" << dest << ": " << after << " bytes";
  if (before > 0) {
    const std::uintmax_t tenths = (after * 1000 + before / 2) / before;
    out << " (" << tenths / 10 << '.' << tenths % 10 << "%)";
  }
  if (!smaller) out << ", the source's bytes unchanged: optimizing did not make it smaller";
  out << '\n';
}

}  // namespace tolvo
