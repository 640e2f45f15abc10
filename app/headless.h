// The program without a window.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/converter_model.h"
#include "app/converter_ui.h"

namespace tolvo {

// Exit status of a headless run.
enum class THeadlessStatus : int {
  hsDone = 0,        // converted, /setup, /uninstall, or the overwrite question declined
  hsFailed = 1,      // start-up raised; the message went to the error output
  hsNeedsWindow = 2,  // no arguments, or one file loaded: the window needs a display
  hsUsage = 2         // the command line has a CommandLineProblem: nothing was done
};

// "--help" or "-h" as the first argument prints the usage, "--version" the program's name
// and version, to out, whatever follows; neither needs a display. Returns whether args
// asked for one of them (the program then exits 0). Any other argument, "--HELP" included,
// is left to the command line; a file named "--help" is reached as "./--help".
[[nodiscard]] bool PrintRequestedInformation(const std::vector<std::string>& args,
                                             std::ostream& out);

// True when a display answers: WAYLAND_DISPLAY names an existing socket, or DISPLAY is
// set and, for a local display, its socket exists.
bool HasDisplay();
// The same decision from the variables' values (null when unset).
bool DisplayAnswers(const char* x11Display, const char* waylandDisplay, const char* runtimeDir);

// Replaces this process by the window program, with the command line: the window program,
// programPath, then args (args[0] first). windowPrograms are the names to try in turn, relative to
// the folder of programPath. Returns only when none could be started, with the reason: the error of
// the first that exists, else that the first does not, as "\"name\". reason".
std::string StartWindowProgram(const std::string& programPath,
                               const std::vector<std::string>& windowPrograms,
                               const std::vector<std::string>& args);

// Runs start-up with args (args[0] is the program) through ui. A start that would leave
// the window open for interactive use says that the window needs a display instead; it
// stores no settings. A command line with a CommandLineProblem is shown as an error with
// the usage, and nothing else happens.
THeadlessStatus RunHeadless(const std::vector<std::string>& args, TConverterUI& ui,
                            const TConverterEnvironment& environment);

}  // namespace tolvo
