#include "app/gif_tool/optimize_command.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/gif_tool/gif_tool.h"
#include "gif/gif_image.h"
#include "platform/platform_errors.h"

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

std::uintmax_t FileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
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
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--steps") {
      if (i + 1 == args.size()) throw EGifToolUsage(std::string(gif_tool_msg::StepsNeedList));
      steps = ParseOptimizeSteps(args[++i]);
    } else if (args[i].starts_with("--steps=")) {
      steps = ParseOptimizeSteps(args[i].substr(8));
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) throw EGifToolUsage(std::string(gif_tool_msg::OptimizeArguments));
  const std::string& source = files[0];
  const std::string& dest = files[1];

  TGIFImage image;
  WorkOnFile(source, [&] { image.LoadFromFile(source); });
  const std::uintmax_t before = FileSize(source);
  WorkOnFile(source, [&] {
    image.OptimizeImage(steps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
  });
  // Written beside DEST and renamed over it, so DEST may be the source itself.
  WorkOnFile(dest, [&] { image.SaveToFile(dest); });
  const std::uintmax_t after = FileSize(dest);
  out << source << ": " << before << " bytes\n" << dest << ": " << after << " bytes";
  if (before > 0) {
    const std::uintmax_t tenths = (after * 1000 + before / 2) / before;
    out << " (" << tenths / 10 << '.' << tenths % 10 << "%)";
  }
  out << '\n';
}

}  // namespace tolvo
