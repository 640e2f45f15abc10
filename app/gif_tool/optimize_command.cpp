/*
 * Makes GIF files smaller without letting them grow. RunOptimizeCommand sorts the arguments into
 * options and files and calls OptimizeFile for one source and destination, or for each file of a
 * batch written in place or into a folder. OptimizeFile loads the source from bytes it keeps in
 * memory, runs the image through a fixed sequence of passes, and writes either the new encoding or
 * the kept bytes, whichever is smaller. Those bytes must stay alive to the end, as both the passes
 * and the final write refer to them.
 */
#include "app/gif_tool/optimize_command.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "app/gif_tool/gif_tool.h"
#include "gif/gif_image.h"
#include "gif/size_optimizer.h"
#include "platform/atomic_file.h"
#include "platform/file_bytes.h"
#include "platform/platform_errors.h"
#include "platform/stream.h"
#include "platform/task_pool.h"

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

// Used when --steps is absent. It has five bits set, one for each entry of kStepNames, so a step
// added there needs this value widened to run by default.
constexpr TGIFOptimizeSet kAllSteps = 0x1F;

// Accepts a whole decimal number from 0 to kMaxLossyLevel; 0 leaves the lossy pass out.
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

// Builds a set, so order and repeats make no difference: "crop,merge,crop" equals "merge,crop".
// Names must match exactly, case included, and an empty list or a trailing comma is refused
// because the empty name is unknown.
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

namespace {

// Optimizes source into dest ("-" for standard input and output, data): the sizes go to
// report.
void OptimizeFile(const std::string& source, const std::string& dest, TGIFOptimizeSet steps,
                  int lossy, TTaskPool& pool, std::ostream& data, std::ostream& report) {
  // The source is read once: the image is made from its bytes, and they stay at hand for
  // the frames whose data in the file is shorter than a new encoding, and for a result that
  // would not be smaller than them.
  std::unique_ptr<TFileStream> file;
  // Declared outside the lambda because the span input, the passes and the final write use its
  // bytes later. Coming after file, it is destroyed before it.
  std::unique_ptr<TFileBytes> contents;
  TGIFImage image;
  image.FramePool = &pool;
  WorkOnFile(source, [&] {
    file = std::make_unique<TFileStream>(InputPath(source), TFileMode::fmOpenRead);
    contents = std::make_unique<TFileBytes>(*file);
    TBytesStream stream(contents->Bytes());
    image.LoadFromStream(stream);
  });
  const std::span<const std::uint8_t> input = contents->Bytes();
  TMemoryStream optimized;
  // A file without frames shows nothing and has nothing to optimize: it is written as it is.
  if (image.Images().Count() > 0) WorkOnFile(source, [&] {
    // Must be made before OptimizeImage, while the image still matches the bytes it was loaded
    // from.
    const TOriginalFrameData original(input, image);
    // The chosen steps govern this call alone; the passes below run whatever --steps says, apart
    // from the lossy one, which needs a level above 0.
    image.OptimizeImage(steps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
    // Other viewers leave the screen transparent where no frame has drawn when the first
    // frame has a transparent index, used or not; the optimizer drops unused ones.
    if (original.FirstFrameTransparent()) KeepFirstFrameTransparency(image);
    ShareOneGlobalTable(image, &original);
    PreferGlobalTable(image, &original);
    if (lossy > 0) ApplyLossyPixels(image, lossy);
    MergeUnchangedFrames(image);
    ChooseTransparentPixels(image, &original);
    DropUnusedTransparency(image);
    // Comes last, since it writes the image as the passes have left it.
    SaveSmallest(image, optimized, &original);
  });

  const std::uintmax_t before = input.size();
  // The test for a size above 0 covers a source without frames: optimized stays empty then, and 0
  // would otherwise count as smaller and give an empty file. An equal size keeps the source's
  // bytes.
  const bool smaller =
      optimized.Size() > 0 && static_cast<std::uintmax_t>(optimized.Size()) < before;
  const auto write = [&](TStream& stream) {
    if (smaller)
      stream.WriteBuffer(optimized.Memory(), optimized.Size());
    else
      stream.WriteBuffer(input);
  };
  if (IsStandardStream(dest)) {
    // write needs a TStream and data is a standard stream, so the result passes through memory.
    TMemoryStream bytes;
    write(bytes);
    data.write(reinterpret_cast<const char*>(bytes.Memory()), static_cast<std::streamsize>(bytes.Size()));
    data.flush();
  } else {
    // Written beside DEST and renamed over it, so DEST may be the source itself.
    WorkOnFile(dest, [&] { SaveFileAtomically(dest, write); });
  }
  const std::uintmax_t after = smaller ? static_cast<std::uintmax_t>(optimized.Size()) : before;
  report << source << ": " << before << " bytes\n" << dest << ": " << after << " bytes";
  if (before > 0) {
    // Tenths of a percent, rounded to nearest by adding half the divisor: 2000 of 3000 bytes gives
    // (2000000 + 1500) / 3000 = 667, shown as 66.7%. The test above keeps the division from a zero
    // size.
    const std::uintmax_t tenths = (after * 1000 + before / 2) / before;
    report << " (" << tenths / 10 << '.' << tenths % 10 << "%)";
  }
  if (!smaller) report << ", the source's bytes unchanged: optimizing did not make it smaller";
  report << '\n';
}

}  // namespace

// Without --in-place or -o, exactly two names are needed, source and destination; with either one,
// every name is a source. Files are handled after the whole line is read, so an option applies to
// all of them wherever it stands.
void RunOptimizeCommand(const std::vector<std::string>& args, TGifToolRun& run) {
  std::vector<std::string> files;
  TGIFOptimizeSet steps = kAllSteps;
  int lossy = 0;
  bool inPlace = false;
  std::optional<std::string> folder;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--steps") {
      if (i + 1 == args.size()) throw EGifToolUsage(std::string(gif_tool_msg::StepsNeedList));
      steps = ParseOptimizeSteps(args[++i]);
    } else if (args[i].starts_with("--steps=")) {
      // 8 is the length of "--steps=", and of "--lossy=" below.
      steps = ParseOptimizeSteps(args[i].substr(8));
    } else if (args[i] == "--lossy") {
      if (i + 1 == args.size())
        throw EGifToolUsage(FormatMessageText(gif_tool_msg::OptionNeedsValue, {"--lossy"}));
      lossy = ParseLossyLevel(args[++i]);
    } else if (args[i].starts_with("--lossy=")) {
      lossy = ParseLossyLevel(args[i].substr(8));
    } else if (args[i] == "--in-place") {
      inPlace = true;
    } else if (args[i] == "-o") {
      if (i + 1 == args.size())
        throw EGifToolUsage(FormatMessageText(gif_tool_msg::OptionNeedsValue, {args[i]}));
      folder = args[++i];
    } else {
      files.push_back(args[i]);
    }
  }
  if (inPlace && folder) throw EGifToolUsage(std::string(gif_tool_msg::InPlaceOrFolder));
  if (!inPlace && !folder) {
    if (files.size() != 2) throw EGifToolUsage(std::string(gif_tool_msg::OptimizeArguments));
    // With the data on standard output the sizes go to the error output.
    OptimizeFile(files[0], files[1], steps, lossy, run.Pool, run.Out,
                 IsStandardStream(files[1]) ? run.Err : run.Out);
    return;
  }
  if (files.empty()) throw EGifToolUsage(std::string(gif_tool_msg::OptimizeArguments));
  // A batch derives each destination from its source's name, which standard input cannot supply.
  if (std::any_of(files.begin(), files.end(), IsStandardStream))
    throw EGifToolUsage(std::string(gif_tool_msg::StandardStreamInBatch));
  if (folder) {
    std::error_code error;
    // A folder that already exists is no error here; the is_directory test catches a path that is
    // present but is something else.
    std::filesystem::create_directories(*folder, error);
    if (error || !std::filesystem::is_directory(*folder)) {
      throw EGifToolFileError(*folder, FormatMessageText(gif_tool_msg::CannotCreateFolder,
                                                         {error ? error.message() : "not a folder"}));
    }
  }
  // With -o out, in/a.gif is written to out/a.gif; in place, the destination is the source itself.
  ForEachFile(files, run, [&](const std::string& file, std::ostream& out) {
    const std::string dest =
        folder ? (std::filesystem::path(*folder) / std::filesystem::path(file).filename()).string()
               : file;
    // The destination is a real file here, so out receives the size report and no image data.
    OptimizeFile(file, dest, steps, lossy, run.Pool, out, out);
  });
}

}  // namespace tolvo
