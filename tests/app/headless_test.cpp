#include "app/headless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tolvo {

namespace {

// A stale DISPLAY must not count as a display, or a batch run would hand itself to a window
// toolkit that cannot connect and aborts.
TEST(Headless, DisplayAnswersOnlyWhenItsSocketExists) {
  const std::filesystem::path runtime =
      std::filesystem::temp_directory_path() / "tolvo-headless-test";
  std::filesystem::create_directories(runtime);
  std::ofstream(runtime / "wayland-7").put('x');
  const std::string runtimeDir = runtime.string();
  const std::string absoluteSocket = (runtime / "wayland-7").string();

  struct TCase {
    const char* x11;
    const char* wayland;
    bool expected;
  };
  const TCase cases[] = {
      {nullptr, nullptr, false},
      {"", "", false},
      {":987", nullptr, false},         // local display without a server socket
      {":987.0", nullptr, false},
      {"unix:987", nullptr, false},
      {"remote.example:0", nullptr, true},  // remote displays are taken as they stand
      {nullptr, "wayland-7", true},
      {nullptr, absoluteSocket.c_str(), true},
      {nullptr, "wayland-8", false},
      {":987", "wayland-7", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.x11 ? c.x11 : "(unset)") + " / " + (c.wayland ? c.wayland : "(unset)"));
    EXPECT_EQ(DisplayAnswers(c.x11, c.wayland, runtimeDir.c_str()), c.expected);
  }
  std::filesystem::remove_all(runtime);
}

}  // namespace

}  // namespace tolvo
