// tolvo-gif: the codec's features that the converter's window does not offer, one command
// each (tolvo-gif COMMAND ARGS...). Runs without a display and without Qt; errors go to the
// error output as "tolvo-gif: message", and the exit status is 0 on success, 1 on failure,
// 2 for a command line it cannot take.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gif/gif_errors.h"

namespace tolvo {

// The exit statuses of tolvo-gif.
enum class TGifToolStatus : int { gsDone = 0, gsFailed = 1, gsUsage = 2 };

// The texts of tolvo-gif's own errors; %s takes a value (FormatMessageText).
namespace gif_tool_msg {
inline constexpr std::string_view FramesArguments = "frames takes a GIF file and a folder";
inline constexpr std::string_view InfoArguments = "info takes GIF files";
inline constexpr std::string_view StandardInputOnce = "standard input (-) can be read only once";
inline constexpr std::string_view InPlaceOrFolder = "--in-place and -o exclude each other";
inline constexpr std::string_view StandardStreamInBatch =
    "- (standard input) cannot be written in place or into a folder";
inline constexpr std::string_view OptimizeArguments = "optimize takes a source and a destination";
inline constexpr std::string_view UnknownStep = "unknown step \"%s\"";
inline constexpr std::string_view StepsNeedList = "--steps needs a list";
inline constexpr std::string_view ScreenHasNoSize = "The logical screen has no size";
inline constexpr std::string_view MakeArguments = "make takes a destination and frames";
inline constexpr std::string_view NoFrames = "make needs at least one frame";
inline constexpr std::string_view OptionNeedsValue = "%s needs a value";
inline constexpr std::string_view UnknownOption = "unknown option \"%s\"";
inline constexpr std::string_view BadNumber = "%s \"%s\" is not a whole number from %s to %s";
inline constexpr std::string_view BadColor = "--transparent \"%s\" is not a color RRGGBB";
inline constexpr std::string_view UnknownMethod =
    "unknown reduction method \"%s\" (keepcolors, system20, halftone256, systemgray4, "
    "blackwhite, gray256, web216, octree, octreesystem)";
inline constexpr std::string_view UnknownDither =
    "unknown ditherer \"%s\" (nearestcolor, floydsteinberg, stucki, sierra, "
    "jarvisjudiceninke, stevensonarce, burkes)";
inline constexpr std::string_view UnknownPaletteMode =
    "unknown palette \"%s\" (frame or global)";
inline constexpr std::string_view ColorsNeedOctree = "--colors serves the octree method only";
inline constexpr std::string_view FrameTooLarge =
    "The picture is too large for a GIF frame (%s x %s; at most 65535 x 65535)";
inline constexpr std::string_view TooManyColors = gif_msg::TooManyColorsToKeep;
inline constexpr std::string_view FramesFolderInUse =
    "The folder already holds frame files (frame-0001.bmp ...); --replace removes them first";
inline constexpr std::string_view UnknownFormat = "unknown format \"%s\" (png or bmp)";
inline constexpr std::string_view FolderIsAFile =
    "Cannot write the frames here: this is a file, not a folder";
inline constexpr std::string_view CannotCreateFolder = "Cannot create the folder: %s";
// std::bad_alloc carries no text of its own.
inline constexpr std::string_view OutOfMemory = "Out of memory";
}  // namespace gif_tool_msg

// An error while working on a file: RunGifTool names the file before the text
// ("tolvo-gif: FILE: text").
class EGifToolFileError : public std::runtime_error {
 public:
  EGifToolFileError(std::string fileName, const std::string& text)
      : std::runtime_error(text), FFileName(std::move(fileName)) {}
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};

// Runs operation; an exception leaving it becomes EGifToolFileError naming fileName, unless
// it already names a file (the innermost file wins) or is a usage error.
void WorkOnFile(const std::string& fileName, const std::function<void()>& operation);

// The path a command reads for a file argument: "-" stands for standard input.
std::string InputPath(const std::string& argument);

// Raised by a command for a command line it cannot take; the text says what is wrong and
// the usage of the command follows it.
class EGifToolUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTaskPool;

// What a command works with: the output for results, the output for errors, the pool that
// its files and frames share (tolvo-gif -j N; one thread does everything in order), and the
// worst status of the files done so far.
struct TGifToolRun {
  std::ostream& Out;
  std::ostream& Err;
  TTaskPool& Pool;
  TGifToolStatus Status = TGifToolStatus::gsDone;

  // Reports "tolvo-gif: FILE: text" on Err (after what Out holds so far) and marks the run
  // failed; the command goes on with its other files.
  void Fail(const std::string& fileName, const std::string& text);
};

// One command: its name, its arguments as the help shows them, one line of summary, and
// what runs it (arguments after the command's name).
struct TGifToolCommand {
  const char* Name;
  const char* Arguments;
  const char* Summary;
  void (*Run)(const std::vector<std::string>& args, TGifToolRun& run);
};

// Runs work for each file, several at a time on run.Pool. What work writes to its stream
// goes to run.Out in the order of files, each file's text whole; a file whose work raises
// is reported through run.Fail after its text (errors without a file name take the file's),
// and the others go on. Usage errors pass on.
void ForEachFile(const std::vector<std::string>& files, TGifToolRun& run,
                 const std::function<void(const std::string& file, std::ostream& out)>& work);

// The file name that stands for standard input or output.
inline bool IsStandardStream(const std::string& argument) { return argument == "-"; }

// WorkOnFile for an operation with a result, which it returns.
template <class F>
auto WorkOnFileFor(const std::string& fileName, F&& operation) -> decltype(operation()) {
  std::optional<decltype(operation())> result;
  WorkOnFile(fileName, [&] { result.emplace(operation()); });
  return std::move(*result);
}

// frames SRC.gif DIR (frames_command.cpp) and info FILE.gif (info_command.cpp).
void RunFramesCommand(const std::vector<std::string>& args, TGifToolRun& run);
void RunInfoCommand(const std::vector<std::string>& args, TGifToolRun& run);

// Every command, in the order the help lists them.
const std::vector<TGifToolCommand>& GifToolCommands();

// Runs a whole command line (args[0] is the program). Errors of the codec and the platform
// are caught and reported on err. "-j N" (or --jobs N), before the command or among its
// arguments, sets the threads that work at once; by default the machine's.
TGifToolStatus RunGifTool(const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err);

}  // namespace tolvo
