// The window program: the converter's window on Qt Widgets, started by tolvo (app/main.cpp)
// in place of itself when a display answers, so that runs without one never load the window
// toolkit. Its command line is the path of tolvo, then tolvo's own command line
// (tolvo's argv[0] first); the file-manager commands that /setup writes name tolvo.
#include <QApplication>
#include <QScreen>
#include <iostream>
#include <string>
#include <vector>

#include "app/app_messages.h"
#include "app/gui/Tolvo_f1.h"
#include "app/gui/main_thread_drain.h"
#include "app/gui/qt_settings.h"
#include "platform/interrupt_cleanup.h"
#include "render/registration.h"

namespace tolvo {

namespace {

// GIFImageShutdown runs however the window ends.
class TCodecRegistration {
 public:
  explicit TCodecRegistration(const TScreenDepthProbe& probe) { GIFImageStartup(probe); }
  ~TCodecRegistration() { GIFImageShutdown(); }
  TCodecRegistration(const TCodecRegistration&) = delete;
  TCodecRegistration& operator=(const TCodecRegistration&) = delete;
};

}  // namespace

int Main(int argc, char* argv[]) {
  if (argc < 3) {
    std::cerr << FormatAppText(app_msg::TerminalError,
                               {app_msg::ProgramName, app_msg::WindowProgramUsage})
              << std::endl;
    return 2;
  }
  TConverterEnvironment environment = DefaultEnvironment();
  environment.ProgramPath = argv[1];
  // tolvo's command line, taken before Qt sees it, so none of its arguments is consumed.
  int toolkitArgc = argc - 2;
  char** toolkitArgv = argv + 2;
  const std::vector<std::string> args(toolkitArgv, toolkitArgv + toolkitArgc);
  // Ctrl+C, a closing terminal or a kill during a save leave no temporary file behind and
  // end with 128 + the signal number.
  RemoveTemporariesOnInterrupt();
  QApplication application(toolkitArgc, toolkitArgv);
  QCoreApplication::setOrganizationName(QString::fromUtf8(app_msg::OrganizationName));
  QCoreApplication::setApplicationName(QString::fromUtf8(app_msg::ApplicationName));
  SetSettingsAccess(QtSettingsAccess());
  const TCodecRegistration registration([]() -> std::optional<int> {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    return screen->depth();
  });
  const TQtMainThreadDrain drain;
  TForm1 form(std::move(environment));
  form.Create(args);
  form.ShowAsStarted();
  return QApplication::exec();
}

}  // namespace tolvo

int main(int argc, char* argv[]) { return tolvo::Main(argc, argv); }
