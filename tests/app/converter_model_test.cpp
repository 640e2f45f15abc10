/*
 * Runs the model through start-up, command lines and closing without converting a picture:
 * TRecordingModel replaces the loads and saves with notes in Calls, and TRecordingUI collects
 * questions and messages and gives a fixed answer. A typical test passes arguments to FormCreate
 * and then compares calls, questions and the quit request with a table row. The tables write the
 * scratch folder as "@"; Args and Expand put the real path in on both sides of the comparison.
 * RunHandler wraps FormCreate where an error is expected, since it turns the exception into a
 * message and returns false.
 */
#include "app/converter_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_test_support.h"
#include "app/settings.h"
#include "platform/exceptions.h"

namespace tolvo {

namespace {

// A model whose four conversions only record what would run, with the state that matters
// at that moment; loads set CurrentFile as the real ones do.
class TRecordingModel : public TConverterModel {
 public:
  using TConverterModel::TConverterModel;

  void LoadBitmapFile(const std::string& name) override { Load("LoadBitmapFile", name); }
  void LoadGifFile(const std::string& name) override { Load("LoadGifFile", name); }
  void SaveBitmapFile(const std::string& name) override { Save("SaveBitmapFile", name); }
  void SaveGifFile(const std::string& name) override { Save("SaveGifFile", name); }
  void LoadPictureFile(const std::string& name) override { Load("LoadPictureFile", name); }
  void SavePngFile(const std::string& name) override { Save("SavePngFile", name); }

  std::vector<std::string> Calls;
  // Name of the operation that throws, without the file name. The attempt is still noted in Calls.
  std::string FailingCall;
  // Reported after each load that succeeds; the model uses it to tell an animation from a still
  // picture.
  int FramesLoaded = 1;

 private:
  void Load(const std::string& operation, const std::string& name) {
    Calls.push_back(operation + " " + name);
    // Throws before the file name and frame count are set, so a failing load leaves both as they
    // were.
    if (operation == FailingCall) throw EFOpenError("Cannot open file \"" + name + "\"");
    SetCurrentFile(name);
    SetCurrentFrameCount(FramesLoaded);
  }
  void Save(const std::string& operation, const std::string& name) {
    // The suffix catches the check box at the moment of saving, which is how the /t and /ty
    // switches become visible in Calls.
    Calls.push_back(operation + " " + name +
                    (State().chkTransparentChecked ? " transparent" : " opaque"));
    if (operation == FailingCall) throw EFCreateError("Cannot create file \"" + name + "\"");
  }
};

class ConverterModelTest : public ::testing::Test {
 protected:
  // One existing file for each output format, for the questions about replacing. Their text shows
  // later whether a file was touched.
  ConverterModelTest() {
    app_test::WriteFile(Dir / "exists.gif", "old");
    app_test::WriteFile(Dir / "exists.bmp", "old");
    app_test::WriteFile(Dir / "exists.png", "old");
  }

  // Settings and data folder lie in the scratch folder, which keeps stored settings and /setup
  // entries out of the user's own folders.
  TConverterEnvironment Environment() const {
    return {"/usr/bin/tolvo", Dir / "Tolvo.conf", Dir / "data"};
  }

  // The program's arguments with "@" standing for the scratch folder.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    // Replaces just the first "@" of a text, so a table entry can hold one path.
    for (auto& a : args) {
      if (const auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, Dir.Path());
    }
    // The program name goes first because the model takes the list as a command line, where the
    // real arguments start at index 1.
    args.insert(args.begin(), "/usr/bin/tolvo");
    return args;
  }
  // Args adds the program name, which expected texts must not have, so it is taken off again.
  std::vector<std::string> Expand(const std::vector<std::string>& texts) const {
    auto expanded = Args(texts);
    expanded.erase(expanded.begin());
    return expanded;
  }

  app_test::TScratchDir Dir;
  app_test::TRecordingUI UI;
};

struct TCommandCase {
  const char* Name;
  std::vector<std::string> Args;
  bool Answer;
  std::vector<std::string> Calls;
  std::vector<std::string> Questions;
};

TEST_F(ConverterModelTest, CommandLineConversions) {
  const TCommandCase cases[] = {
      {"bmp to gif beside the source", {"/a", "@/Logo.BMP"}, false,
       {"LoadBitmapFile @/Logo.BMP", "SaveGifFile @/Logo.gif opaque"}, {}},
      {"switch in capitals", {"/A", "@/pic.bmp"}, false,
       {"LoadBitmapFile @/pic.bmp", "SaveGifFile @/pic.gif opaque"}, {}},
      {"gif to bmp beside the source", {"/a", "@/anim.gif"}, false,
       {"LoadGifFile @/anim.gif", "SaveBitmapFile @/anim.bmp opaque"}, {}},
      {"only the last extension goes", {"/a", "@/photo.tar.bmp"}, false,
       {"LoadBitmapFile @/photo.tar.bmp", "SaveGifFile @/photo.tar.gif opaque"}, {}},
      {"no extension reads as gif", {"/a", "@/picture"}, false,
       {"LoadGifFile @/picture", "SaveBitmapFile @/picture.bmp opaque"}, {}},
      {"png destination writes a png", {"/a", "@/pic.bmp", "@/out.PNG"}, false,
       {"LoadBitmapFile @/pic.bmp", "SavePngFile @/out.PNG opaque"}, {}},
      {"another destination writes a gif", {"/a", "@/pic.bmp", "@/out.jpg"}, false,
       {"LoadBitmapFile @/pic.bmp", "SaveGifFile @/out.jpg opaque"}, {}},
      {"destination without extension writes a gif", {"/a", "@/a.gif", "@/out"}, false,
       {"LoadGifFile @/a.gif", "SaveGifFile @/out opaque"}, {}},
      {"bmp destination in capitals", {"/a", "@/a.gif", "@/OUT.BMP"}, false,
       {"LoadGifFile @/a.gif", "SaveBitmapFile @/OUT.BMP opaque"}, {}},
      {"/t makes the gif transparent", {"/t", "@/pic.bmp"}, false,
       {"LoadBitmapFile @/pic.bmp", "SaveGifFile @/pic.gif transparent"}, {}},
      {"/ty to a bmp, existing, not asked", {"/Ty", "@/exists.gif"}, false,
       {"LoadGifFile @/exists.gif", "SaveBitmapFile @/exists.bmp transparent"}, {}},
      {"/ay never asks", {"/ay", "@/exists.bmp", "@/exists.png"}, false,
       {"LoadBitmapFile @/exists.bmp", "SavePngFile @/exists.png opaque"}, {}},
      {"existing destination, Yes", {"/a", "@/exists.bmp"}, true,
       {"LoadBitmapFile @/exists.bmp", "SaveGifFile @/exists.gif opaque"},
       {"@/exists.gif exists. Replace?"}},
      {"existing destination, No", {"/t", "@/exists.bmp"}, false,
       {"LoadBitmapFile @/exists.bmp"}, {"@/exists.gif exists. Replace?"}},
      {"/setup as second argument is the source", {"/a", "/setup"}, false,
       {"LoadGifFile /setup", "SaveBitmapFile /setup.bmp opaque"}, {}},
      {"a failed expansion opens the empty name", {"/a", "@/No~Such/a.bmp"}, false,
       {"LoadGifFile ", "SaveBitmapFile .bmp opaque"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new UI and model for each row, so that counts start at zero and no check box is left over.
    app_test::TRecordingUI ui;
    ui.Answer = c.Answer;
    TRecordingModel model(ui, Environment());
    // Called without RunHandler, so an unexpected exception fails the test instead of becoming a
    // message.
    model.FormCreate(Args(c.Args));
    EXPECT_EQ(model.Calls, Expand(c.Calls));
    EXPECT_EQ(ui.Questions, Expand(c.Questions));
    // Holds for the row answered No as well: declining skips the save but the run still ends.
    EXPECT_TRUE(model.QuitRequested());
    EXPECT_EQ(ui.QuitRequests, 1);
    EXPECT_TRUE(model.State().Minimized);
    EXPECT_EQ(model.State().panTransparentColorVisible, model.State().chkTransparentChecked);
    EXPECT_TRUE(ui.Information.empty());
  }
}

// A shell's "*.bmp" once replaced the second file by the first and dropped the rest, and any
// first argument converted: neither converts now, and nothing is loaded or asked.
TEST_F(ConverterModelTest, RefusesUnknownSwitchesAndExtraArguments) {
  struct TCase {
    std::vector<std::string> Args;
    const char* Problem;
  };
  // Some rows hold only the start of the message. The last row shows that an empty fourth argument
  // still counts as one.
  const TCase cases[] = {
      {{"/ay", "@/a.bmp", "@/b.bmp", "@/c.bmp"},
       "too many arguments: a conversion takes a switch, SOURCE and DESTINATION; \"@/c.bmp\" is "
       "one more (convert one file per command)"},
      {{"/a", "@/a.bmp", "@/b.gif", "@/c.bmp", "@/d.bmp"}, "too many arguments"},
      {{"/x", "@/exists.gif"}, "\"/x\" is not a conversion switch (/a, /t, /ay or /ty)"},
      {{"-y", "@/exists.bmp", "@/exists.gif"}, "\"-y\" is not a conversion switch"},
      {{"@/a.bmp", "@/exists.gif"}, "\"@/a.bmp\" is not a conversion switch"},
      {{"/setup", "@/a.bmp"}, "\"/setup\" is not a conversion switch"},
      {{"/aY", "@/a.bmp", "@/b.gif", ""}, "too many arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0] + " with " + std::to_string(c.Args.size()) + " arguments");
    const std::vector<std::string> args = Args(c.Args);
    const std::string problem = CommandLineProblem(args);
    EXPECT_EQ(problem.find(Expand({c.Problem})[0]), 0u) << problem;
    app_test::TRecordingUI ui;
    TRecordingModel model(ui, Environment());
    EXPECT_FALSE(model.RunHandler([&] { model.FormCreate(args); }));
    ASSERT_EQ(ui.Errors.size(), 1u);
    // The shown error is the problem, a blank line and then the usage text.
    EXPECT_EQ(ui.Errors[0].rfind(problem + "\n\nUsage: tolvo", 0), 0u) << ui.Errors[0];
    EXPECT_TRUE(model.Calls.empty());
    EXPECT_TRUE(ui.Questions.empty());
    EXPECT_FALSE(model.QuitRequested());
  }
  // Naming the type of the first list fixes the element type for the bare lists after it. A single
  // argument is not checked as a switch, so /x alone passes.
  for (const std::vector<std::string>& fine :
       {std::vector<std::string>{}, {"/x"}, {"/setup"}, {"/A", "a.bmp"}, {"/ty", "a", "b"}}) {
    EXPECT_EQ(CommandLineProblem(Args(fine)), "");
  }
}

// Converting an animation onto itself keeps only its first frame: asked with /a and /t in
// those words, refused with /ay and /ty; a still picture, or another file, converts as before.
TEST_F(ConverterModelTest, ConvertingAnAnimationOntoItselfAsksOrRefuses) {
  // A second name for the same file: comparing the paths as text would not find that link.gif is
  // the source.
  std::filesystem::create_symlink(Dir / "exists.gif", Dir / "link.gif");
  struct TCase {
    std::vector<std::string> Args;
    int Frames;
    bool Answer;
    std::vector<std::string> Calls;
    std::vector<std::string> Questions;
    const char* Error;
  };
  const char* question =
      "@/exists.gif is the source, an animation of 14 frames; the result keeps only its first "
      "frame. Replace?";
  // With 14 frames /a asks in its own words and /ay refuses; with 1 frame /ay saves onto the
  // source as usual. Every row names a destination, which the loop below relies on for Args[2].
  const TCase cases[] = {
      {{"/ay", "@/exists.gif", "@/exists.gif"}, 14, false, {"LoadGifFile @/exists.gif"}, {},
       "This is the source, an animation of 14 frames: the result would keep only its first "
       "frame, so the file is left as it is. Name another destination"},
      {{"/ty", "@/exists.gif", "@/./link.gif"}, 2, false, {"LoadGifFile @/exists.gif"}, {},
       "This is the source, an animation of 2 frames"},
      {{"/a", "@/exists.gif", "@/exists.gif"}, 14, false, {"LoadGifFile @/exists.gif"},
       {question}, nullptr},
      {{"/A", "@/exists.gif", "@/exists.gif"}, 14, true,
       {"LoadGifFile @/exists.gif", "SaveGifFile @/exists.gif opaque"}, {question}, nullptr},
      {{"/ay", "@/exists.gif", "@/exists.gif"}, 1, false,
       {"LoadGifFile @/exists.gif", "SaveGifFile @/exists.gif opaque"}, {}, nullptr},
      {{"/ay", "@/exists.gif", "@/exists.png"}, 14, false,
       {"LoadGifFile @/exists.gif", "SavePngFile @/exists.png opaque"}, {}, nullptr},
      {{"/a", "@/exists.bmp", "@/exists.bmp"}, 1, false, {"LoadBitmapFile @/exists.bmp"},
       {"@/exists.bmp exists. Replace?"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[2] + " " + std::to_string(c.Frames));
    app_test::TRecordingUI ui;
    ui.Answer = c.Answer;
    TRecordingModel model(ui, Environment());
    model.FramesLoaded = c.Frames;
    const bool done = model.RunHandler([&] { model.FormCreate(Args(c.Args)); });
    // An answer of No is not an error, so RunHandler still returns true.
    EXPECT_EQ(done, c.Error == nullptr);
    EXPECT_EQ(model.Calls, Expand(c.Calls));
    EXPECT_EQ(ui.Questions, Expand(c.Questions));
    if (c.Error != nullptr) {
      ASSERT_EQ(ui.FileErrors.size(), 1u);
      // The error names the destination as it was typed, so link.gif and not the file it leads to.
      EXPECT_EQ(ui.FileErrors[0].first, Expand({c.Args[2]})[0]);
      EXPECT_EQ(ui.FileErrors[0].second.rfind(c.Error, 0), 0u) << ui.FileErrors[0].second;
    }
  }
  // The recorder writes nothing, so this checks that the model itself leaves the file alone before
  // the save.
  EXPECT_EQ(app_test::ReadFile(Dir / "exists.gif"), "old");
}

TEST_F(ConverterModelTest, StartWithoutArgumentsOrWithOneFileStaysOpen) {
  struct TCase {
    std::vector<std::string> Args;
    std::vector<std::string> Calls;
  };
  const TCase cases[] = {
      {{}, {}},
      {{"@/pic.BMP"}, {"LoadBitmapFile @/pic.BMP"}},
      {{"@/anim.gif"}, {"LoadGifFile @/anim.gif"}},
      // A switch alone is a file name.
      {{"/a"}, {"LoadGifFile /a"}},
      {{"/ty"}, {"LoadGifFile /ty"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.empty() ? "(none)" : c.Args[0]);
    app_test::TRecordingUI ui;
    TRecordingModel model(ui, Environment());
    model.FormCreate(Args(c.Args));
    EXPECT_EQ(model.Calls, Expand(c.Calls));
    EXPECT_FALSE(model.QuitRequested());
    EXPECT_FALSE(model.State().Minimized);
    EXPECT_EQ(model.State().Caption, "Tolvo 2.3");
    EXPECT_EQ(model.AppTitle(), "Tolvo 2.3");
    // The working bitmap exists from start-up on, even when nothing was loaded.
    ASSERT_NE(model.WorkBitmap(), nullptr);
  }
}

TEST_F(ConverterModelTest, SetupAndUninstallInAnyCase) {
  const char* setupText =
      "Association with GIF and BMP files created!\n\n"
      "Right-Click any .bmp or .gif file and choose what you want to do with it.";
  const char* uninstallText =
      "Association with GIF and BMP files removed!\n\n"
      "Run tolvo /setup again if you would like to create associations.";
  const std::string entry = Dir / "data/applications/kelpra-tolvo.desktop";
  struct TCase {
    const char* Argument;
    const char* Text;
    bool Installed;
  };
  // The rows build on each other through the shared folder: install, remove, remove again with
  // nothing left, install anew. The third shows that removing twice still reports success.
  const TCase cases[] = {{"/Setup", setupText, true},
                         {"/UNINSTALL", uninstallText, false},
                         {"/uninstall", uninstallText, false},
                         {"/setup", setupText, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Argument);
    app_test::TRecordingUI ui;
    TRecordingModel model(ui, Environment());
    model.FormCreate(Args({c.Argument}));
    EXPECT_TRUE(model.Calls.empty());
    EXPECT_EQ(ui.Information, std::vector<std::string>{c.Text});
    EXPECT_TRUE(model.QuitRequested());
    EXPECT_EQ(std::filesystem::exists(entry), c.Installed);
  }
}

TEST_F(ConverterModelTest, FailedBatchConversionStaysOpenMinimized) {
  // Fails once in the load and once in the save, to cover both halves of the conversion.
  for (const char* failing : {"LoadBitmapFile", "SaveGifFile"}) {
    SCOPED_TRACE(failing);
    app_test::TRecordingUI ui;
    TRecordingModel model(ui, Environment());
    model.FailingCall = failing;
    EXPECT_FALSE(model.RunHandler([&] { model.FormCreate(Args({"/ay", "@/a.bmp"})); }));
    ASSERT_EQ(ui.Errors.size(), 1u);
    EXPECT_EQ(ui.Errors[0].rfind("Cannot ", 0), 0u);
    EXPECT_FALSE(model.QuitRequested());
    EXPECT_EQ(ui.QuitRequests, 0);
    // The window is minimized before the conversion starts and stays so after the error.
    EXPECT_TRUE(model.State().Minimized);
  }
}

TEST_F(ConverterModelTest, WorkingDirIsReadAtStartAndStoredOnlyOnClose) {
  TWorkingDirSettings(Dir / "Tolvo.conf").Write("/pics/");
  {
    // The inner block destroys the model before the settings are read, so a store from its
    // destructor would show too.
    TRecordingModel model(UI, Environment());
    model.FormCreate(Args({"/ay", "@/a.bmp"}));
    EXPECT_EQ(model.WorkingDir(), "/pics/");
  }
  // The batch run ended by its quit request and stored nothing.
  EXPECT_EQ(TWorkingDirSettings(Dir / "Tolvo.conf").Read(), "/pics/");

  {
    TRecordingModel model(UI, Environment());
    model.FormCreate(Args({}));
    // Changes the folder in memory; FormClose is what writes it to the settings and also frees the
    // working bitmap.
    model.SetWorkingDir("/other/");
    model.FormClose();
    EXPECT_EQ(model.WorkBitmap(), nullptr);
  }
  TRecordingModel next(UI, Environment());
  next.FormCreate(Args({}));
  EXPECT_EQ(next.WorkingDir(), "/other/");
}

TEST_F(ConverterModelTest, ColorPanelFollowsTheTransparentCheckBox) {
  TRecordingModel model(UI, Environment());
  model.FormCreate(Args({}));
  EXPECT_FALSE(model.State().panTransparentColorVisible);
  EXPECT_FALSE(model.State().lblTransp_ColorVisible);
  model.SetTransparentChecked(true);
  EXPECT_TRUE(model.State().panTransparentColorVisible);
  EXPECT_TRUE(model.State().lblTransp_ColorVisible);
  model.SetTransparentChecked(false);
  EXPECT_FALSE(model.State().panTransparentColorVisible);
  EXPECT_FALSE(model.State().lblTransp_ColorVisible);
}

TEST_F(ConverterModelTest, InitialStateAndPanelHint) {
  TRecordingModel model(UI, Environment());
  model.FormCreate(Args({}));
  // A reference into the model, so later reads see changes; the color kept in before is a copy for
  // that reason.
  const TFormState& state = model.State();
  EXPECT_TRUE(state.imgTolvoVisible);
  EXPECT_FALSE(state.btnSaveBMPEnabled);
  EXPECT_FALSE(state.btnSaveGIFEnabled);
  EXPECT_FALSE(state.chkTransparentChecked);
  EXPECT_FALSE(state.chkInterlacedChecked);
  EXPECT_EQ(model.Picture(), nullptr);
  EXPECT_EQ(model.CurrentFile(), "");

  // Clicking the picture before any load changes nothing.
  const TColor before = state.panTransparentColor;
  model.imgMouseDown(0, 0);
  EXPECT_EQ(state.panTransparentColor, before);

  model.panTransparentColorClick();
  EXPECT_EQ(UI.Information,
            std::vector<std::string>{"Click the image to select transparent color!"});
}

TEST_F(ConverterModelTest, OperationsBeforeStartUpRaiseInsteadOfCrashing) {
  // Uses the real model, as the recorder would replace the very save that is tested. FormCreate is
  // not called, so there is no working bitmap.
  TConverterModel model(UI, Environment());
  EXPECT_THROW(model.SaveBitmapFile(Dir / "x.bmp"), EInvalidGraphicOperation);
  EXPECT_FALSE(std::filesystem::exists(Dir / "x.bmp"));
}

}  // namespace

}  // namespace tolvo
