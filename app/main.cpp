// Program entry. With a display (and the window built in) the program opens its window,
// which also carries batch runs: minimized, with Qt's boxes for questions and errors.
// Without one, conversions, /setup and /uninstall run headless on the terminal.
#include <QCoreApplication>
#include <iostream>
#include <string>
#include <vector>

#include "app/app_messages.h"
#include "app/headless.h"
#include "app/terminal_ui.h"
#include "platform/interrupt_cleanup.h"
#include "render/registration.h"

#ifdef TOLVO_WITH_GUI
#include <QApplication>
#include <QScreen>

#include "app/gui/Tolvo_f1.h"
#include "app/gui/main_thread_drain.h"
#endif

namespace {

void SetApplicationNames() {
  QCoreApplication::setOrganizationName(QString::fromUtf8(app_msg::OrganizationName));
  QCoreApplication::setApplicationName(QString::fromUtf8(app_msg::ApplicationName));
}

// GIFImageShutdown runs however main ends.
class TCodecRegistration {
 public:
  explicit TCodecRegistration(const TScreenDepthProbe& probe) { GIFImageStartup(probe); }
  ~TCodecRegistration() { GIFImageShutdown(); }
  TCodecRegistration(const TCodecRegistration&) = delete;
  TCodecRegistration& operator=(const TCodecRegistration&) = delete;
};

#ifdef TOLVO_WITH_GUI
int RunWindow(const std::vector<std::string>& args, int& argc, char* argv[]) {
  QApplication application(argc, argv);
  SetApplicationNames();
  const TCodecRegistration registration([]() -> std::optional<int> {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    return screen->depth();
  });
  const TQtMainThreadDrain drain;
  TForm1 form(DefaultEnvironment());
  form.Create(args);
  form.ShowAsStarted();
  return QApplication::exec();
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
  // Taken before Qt sees the arguments, so none of them is consumed.
  const std::vector<std::string> args(argv, argv + argc);
  if (PrintRequestedInformation(args, std::cout)) return std::cout ? 0 : 1;
  // Ctrl+C, a closing terminal or a kill during a save leave no temporary file behind and
  // end with 128 + the signal number.
  RemoveTemporariesOnInterrupt();
#ifdef TOLVO_WITH_GUI
  if (HasDisplay()) return RunWindow(args, argc, argv);
#endif
  QCoreApplication application(argc, argv);
  SetApplicationNames();
  const TCodecRegistration registration({});
  TTerminalUI ui(std::cin, std::cout, std::cerr);
  return static_cast<int>(RunHeadless(args, ui, DefaultEnvironment()));
}
