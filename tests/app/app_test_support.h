// Helpers of the app tests: a scratch folder, a tiny BMP writer, a recording UI and a
// runner for the built program.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/converter_ui.h"
#include "render/draw.h"

namespace tolvo {

namespace app_test {

// GIF images become the working bitmap through the display side, which the program's
// start-up installs; the tests install it once for the whole run.
class TDisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetGIFDisplay(&RenderDisplay()); }
};
// Being an inline variable, it is created once per program however many test files include this
// header, so the environment is registered once. GoogleTest takes ownership of the object.
inline ::testing::Environment* const kDisplayEnvironment =
    ::testing::AddGlobalTestEnvironment(new TDisplayEnvironment);

// A fresh folder below the system's temporary folder, removed with everything in it.
class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvo-app-XXXXXX").string();
    // mkdtemp writes the folder's final name over the six X characters, so it needs a writable
    // copy ending in a zero byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = buffer.data();
  }
  ~TScratchDir() {
    std::error_code ignored;
    // Folders a test made unreadable must be opened again before they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             FPath, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      // The body runs before the iterator descends, so a folder opened here can be entered by the
      // next increment.
      if (it->is_directory(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(FPath, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

inline void WriteFile(const std::string& fileName, const std::string& bytes) {
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  file << bytes;
  if (!file) throw std::runtime_error("cannot write " + fileName);
}

// Returns an empty string when the file cannot be opened, so a missing file and an empty one look
// alike.
inline std::string ReadFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A 24-bit BMP file, bottom-up; pixels are 0x00BBGGRR values, top row first.
inline std::string MakeBmp24(int width, int height, const std::vector<std::uint32_t>& pixels) {
  // BMP rows are padded to a multiple of four bytes: width 2 needs 6 bytes and takes 8, width 4
  // needs 12 and takes 12.
  const int rowBytes = (width * 3 + 3) / 4 * 4;
  const std::uint32_t imageSize = static_cast<std::uint32_t>(rowBytes * height);
  std::string bytes;
  auto put16 = [&bytes](std::uint32_t v) {
    bytes += static_cast<char>(v & 0xFF);
    bytes += static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&put16](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  bytes += "BM";
  // The pixels start after a 14-byte file header and a 40-byte info header, 54 bytes in all; a 2 x
  // 2 picture adds 2 rows of 8 bytes and gives 70.
  put32(54 + imageSize);
  put32(0);
  put32(54);
  put32(40);
  put32(static_cast<std::uint32_t>(width));
  put32(static_cast<std::uint32_t>(height));
  put16(1);
  put16(24);
  put32(0);
  put32(imageSize);
  put32(2835);
  put32(2835);
  put32(0);
  put32(0);
  // A positive height in the header means bottom row first, so the rows are written from the last
  // to the first.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      // Needs at least width * height values. The file wants blue, green, red, so 0x0000FF is
      // written as 00 00 FF.
      const std::uint32_t c = pixels[static_cast<std::size_t>(y * width + x)];
      bytes += static_cast<char>((c >> 16) & 0xFF);
      bytes += static_cast<char>((c >> 8) & 0xFF);
      bytes += static_cast<char>(c & 0xFF);
    }
    bytes.append(static_cast<std::size_t>(rowBytes - width * 3), '\0');
  }
  return bytes;
}

// Records what the model shows and answers questions with Answer.
class TRecordingUI : public TConverterUI {
 public:
  void ShowInformation(const std::string& text) override { Information.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    Questions.push_back(text);
    return Answer;
  }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  // Ends up in both lists, so a test counting Errors sees file errors too.
  void ShowFileError(const std::string& fileName, const std::string& text) override {
    FileErrors.emplace_back(fileName, text);
    ShowError(text);
  }
  void RequestQuit() override { ++QuitRequests; }

  bool Answer = false;
  std::vector<std::pair<std::string, std::string>> FileErrors;
  std::vector<std::string> Information;
  std::vector<std::string> Questions;
  std::vector<std::string> Errors;
  int QuitRequests = 0;
};

struct TRunResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs program with exactly the given arguments and environment, feeding input on stdin.
inline TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment,
                             const std::string& input = {}) {
  // A program that exits before reading its input must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  // Close-on-exec keeps the pipe ends out of the child; the copies made by dup2 below do not
  // inherit the flag. Otherwise the child would hold the write end of its own stdin and never see
  // its end.
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argStrings, which must not change from here until the program is
  // started.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings(environment);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The child has its own copies by now. The parent closes the ends it does not use, or reading
  // the output would never reach its end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("cannot start " + program);
  }
  if (!input.empty()) {
    [[maybe_unused]] const auto written = ::write(inPipe[1], input.data(), input.size());
  }
  ::close(inPipe[1]);

  TRunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.Out, &result.Err};
  int open = 2;
  while (open > 0) {
    // Waits up to 30 seconds for the next event, not for the whole run. After a timeout or an
    // error the program is killed and the output read so far is kept.
    if (::poll(fds, 2, 30000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors and reports no events for them, so the finished stream
        // drops out while the other goes on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 means the program was ended by a signal, such as the kill after a timeout.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace app_test

}  // namespace tolvo
