// Runs the built program without a display, in a scratch home with its own config and data
// folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_test_support.h"
#include "platform/bitmap.h"

namespace {

const std::string kProgram = TOLVO_BINARY_DIR "/tolvo";

class TolvoBinary : public ::testing::Test {
 protected:
  app_test::TRunResult Run(const std::vector<std::string>& args, const std::string& input = {}) {
    return app_test::RunProgram(kProgram, args,
                                {"HOME=" + (Dir / "home"), "XDG_CONFIG_HOME=" + (Dir / "config"),
                                 "XDG_DATA_HOME=" + (Dir / "data"), "PATH=/usr/bin:/bin",
                                 "LANG=C.UTF-8"},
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
              "Run Setup.bat again if you would like to create associations.\n");
    for (const auto& file : VerbFiles()) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }
  // Batch runs store no settings.
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

TEST_F(TolvoBinary, SwitchAloneIsAFileThatFailsToOpen) {
  const auto result = Run({"/a"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Err, "");
  EXPECT_FALSE(std::filesystem::exists(Dir / "data"));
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

TEST_F(TolvoBinaryBitmaps, OverwriteQuestionIsAnsweredOnStandardInput) {
  struct TCase {
    const char* Switch;
    const char* Input;
    bool Asked;
    bool Replaced;
  };
  const TCase cases[] = {
      {"/a", "n\n", true, false}, {"/a", "", true, false},  // end of input means No
      {"/a", "y\n", true, true},  {"/A", "YES\n", true, true},
      {"/ay", "", false, true},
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
