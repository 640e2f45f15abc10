// The window tests' main: the offscreen platform unless another is asked for, one
// QApplication for all tests, and the codec registered as the program registers it.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/gui/main_thread_drain.h"
#include "render/registration.h"

namespace tolvo {

int Main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  GIFImageStartup([] { return std::optional<int>(24); });
  int result = 0;
  {
    const TQtMainThreadDrain drain;
    result = RUN_ALL_TESTS();
  }
  GIFImageShutdown();
  return result;
}

}  // namespace tolvo

int main(int argc, char* argv[]) { return tolvo::Main(argc, argv); }
