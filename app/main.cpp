// Program entry. With a display (and the window built) the program becomes the window
// program (app/gui/window_main.cpp), which also carries batch runs: minimized, with Qt's
// boxes for questions and errors. Without one, conversions, /setup and /uninstall run
// headless on the terminal, and this program loads no window toolkit at all.
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "app/app_messages.h"
#include "app/converter_model.h"
#include "app/headless.h"
#include "app/terminal_ui.h"
#include "platform/interrupt_cleanup.h"
#include "render/registration.h"

namespace tolvo {

namespace {

// GIFImageShutdown runs however main ends.
class TCodecRegistration {
 public:
  TCodecRegistration() { GIFImageStartup({}); }
  ~TCodecRegistration() { GIFImageShutdown(); }
  TCodecRegistration(const TCodecRegistration&) = delete;
  TCodecRegistration& operator=(const TCodecRegistration&) = delete;
};

}  // namespace

int Main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv, argv + argc);
  if (PrintRequestedInformation(args, std::cout)) return std::cout ? 0 : 1;
  // The user's locale, as the window toolkit sets it: system error texts in the user's
  // language.
  std::setlocale(LC_ALL, "");
  const TConverterEnvironment environment = DefaultEnvironment();
#ifdef TOLVO_WINDOW_PROGRAM
  // A command line that would be refused is refused on the terminal, without a window.
  if (CommandLineProblem(args).empty() && HasDisplay()) {
    // Returns only when the window program cannot be started; the run then goes on
    // without the window.
    const std::string reason = StartWindowProgram(
        environment.ProgramPath, {TOLVO_WINDOW_PROGRAM, TOLVO_WINDOW_PROGRAM_IN_BUILD}, args);
    std::cerr << FormatAppText(
                     app_msg::TerminalError,
                     {app_msg::ProgramName, FormatAppText(app_msg::WindowProgramMissing, {reason})})
              << std::endl;
  }
#endif
  // Ctrl+C, a closing terminal or a kill during a save leave no temporary file behind and
  // end with 128 + the signal number.
  RemoveTemporariesOnInterrupt();
  const TCodecRegistration registration;
  TTerminalUI ui(std::cin, std::cout, std::cerr);
  return static_cast<int>(RunHeadless(args, ui, environment));
}

}  // namespace tolvo

int main(int argc, char* argv[]) { return tolvo::Main(argc, argv); }
