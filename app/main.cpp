// Program entry. The window arrives with the Qt front end; until then every run is
// headless, which is also what batch conversions need when there is no display.
#include <QCoreApplication>
#include <iostream>
#include <string>
#include <vector>

#include "app/headless.h"
#include "app/terminal_ui.h"

int main(int argc, char* argv[]) {
  // Taken before Qt sees the arguments, so none of them is consumed.
  const std::vector<std::string> args(argv, argv + argc);
  QCoreApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Kelpra"));
  QCoreApplication::setApplicationName(QStringLiteral("Tolvo"));

  TTerminalUI ui(std::cin, std::cout, std::cerr);
  return static_cast<int>(RunHeadless(args, ui, DefaultEnvironment()));
}
