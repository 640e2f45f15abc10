/*
 * Decides how the program runs when it may have no window, and carries out the run without one.
 * DisplayAnswers judges the display from environment values alone, with HasDisplay supplying the
 * real ones. StartWindowProgram replaces the process on success, so whatever follows its call is
 * the fallback. RunHeadless checks the command line, runs the model's start-up and turns the
 * outcome into an exit status.
 */
#include "app/headless.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/app_messages.h"

namespace tolvo {

bool PrintRequestedInformation(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() < 2) return false;
  if (args[1] == "--help" || args[1] == "-h") {
    out << app_msg::Usage << std::endl;
    return true;
  }
  if (args[1] == "--version") {
    out << app_msg::VersionText << std::endl;
    return true;
  }
  return false;
}

bool HasDisplay() {
  return DisplayAnswers(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                        std::getenv("XDG_RUNTIME_DIR"));
}

bool DisplayAnswers(const char* x11Display, const char* waylandDisplay, const char* runtimeDir) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (waylandDisplay != nullptr && waylandDisplay[0] != '\0') {
    // "wayland-0" with runtime folder "/run/user/1000" gives "/run/user/1000/wayland-0"; an
    // absolute name is used alone.
    const fs::path socket = waylandDisplay[0] == '/' || runtimeDir == nullptr
                                ? fs::path(waylandDisplay)
                                : fs::path(runtimeDir) / waylandDisplay;
    // A missing socket isn't final: the X11 display is still tried. The error argument keeps
    // exists from throwing.
    if (fs::exists(socket, error)) return true;
  }
  if (x11Display == nullptr || x11Display[0] == '\0') return false;
  // A local display (":0", ":0.1", "unix:0") has its socket in /tmp/.X11-unix; a stale
  // DISPLAY left in the environment would otherwise make the window toolkit abort a batch
  // run. Remote displays cannot be checked cheaply and are taken as they stand.
  std::string display(x11Display);
  // Erasing four characters leaves the colon, so "unix:0" becomes ":0" and passes the test for a
  // local display.
  if (display.rfind("unix:", 0) == 0) display.erase(0, 4);
  if (display.empty() || display[0] != ':') return true;
  // For ":0.1" the dot is at 2, so one character, "0", is taken. Without a dot, npos - 1 is still
  // a huge length and the rest of the string is taken.
  const std::string number = display.substr(1, display.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
  return fs::exists("/tmp/.X11-unix/X" + number, error);
}

std::string StartWindowProgram(const std::string& programPath,
                               const std::vector<std::string>& windowPrograms,
                               const std::vector<std::string>& args) {
  if (programPath.empty() || windowPrograms.empty()) {
    return std::string(app_msg::NoProgramPath.Text);
  }
  // The first element is a placeholder that the loop fills with the path of each candidate.
  std::vector<std::string> commandLine{std::string(), programPath};
  commandLine.insert(commandLine.end(), args.begin(), args.end());
  const std::filesystem::path folder = std::filesystem::path(programPath).parent_path();
  std::string reason;
  for (const std::string& name : windowPrograms) {
    const std::string path = (folder / name).lexically_normal().string();
    commandLine[0] = path;
    // Rebuilt for each candidate, because assigning commandLine[0] can move its characters and
    // leave an old pointer dangling.
    std::vector<char*> argv;
    for (std::string& argument : commandLine) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    // Saved at once, since building the message below could change errno.
    const int error = errno;
    // If both of two names are missing, the first one's reason stays. If the first is missing and
    // the second exists but may not be executed, the second's reason replaces it and the search
    // ends.
    if (reason.empty() || error != ENOENT) {
      reason = FormatAppText(app_msg::ProgramFileReason, {path, std::strerror(error)});
      if (error != ENOENT) break;
    }
  }
  return reason;
}

THeadlessStatus RunHeadless(const std::vector<std::string>& args, TConverterUI& ui,
                            const TConverterEnvironment& environment) {
  if (const std::string problem = CommandLineProblem(args); !problem.empty()) {
    ui.ShowError(problem + "\n" + std::string(app_msg::Usage));
    return THeadlessStatus::hsUsage;
  }
  TConverterModel model(ui, environment);
  const bool started = model.RunHandler([&] { model.FormCreate(args); });
  // Tested before started, so a start-up that asked to quit counts as done whatever RunHandler
  // returned.
  if (model.QuitRequested()) return THeadlessStatus::hsDone;
  if (!started) return THeadlessStatus::hsFailed;
  ui.ShowError(FormatAppText(app_msg::NeedsWindow, {app_msg::AppTitle}));
  return THeadlessStatus::hsNeedsWindow;
}

}  // namespace tolvo
