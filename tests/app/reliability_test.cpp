// What happens around a save: failing file-system calls, a full disk, interrupting signals,
// parallel runs writing one destination, and damaged or unwritable settings. The program
// runs without a display in a scratch home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/converter_model.h"
#include "app/settings.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "support/save_faults.h"

namespace tolvo {

namespace {

namespace fs = std::filesystem;

const std::string kProgram = TOLVO_BINARY_DIR "/tolvo";

// An 8-bit bitmap of noise over a 256-color palette; seed varies the picture.
std::string NoiseBmp(int width, int height, unsigned seed) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf8bit);
  std::vector<TPaletteEntry> entries;
  for (int i = 0; i < 256; ++i) {
    entries.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7), 0});
  }
  bitmap.SetPalette(CreatePalette(entries));
  bitmap.SetSize(width, height);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.RowBytes(); ++x) row[x] = static_cast<std::uint8_t>(random());
  }
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  const auto& bytes = stream.Bytes();
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool AnyTemporaryIn(const std::string& folder) {
  for (const auto& name : NamesIn(folder))
    if (name.rfind(".tolvo-", 0) == 0) return true;
  return false;
}

class Reliability : public ::testing::Test {
 protected:
  std::vector<std::string> Environment() const {
    return {"HOME=" + (Dir / "home"), "XDG_CONFIG_HOME=" + (Dir / "config"),
            "XDG_DATA_HOME=" + (Dir / "data"), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  }
  app_test::TRunResult Run(const std::vector<std::string>& args) {
    return app_test::RunProgram(kProgram, args, Environment());
  }
  // Starts the program with its output discarded; a file-size limit when fileSizeLimit > 0
  // (SIGXFSZ ignored, so the system refuses the bytes instead of ending the program).
  pid_t Start(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0) {
    std::vector<std::string> argStrings{kProgram};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = Environment();
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string errors = Dir / "stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
      if (fileSizeLimit > 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  app_test::TScratchDir Dir;
};

// The model's saves with each file-system call failing in turn: the error reaches the user
// through the handler, the destination keeps its bytes and no temporary stays.
TEST_F(Reliability, EachFailingCallReachesTheUserAndKeepsTheDestination) {
  app_test::WriteFile(Dir / "source.bmp", NoiseBmp(40, 30, 1));
  const struct {
    const char* Name;
    void (TConverterModel::*Save)(const std::string&);
  } saves[] = {{"out.gif", &TConverterModel::SaveGifFile},
               {"out.bmp", &TConverterModel::SaveBitmapFile}};
  for (const auto& save : saves) {
    for (const auto call : save_faults::kEveryCall) {
      SCOPED_TRACE(std::string(save.Name) + ", failing " + save_faults::CallName(call));
      app_test::WriteFile(Dir / save.Name, "old bytes");
      app_test::TRecordingUI ui;
      TConverterModel model(ui, {});
      model.FormCreate({"tolvo"});
      model.LoadBitmapFile(Dir / "source.bmp");
      bool completed = true;
      {
        const save_faults::TSaveFault fault(call, EIO);
        completed = model.RunHandler([&] { (model.*save.Save)(Dir / save.Name); });
      }
      EXPECT_FALSE(completed);
      ASSERT_EQ(ui.Errors.size(), 1u);
      EXPECT_NE(ui.Errors[0].find(Dir / save.Name), std::string::npos) << ui.Errors[0];
      EXPECT_NE(ui.Errors[0].find(std::strerror(EIO)), std::string::npos) << ui.Errors[0];
      EXPECT_EQ(app_test::ReadFile(Dir / save.Name), "old bytes");
      EXPECT_FALSE(AnyTemporaryIn(Dir.Path()));
      // The caption tells of a save only when one happened.
      EXPECT_EQ(model.State().Caption.find("Saved"), std::string::npos);
    }
  }
}

// A real limit on file size, for both conversions of the program: the run fails with the
// system's reason, the destination stays and nothing else is left.
TEST_F(Reliability, FullDiskFailsTheConversionCleanly) {
  app_test::WriteFile(Dir / "big.bmp", NoiseBmp(300, 300, 2));
  struct {
    std::vector<std::string> Args;
    std::string Destination;
  } runs[] = {{{"/ay", Dir / "big.bmp"}, Dir / "big.gif"},
              {{"/ay", Dir / "big.bmp", Dir / "copy.bmp"}, Dir / "copy.bmp"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.Destination);
    app_test::WriteFile(run.Destination, "old bytes");
    const int status = Wait(Start(run.Args, 32 * 1024));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string errors = app_test::ReadFile(Dir / "stderr.txt");
    EXPECT_NE(errors.find(std::strerror(EFBIG)), std::string::npos) << errors;
    EXPECT_EQ(app_test::ReadFile(run.Destination), "old bytes");
    EXPECT_FALSE(AnyTemporaryIn(Dir.Path()));
  }
}

// SIGINT, SIGTERM and SIGHUP while the GIF is being written: the temporary goes, the run
// ends with 128 + the signal number and the destination keeps its bytes. The signal is sent
// as soon as the temporary appears (inotify); a run that finished first is tried again.
TEST_F(Reliability, InterruptedConversionRemovesItsTemporary) {
  app_test::WriteFile(Dir / "big.bmp", NoiseBmp(2000, 2000, 3));
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      app_test::WriteFile(Dir / "big.gif", "old bytes");
      const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, Dir.Path().c_str(), IN_CREATE), 0);
      const pid_t pid = Start({"/ay", Dir / "big.bmp"});
      bool seen = false;
      while (!seen) {
        pollfd fd{watch, POLLIN, 0};
        if (::poll(&fd, 1, 60000) <= 0) break;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          if (event->len > 0 && std::string(event->name).rfind(".tolvo-", 0) == 0) seen = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      if (seen) ::kill(pid, signalNumber);
      ::close(watch);
      const int status = Wait(pid);
      ASSERT_TRUE(WIFEXITED(status)) << app_test::ReadFile(Dir / "stderr.txt");
      EXPECT_FALSE(AnyTemporaryIn(Dir.Path()));
      if (WEXITSTATUS(status) == 0) continue;  // finished before the signal came
      EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber);
      EXPECT_EQ(app_test::ReadFile(Dir / "big.gif"), "old bytes");
      interrupted = true;
    }
    EXPECT_TRUE(interrupted) << "every run finished before the signal";
  }
}

// Many runs converting different pictures to one destination at once: the destination is
// always exactly one complete result, never a mix, and no temporary stays.
TEST_F(Reliability, ParallelConversionsLeaveOneCompleteFile) {
  constexpr int kWriters = 8;
  std::vector<std::string> expected;
  for (int i = 0; i < kWriters; ++i) {
    const std::string source = Dir / ("source" + std::to_string(i) + ".bmp");
    app_test::WriteFile(source, NoiseBmp(300, 200, 10 + static_cast<unsigned>(i)));
    const auto alone = Run({"/ay", source, Dir / "alone.gif"});
    ASSERT_EQ(alone.ExitCode, 0) << alone.Err;
    expected.push_back(app_test::ReadFile(Dir / "alone.gif"));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<pid_t> runs;
    for (int i = 0; i < kWriters; ++i)
      runs.push_back(
          Start({"/ay", Dir / ("source" + std::to_string(i) + ".bmp"), Dir / "shared.gif"}));
    for (const pid_t pid : runs) {
      const int status = Wait(pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string result = app_test::ReadFile(Dir / "shared.gif");
    EXPECT_NE(std::find(expected.begin(), expected.end(), result), expected.end())
        << "a mixed or partial file of " << result.size() << " bytes";
    EXPECT_FALSE(AnyTemporaryIn(Dir.Path()));
  }
}

// Damaged, unreadable and unwritable settings: start-up goes on with the default (no
// working directory) and says nothing; only storing reports the problem.
TEST_F(Reliability, BadSettingsStartWithDefaults) {
  const std::string file = Dir / "config/Kelpra/Tolvo.conf";
  const struct {
    const char* Name;
    void (*Damage)(const std::string& file);
    bool StoringFails;
  } cases[] = {
      {"binary garbage",
       [](const std::string& f) {
         app_test::WriteFile(f, std::string("\x00\xff[\x01=\n\x80\x81", 8));
       },
       false},
      {"unterminated section and quote",
       [](const std::string& f) { app_test::WriteFile(f, "[General\nsWorkingDir=\"/pics/\n"); },
       false},
      {"a folder in place of the file",
       [](const std::string& f) { fs::create_directories(f + "/inside"); }, true},
      {"a file in place of the folder",
       [](const std::string& f) {
         fs::remove_all(fs::path(f).parent_path());
         app_test::WriteFile(fs::path(f).parent_path(), "not a folder");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Dir / "config");
    fs::create_directories(fs::path(file).parent_path());
    c.Damage(file);

    app_test::TRecordingUI ui;
    TConverterEnvironment environment;
    environment.SettingsFile = file;
    TConverterModel model(ui, environment);
    EXPECT_TRUE(model.RunHandler([&] { model.FormCreate({"tolvo"}); }));
    EXPECT_TRUE(ui.Errors.empty());
    model.SetWorkingDir("/pics/");
    const bool stored = model.RunHandler([&] { model.FormClose(); });
    if (c.StoringFails) {
      EXPECT_FALSE(stored);
      ASSERT_EQ(ui.Errors.size(), 1u);
      EXPECT_NE(ui.Errors[0].find("Cannot write the settings file"), std::string::npos)
          << ui.Errors[0];
    } else {
      EXPECT_TRUE(stored) << (ui.Errors.empty() ? "" : ui.Errors[0]);
      EXPECT_EQ(TWorkingDirSettings(file).Read(), "/pics/");
    }
    // The program itself starts as usual on the same settings.
    const auto result = Run({"/ay", Dir / "missing.bmp"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err.find("settings"), std::string::npos) << result.Err;
  }
}

}  // namespace

}  // namespace tolvo
