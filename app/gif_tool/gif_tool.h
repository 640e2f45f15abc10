// tolvo-gif: the codec's features that the converter's window does not offer, one command
// each (tolvo-gif COMMAND ARGS...). Runs without a display and without Qt; errors go to the
// error output as "tolvo-gif: message", and the exit status is 0 on success, 1 on failure,
// 2 for a command line it cannot take.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

// The exit statuses of tolvo-gif.
enum class TGifToolStatus : int { gsDone = 0, gsFailed = 1, gsUsage = 2 };

// The texts of tolvo-gif's own errors; %s takes a value (FormatMessageText).
namespace gif_tool_msg {
inline constexpr std::string_view FramesArguments = "frames takes a GIF file and a folder";
inline constexpr std::string_view InfoArguments = "info takes one GIF file";
inline constexpr std::string_view OptimizeArguments = "optimize takes a source and a destination";
inline constexpr std::string_view UnknownStep = "unknown step \"%s\"";
inline constexpr std::string_view StepsNeedList = "--steps needs a list";
inline constexpr std::string_view ScreenHasNoSize = "The logical screen has no size";
}  // namespace gif_tool_msg

// Raised by a command for a command line it cannot take; the text says what is wrong and
// the usage of the command follows it.
class EGifToolUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One command: its name, its arguments as the help shows them, one line of summary, and
// what runs it (arguments after the command's name; output to out).
struct TGifToolCommand {
  const char* Name;
  const char* Arguments;
  const char* Summary;
  void (*Run)(const std::vector<std::string>& args, std::ostream& out);
};

// frames SRC.gif DIR (frames_command.cpp) and info FILE.gif (info_command.cpp).
void RunFramesCommand(const std::vector<std::string>& args, std::ostream& out);
void RunInfoCommand(const std::vector<std::string>& args, std::ostream& out);

// Every command, in the order the help lists them.
const std::vector<TGifToolCommand>& GifToolCommands();

// Runs a whole command line (args[0] is the program). Errors of the codec and the platform
// are caught and reported on err.
TGifToolStatus RunGifTool(const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err);

}  // namespace tolvo
