// The window tests' main: the offscreen platform unless another is asked for, one
// QApplication for all tests, and the codec registered as the program registers it.
#include <gtest/gtest.h>

#include <QApplication>

#include "render/registration.h"

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  GIFImageStartup([] { return std::optional<int>(24); });
  const int result = RUN_ALL_TESTS();
  GIFImageShutdown();
  return result;
}
