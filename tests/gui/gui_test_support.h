// Helpers of the window tests: dialogs with preset answers and a window built around them
// in a scratch folder.
#pragma once

#include <QTest>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/gui/Tolvo_f1.h"
#include "app/gui/form_dialogs.h"

namespace tolvo {

namespace gui_test {

// Answers every dialog from its queue (an empty queue cancels) and records what was asked.
class TPresetDialogs : public TFormDialogs {
 public:
  std::optional<std::string> ExecuteOpen(QWidget*, const TFileDialogSetup& setup) override {
    OpenSetups.push_back(setup);
    return Next(OpenAnswers);
  }
  std::optional<std::string> ExecuteSave(QWidget*, const TFileDialogSetup& setup) override {
    SaveSetups.push_back(setup);
    return Next(SaveAnswers);
  }
  void ShowInformation(QWidget*, const std::string& text) override { Information.push_back(text); }
  bool AskYesNo(QWidget*, const std::string& text) override {
    Questions.push_back(text);
    return Answer;
  }
  void ShowError(QWidget*, const std::string& text) override { Errors.push_back(text); }

  std::deque<std::optional<std::string>> OpenAnswers;
  std::deque<std::optional<std::string>> SaveAnswers;
  bool Answer = false;
  std::vector<TFileDialogSetup> OpenSetups;
  std::vector<TFileDialogSetup> SaveSetups;
  std::vector<std::string> Information;
  std::vector<std::string> Questions;
  std::vector<std::string> Errors;

 private:
  static std::optional<std::string> Next(std::deque<std::optional<std::string>>& answers) {
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// A window with preset dialogs whose settings and file-manager folders lie in a scratch
// folder; the quit request is counted instead of ending the event loop.
class TWindowFixture {
 public:
  TWindowFixture() {
    auto dialogs = std::make_unique<TPresetDialogs>();
    Dialogs = dialogs.get();
    Window = std::make_unique<TForm1>(Environment(), std::move(dialogs));
    Window->OnQuit = [this] { ++QuitRequests; };
  }

  TConverterEnvironment Environment() const {
    TConverterEnvironment environment;
    environment.ProgramPath = "/usr/bin/tolvo";
    environment.SettingsFile = SettingsFile();
    environment.DataHome = Dir / "data";
    return environment;
  }
  std::string SettingsFile() const { return Dir / "Tolvo.conf"; }

  // Starts like the program and shows the window.
  void Start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "tolvo");
    Window->Create(args);
    Window->ShowAsStarted();
    WaitForExposure();
  }

  // Writes a BMP into the scratch folder and returns its name.
  std::string WriteBmp(const std::string& name, int width, int height,
                       const std::vector<std::uint32_t>& pixels) const {
    const std::string path = Dir / name;
    app_test::WriteFile(path, app_test::MakeBmp24(width, height, pixels));
    return path;
  }
  // The same picture as an 8-bit BMP whose color table holds exactly its colors.
  std::string WritePalettedBmp(const std::string& name, int width, int height,
                               const std::vector<std::uint32_t>& pixels) const {
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        bitmap.Canvas().SetPixel(x, y, pixels[static_cast<std::size_t>(y * width + x)]);
      }
    }
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    const std::string path = Dir / name;
    bitmap.SaveToFile(path);
    return path;
  }
  std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::string path = Dir / name;
    app_test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }

  void LoadBmpThroughTheButton(const std::string& path) {
    Dialogs->OpenAnswers.push_back(path);
    QTest::mouseClick(&Window->btnLoadBMP, Qt::LeftButton);
  }
  void LoadGifThroughTheButton(const std::string& path) {
    Dialogs->OpenAnswers.push_back(path);
    QTest::mouseClick(&Window->btnLoadGIF, Qt::LeftButton);
  }

  app_test::TScratchDir Dir;
  TPresetDialogs* Dialogs = nullptr;
  std::unique_ptr<TForm1> Window;
  int QuitRequests = 0;

 private:
  void WaitForExposure() {
    if (!Window->isMinimized()) (void)QTest::qWaitForWindowExposed(Window.get());
  }
};

}  // namespace gui_test

}  // namespace tolvo
