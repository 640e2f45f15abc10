// TForm1, the converter's one window on Qt Widgets: four buttons to load and save, the GIF
// options (transparent color, picked by clicking the picture, and interlacing) and the
// picture. The window owns its converter (a TConverterModel), shows the converter's state,
// passes its events to the converter's handlers and answers the converter's questions
// (TConverterUI) with Qt's boxes through a TFormDialogs, which tests replace.
//
// Beyond the buttons: a file dropped on the window opens as from the command line, Ctrl+C
// copies the current picture as a GIF and a bitmap, Ctrl+V pastes a GIF or a bitmap as the
// new working picture, and loads and saves that take longer than half a second show a
// progress dialog.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/converter_model.h"
#include "app/converter_ui.h"
#include "app/gui/form_dialogs.h"
#include "app/gui/picture_view.h"
#include "app/gui/progress_glue.h"
#include "platform/picture.h"
#include "render/clipboard.h"

namespace tolvo {

// The color panel: a flat square with a single border whose background is a color; a click
// on it (press and release over it, any button) calls OnClick.
class TColorPanel : public QFrame {
 public:
  explicit TColorPanel(QWidget* parent);
  void SetColor(TColor color);
  TColor Color() const { return FColor; }
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TColor FColor = clWhite;
};

class TForm1 : public QWidget, private TConverterUI {
 public:
  // The window with its controls in their initial state and the logo read from its picture
  // data, which needs TGIFImage registered with the picture framework (GIFImageStartup);
  // without it the logo raises EInvalidGraphic. dialogs defaults to Qt's; clipboard
  // defaults to the system clipboard.
  explicit TForm1(TConverterEnvironment environment,
                  std::unique_ptr<TFormDialogs> dialogs = nullptr,
                  std::unique_ptr<TClipboard> clipboard = nullptr);
  ~TForm1() override;

  // The creation handler: FormCreate with the program's arguments (args[0] is the
  // program). An escaping error is shown in the error box and skips the rest of start-up,
  // the quit request included. Returns whether start-up completed.
  bool Create(const std::vector<std::string>& args);
  // Shows the window centred on its screen, minimized when start-up asked for it.
  void ShowAsStarted();

  // The converter the window shows.
  TConverterModel& Model() { return FModel; }
  const TConverterModel& Model() const { return FModel; }

  // Button handlers: prepare the dialog, run it and on OK call the operation.
  void btnLoadBMPClick();
  void btnLoadGIFClick();
  void btnSaveBMPClick();
  void btnSaveGIFClick();
  // Ctrl+C and Ctrl+V; copying before a picture is loaded does nothing, pasting with
  // nothing usable on the clipboard shows an information box.
  void CopyPicture();
  void PastePicture();
  // A file dropped on the window.
  void OpenDroppedFile(const std::string& path);

  // What the quit request does; by default it ends the application's event loop without
  // closing the window, so the close handler does not run.
  std::function<void()> OnQuit;

  // The controls, named as in the window's design.
  QPushButton btnLoadBMP;
  QPushButton btnLoadGIF;
  QPushButton btnSaveBMP;
  QPushButton btnSaveGIF;
  QGroupBox GroupBox1;
  QCheckBox chkTransparent;
  QLabel lblTransp_Color;
  TColorPanel panTransparentColor;
  QCheckBox chkInterlaced;
  TPictureView img;
  TPictureView imgTolvo;

  TFormDialogs& Dialogs() { return *FDialogs; }
  TProgressDialogGlue& ProgressGlue() { return FProgress; }
  TPicture& Logo() { return FLogo; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // TConverterUI
  void ShowInformation(const std::string& text) override;
  [[nodiscard]] bool AskYesNo(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void RequestQuit() override;
  void StateChanged() override;

  // The dialog a file button runs, and for saving the name it proposes: the current file's
  // with the new extension, without or with its folder.
  enum class TFileButtonKind : std::uint8_t { fbOpen, fbSaveBareName, fbSaveBesideCurrent };

  void CreateControls();
  void ConnectHandlers();
  // Runs a handler with the progress dialog attached; errors go to the error box.
  void RunFormHandler(const std::function<void()>& handler);
  // What the four file buttons share: a dialog that starts in WorkingDir and lists the
  // files of graphicClass, then moreFilters ("|name|patterns"...), then all files; on OK the
  // converter's operation runs on the chosen file.
  void RunFileButton(TFileButtonKind kind, const TGraphicClass& graphicClass,
                     void (TConverterModel::*operation)(const std::string&),
                     std::string_view moreFilters = {});
  // Every control takes the converter's state.
  void RefreshControls();

  std::unique_ptr<TFormDialogs> FDialogs;
  std::unique_ptr<TClipboard> FClipboard;
  TProgressDialogGlue FProgress;
  TConverterModel FModel;
  TPicture FLogo;
  QShortcut FCopyShortcut;
  QShortcut FPasteShortcut;
  // The picture last handed to img; a new one is made while the old one still exists, so
  // a changed picture never has the address of the one shown.
  TBitmap* FShownPicture = nullptr;
  bool FShownMinimized = false;
  int FBusy = 0;  // handlers running
};

}  // namespace tolvo
