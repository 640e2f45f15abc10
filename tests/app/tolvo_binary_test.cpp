// Runs the built program without a display, in a scratch home with its own config and data
// folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_test_support.h"
#include "platform/bitmap.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

const std::string kProgram = TOLVO_BINARY_DIR "/tolvo";

class TolvoBinary : public ::testing::Test {
 protected:
  app_test::TRunResult Run(const std::vector<std::string>& args, const std::string& input = {}) {
    return app_test::RunProgram(
        kProgram, args,
        {"HOME=" + (Dir / "home"), "XDG_CONFIG_HOME=" + (Dir / "config"),
         "XDG_DATA_HOME=" + (Dir / "data"), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"},
        input);
  }
  std::string SettingsFile() const { return Dir / "config/Kelpra/Tolvo.conf"; }
  std::vector<std::string> VerbFiles() const {
    return {Dir / "data/applications/kelpra-tolvo.desktop",
            Dir / "data/kio/servicemenus/kelpra-tolvo-gif.desktop",
            Dir / "data/kio/servicemenus/kelpra-tolvo-bmp.desktop",
            Dir / "data/nautilus/scripts/Tolvo. Convert to BMP",
            Dir / "data/nautilus/scripts/Tolvo. Convert to GIF",
            Dir / "data/nautilus/scripts/Tolvo. Convert to Transparent GIF"};
  }

  app_test::TScratchDir Dir;
};

TEST_F(TolvoBinary, SetupAndUninstallWriteAndRemoveTheVerbs) {
  for (const char* setup : {"/setup", "/SETUP"}) {
    SCOPED_TRACE(setup);
    const auto result = Run({setup});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out,
              "Association with GIF and BMP files created!\n\n"
              "Right-Click any .bmp or .gif file and choose what you want to do with it.\n");
    for (const auto& file : VerbFiles()) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  }
  const std::string entry = app_test::ReadFile(VerbFiles()[0]);
  const std::string program = std::filesystem::canonical(kProgram).string();
  EXPECT_NE(entry.find("Exec=\"" + program + "\" %f\n"), std::string::npos) << entry;

  for (const char* uninstall : {"/Uninstall", "/uninstall"}) {
    SCOPED_TRACE(uninstall);
    const auto result = Run({uninstall});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out,
              "Association with GIF and BMP files removed!\n\n"
              "Run tolvo /setup again if you would like to create associations.\n");
    for (const auto& file : VerbFiles()) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }
  // Batch runs store no settings.
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

TEST_F(TolvoBinary, SwitchAloneIsAFileThatFailsToOpen) {
  const auto result = Run({"/a"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Err.rfind("tolvo: /a: ", 0), 0u) << result.Err;
  EXPECT_FALSE(std::filesystem::exists(Dir / "data"));
}

// Help and version need no display and store nothing, whatever follows them; an option
// that is not one of them, or one spelt in another case, is a file name as before.
TEST_F(TolvoBinary, HelpAndVersionPrintAndExitZero) {
  struct TCase {
    std::vector<std::string> Args;
    const char* OutStart;
  };
  const TCase cases[] = {
      {{"--help"}, "Usage: tolvo [FILE]\n"},
      {{"-h"}, "Usage: tolvo [FILE]\n"},
      {{"--help", "/ay", "x.bmp"}, "Usage: tolvo [FILE]\n"},
      {{"--version"}, "Tolvo 2.3\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.front() + " with " + std::to_string(c.Args.size()) + " arguments");
    const auto result = Run(c.Args);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out.rfind(c.OutStart, 0), 0u) << result.Out;
    EXPECT_EQ(result.Err, "");
  }
  EXPECT_EQ(Run({"--version"}).Out, "Tolvo 2.3\n");
  EXPECT_NE(Run({"--help"}).Out.find("tolvo /uninstall"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

  for (const char* notAnOption : {"--HELP", "--helpme"}) {
    const auto result = Run({notAnOption});
    EXPECT_EQ(result.ExitCode, 1) << notAnOption;
    EXPECT_EQ(result.Err.rfind(std::string("tolvo: ") + notAnOption + ": ", 0), 0u) << result.Err;
  }
}

TEST_F(TolvoBinary, WithoutArgumentsSaysTheWindowNeedsADisplay) {
  const auto result = Run({});
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_NE(result.Err.find("needs a display"), std::string::npos) << result.Err;
}

TEST_F(TolvoBinary, FailedConversionExitsOneAndKeepsTheDestination) {
  app_test::WriteFile(Dir / "broken.bmp", "BM not really a bitmap");
  app_test::WriteFile(Dir / "broken.gif", "old");
  const auto result = Run({"/ay", Dir / "broken.bmp"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Err, "");
  EXPECT_EQ(app_test::ReadFile(Dir / "broken.gif"), "old");
}

// A display whose socket exists: a file standing for a Wayland compositor's socket.
std::vector<std::string> WithDisplay(const app_test::TScratchDir& dir,
                                     std::vector<std::string> environment) {
  app_test::WriteFile(dir / "wayland-test", "");
  environment.push_back("XDG_RUNTIME_DIR=" + dir.Path());
  environment.push_back("WAYLAND_DISPLAY=wayland-test");
  return environment;
}

// With a display the program hands the run to the window program; where that cannot be
// started it says so and goes on without the window, as without a display.
TEST_F(TolvoBinary, WithoutItsWindowProgramGoesOnWithoutTheWindow) {
  const std::string lonely = Dir / "bin/tolvo";
  std::filesystem::create_directories(Dir / "bin");
  std::filesystem::copy_file(kProgram, lonely);
  app_test::WriteFile(Dir / "src.bmp", app_test::MakeBmp24(1, 1, {0x123456}));
  const std::vector<std::string> environment =
      WithDisplay(Dir, {"HOME=" + (Dir / "home"), "XDG_CONFIG_HOME=" + (Dir / "config"),
                        "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  const std::string message = "tolvo: Cannot start the window program: \"" + Dir.Path() +
                              "/libexec/tolvo/tolvo-window\". No such file or directory; going "
                              "on without the window.\n";
  const auto alone = app_test::RunProgram(lonely, {}, environment);
  EXPECT_EQ(alone.ExitCode, 2);
  EXPECT_EQ(alone.Err.rfind(message, 0), 0u) << alone.Err;
  EXPECT_NE(alone.Err.find("needs a display"), std::string::npos) << alone.Err;
  const auto converted =
      app_test::RunProgram(lonely, {"/ay", Dir / "src.bmp", Dir / "out.bmp"}, environment);
  EXPECT_EQ(converted.ExitCode, 0) << converted.Err;
  EXPECT_EQ(converted.Err, message);
  EXPECT_TRUE(std::filesystem::exists(Dir / "out.bmp"));
}

TEST_F(TolvoBinary, WithADisplayTheWindowProgramConverts) {
  app_test::WriteFile(Dir / "src.bmp", app_test::MakeBmp24(1, 1, {0x123456}));
  const auto result = app_test::RunProgram(
      kProgram, {"/ay", Dir / "src.bmp", Dir / "out.bmp"},
      WithDisplay(Dir, {"HOME=" + (Dir / "home"), "XDG_CONFIG_HOME=" + (Dir / "config"),
                        "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "QT_QPA_PLATFORM=offscreen"}));
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Err.find("window program"), std::string::npos) << result.Err;
  TBitmap out;
  out.LoadFromFile(Dir / "out.bmp");
  EXPECT_EQ(out.Canvas().Pixel(0, 0), TColor{0x123456});
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

}  // namespace

namespace {

class TolvoBinaryBitmaps : public TolvoBinary {
 protected:
  TolvoBinaryBitmaps() {
    app_test::WriteFile(Dir / "src.bmp", app_test::MakeBmp24(3, 1, {0x0000FF, 0x00FF00, 0xFF0000}));
  }
};

TEST_F(TolvoBinaryBitmaps, ConvertsBmpToBmpWithoutADisplay) {
  const auto result = Run({"/ay", Dir / "src.bmp", Dir / "out.bmp"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, "");
  TBitmap out;
  out.LoadFromFile(Dir / "out.bmp");
  EXPECT_EQ(out.Width(), 3);
  EXPECT_EQ(out.Canvas().Pixel(2, 0), TColor{0xFF0000});
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// On the terminal an error about a file names it first, as given on the command line, so a
// script converting many files can tell which one failed.
TEST_F(TolvoBinaryBitmaps, TerminalErrorsNameTheFileFirst) {
  // A GIF cut short inside its logical screen descriptor.
  app_test::WriteFile(Dir / "photo.gif", "GIF89a\x02\x00");
  std::filesystem::create_directory(Dir / "taken.gif");
  app_test::WriteFile(Dir / "taken.gif/inside", "x");
  GifBuilder huge;
  huge.Header().Screen(65535, 65535, 0x80).GlobalTable(2).Descriptor(0, 0, 1, 1).Pixels(2, {1});
  huge.Trailer();
  app_test::WriteFile(Dir / "huge.gif", std::string(huge.Bytes().begin(), huge.Bytes().end()));
  struct TCase {
    std::vector<std::string> Args;
    std::string ErrStart;
  };
  const TCase cases[] = {
      {{"/ay", Dir / "photo.gif", Dir / "out.bmp"},
       "tolvo: " + (Dir / "photo.gif") + ": Premature end of data\n"},
      {{"/ay", Dir / "missing.bmp"}, "tolvo: " + (Dir / "missing.bmp") + ": Cannot open file"},
      {{"/ay", Dir / "src.bmp", Dir / "taken.gif"},
       "tolvo: " + (Dir / "taken.gif") + ": Cannot create file"},
      // Once "std::bad_alloc" or "Out of memory".
      {{"/ay", Dir / "taken.gif", Dir / "out.bmp"},
       "tolvo: " + (Dir / "taken.gif") + ": Cannot open file \"" + (Dir / "taken.gif") +
           "\". Is a directory\n"},
      // Once "Out of system resources".
      {{"/ay", Dir / "huge.gif", Dir / "out.bmp"},
       "tolvo: " + (Dir / "huge.gif") +
           ": The picture is too large: 65535 x 65535 pixels, more than the limit of "
           "268435456 pixels\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[1]);
    const auto result = Run(c.Args);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err.rfind(c.ErrStart, 0), 0u) << result.Err;
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(Dir / "out.bmp"));
}

// Before, "tolvo /ay a.bmp b.bmp c.bmp" (a shell's *.bmp) replaced b.bmp and said nothing of
// c.bmp, and "/x" or "-y" converted like /a; now the usage is shown, status 2, and no file is
// touched.
TEST_F(TolvoBinaryBitmaps, RefusedCommandLinesShowTheUsageAndTouchNothing) {
  app_test::WriteFile(Dir / "b.bmp", "old b");
  app_test::WriteFile(Dir / "c.bmp", "old c");
  const std::vector<std::string> cases[] = {
      {"/ay", Dir / "src.bmp", Dir / "b.bmp", Dir / "c.bmp"},
      {"/x", Dir / "src.bmp"},
      {"-y", Dir / "src.bmp", Dir / "b.bmp"},
      {"/ay", "-"},  // standard input has no name to put the result beside
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1] + " with " + std::to_string(args.size()) + " arguments");
    // With a display too: the window is not started for a command line it would refuse.
    const auto result = app_test::RunProgram(
        kProgram, args,
        {"HOME=" + (Dir / "home"), "XDG_CONFIG_HOME=" + (Dir / "config"),
         "XDG_RUNTIME_DIR=" + Dir.Path(), "WAYLAND_DISPLAY=src.bmp", "PATH=/usr/bin:/bin"});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Err.rfind("tolvo: ", 0), 0u) << result.Err;
    EXPECT_NE(result.Err.find("\nUsage: tolvo [FILE]\n"), std::string::npos) << result.Err;
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(app_test::ReadFile(Dir / "b.bmp"), "old b");
    EXPECT_EQ(app_test::ReadFile(Dir / "c.bmp"), "old c");
    EXPECT_FALSE(std::filesystem::exists(Dir / "src.gif"));
  }
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// "tolvo /ay anim.gif anim.gif" once replaced an animation by its first frame silently.
TEST_F(TolvoBinaryBitmaps, AnimationOntoItselfIsRefusedOrAsked) {
  const auto frame = [](GifBuilder& gif, std::uint8_t index) -> GifBuilder& {
    return gif.GraphicControl(0, 10).Descriptor(0, 0, 2, 2).Pixels(2, {index, index, 0, 0});
  };
  GifBuilder gif;
  gif.Header().Screen(2, 2, 0x81).GlobalTable(4);
  frame(frame(gif, 1), 2).Trailer();
  const std::string animation(gif.Bytes().begin(), gif.Bytes().end());
  app_test::WriteFile(Dir / "anim.gif", animation);

  const auto refused = Run({"/ay", Dir / "anim.gif", Dir / "anim.gif"});
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_EQ(refused.Err, "tolvo: " + (Dir / "anim.gif") +
                             ": This is the source, an animation of 2 frames: the result would "
                             "keep only its first frame, so the file is left as it is. Name "
                             "another destination\n");
  const auto declined = Run({"/a", Dir / "anim.gif", Dir / "anim.gif"}, "n\n");
  EXPECT_EQ(declined.ExitCode, 0) << declined.Err;
  EXPECT_EQ(declined.Out.rfind((Dir / "anim.gif") + " is the source, an animation of 2 frames; "
                                                     "the result keeps only its first frame. "
                                                     "Replace? [y/N] ",
                               0),
            0u)
      << declined.Out;
  EXPECT_EQ(app_test::ReadFile(Dir / "anim.gif"), animation);
}

// A destination that is a symbolic link: the file it points to gets the picture and the link
// stays; a dangling link's target is created without the replace question.
TEST_F(TolvoBinaryBitmaps, LinkedDestinationKeepsTheLink) {
  std::filesystem::create_directory(Dir / "real");
  app_test::WriteFile(Dir / "real/old.gif", "old");
  std::filesystem::create_symlink(Dir / "real/old.gif", Dir / "existing.gif");
  std::filesystem::create_symlink("real/new.gif", Dir / "dangling.gif");
  struct TCase {
    const char* Link;
    const char* Target;
    const char* Input;
    bool Asked;
  };
  const TCase cases[] = {
      {"existing.gif", "real/old.gif", "y\n", true},
      {"dangling.gif", "real/new.gif", "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Link);
    const auto result = Run({"/a", Dir / "src.bmp", Dir / c.Link}, c.Input);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out.find("exists. Replace?") != std::string::npos, c.Asked) << result.Out;
    EXPECT_TRUE(std::filesystem::is_symlink(Dir / c.Link));
    EXPECT_EQ(app_test::ReadFile(Dir / c.Target).substr(0, 4), "GIF8");
  }
}

// "-" is standard input and a named pipe is read to its end: both convert as the file does
// (once the format check read the pipe's first bytes and the reader found the rest cut
// short); an error names the source as given.
TEST_F(TolvoBinaryBitmaps, SourceFromStandardInputOrANamedPipe) {
  ASSERT_EQ(Run({"/ay", Dir / "src.bmp", Dir / "file.gif"}).ExitCode, 0);
  const std::string bitmap = app_test::ReadFile(Dir / "src.bmp");
  const auto piped = Run({"/ay", "-", Dir / "stdin.gif"}, bitmap);
  EXPECT_EQ(piped.ExitCode, 0) << piped.Err;
  EXPECT_EQ(app_test::ReadFile(Dir / "stdin.gif"), app_test::ReadFile(Dir / "file.gif"));

  ASSERT_EQ(::mkfifo((Dir / "pipe").c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream pipe(Dir / "pipe", std::ios::binary);
    pipe << bitmap;
  });
  const auto named = Run({"/ay", Dir / "pipe", Dir / "pipe.gif"});
  writer.join();
  EXPECT_EQ(named.ExitCode, 0) << named.Err;
  EXPECT_EQ(app_test::ReadFile(Dir / "pipe.gif"), app_test::ReadFile(Dir / "file.gif"));

  const auto cut = Run({"/ay", "-", Dir / "cut.bmp"}, "GIF89a\x02\x00");
  EXPECT_EQ(cut.ExitCode, 1);
  EXPECT_EQ(cut.Err, "tolvo: -: Premature end of data\n");
  EXPECT_FALSE(std::filesystem::exists(Dir / "cut.bmp"));
}

// libpng and libjpeg are loaded when a picture needs them, not at every start: the dynamic
// loader's trace of a start names neither, that of a PNG written names libpng.
TEST_F(TolvoBinaryBitmaps, PictureLibrariesAreLoadedWhenFirstUsed) {
  const auto loaded = [&](const std::vector<std::string>& args) {
    const auto result = app_test::RunProgram(
        kProgram, args,
        {"HOME=" + (Dir / "home"), "XDG_CONFIG_HOME=" + (Dir / "config"), "PATH=/usr/bin:/bin",
         "LD_DEBUG=libs"});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    return std::pair(result.Err.find("libpng") != std::string::npos,
                     result.Err.find("libjpeg") != std::string::npos);
  };
  EXPECT_EQ(loaded({"--version"}), std::pair(false, false));
  EXPECT_EQ(loaded({"/ay", Dir / "src.bmp", Dir / "out.gif"}), std::pair(false, false));
  EXPECT_EQ(loaded({"/ay", Dir / "src.bmp", Dir / "out.png"}), std::pair(true, false));

  // A library of that name without libpng's functions (zlib under its name) gives the
  // loader's reason and writes nothing.
  std::string zlib;
  for (const char* folder : {"/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu", "/lib64", "/lib"})
    if (zlib.empty() && std::filesystem::exists(std::string(folder) + "/libz.so.1"))
      zlib = std::string(folder) + "/libz.so.1";
  if (zlib.empty()) GTEST_SKIP() << "no libz.so.1 found";
  std::filesystem::create_directory(Dir / "lib");
  std::filesystem::copy_file(zlib, Dir / "lib/libpng16.so.16");
  const auto result = app_test::RunProgram(
      kProgram, {"/ay", Dir / "src.bmp", Dir / "wrong.png"},
      {"HOME=" + (Dir / "home"), "XDG_CONFIG_HOME=" + (Dir / "config"), "PATH=/usr/bin:/bin",
       "LD_LIBRARY_PATH=" + (Dir / "lib")});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Err, "tolvo: " + (Dir / "wrong.png") +
                            ": Cannot load the library for this picture: libpng16.so.16: "
                            "png_create_info_struct is missing\n");
  EXPECT_FALSE(std::filesystem::exists(Dir / "wrong.png"));
}

TEST_F(TolvoBinaryBitmaps, OverwriteQuestionIsAnsweredOnStandardInput) {
  struct TCase {
    const char* Switch;
    const char* Input;
    bool Asked;
    bool Replaced;
  };
  const TCase cases[] = {
      {"/a", "n\n", true, false}, {"/a", "", true, false},  // end of input means No
      {"/a", "y\n", true, true},  {"/A", "YES\n", true, true}, {"/ay", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Switch) + " " + c.Input);
    app_test::WriteFile(Dir / "dest.bmp", "old");
    const auto result = Run({c.Switch, Dir / "src.bmp", Dir / "dest.bmp"}, c.Input);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out.find((Dir / "dest.bmp") + " exists. Replace?") != std::string::npos,
              c.Asked)
        << result.Out;
    EXPECT_EQ(app_test::ReadFile(Dir / "dest.bmp") != "old", c.Replaced);
  }
}

}  // namespace

}  // namespace tolvo
