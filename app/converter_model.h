// The converter without its window: the state of the main window's controls, the working
// bitmap and the operations and handlers that change them. A window owns one model, shows
// its state and passes its events to the handlers; the model talks back through
// TConverterUI. Every handler may throw; RunHandler shows the error the way the window's
// framework does.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_messages.h"
#include "app/converter_ui.h"
#include "platform/bitmap.h"
#include "platform/types.h"

namespace tolvo {

class TClipboard;
class TGIFImage;
struct TRgbaPicture;

// What the model needs to know about its surroundings.
struct TConverterEnvironment {
  // Absolute path of the program, written into the file-manager commands.
  std::string ProgramPath;
  // Settings file; empty means the per-user file of Kelpra/Tolvo.
  std::string SettingsFile;
  // Folder below which /setup writes; empty means DefaultDataHome() at the time of writing.
  std::string DataHome;
};

// The running program's own path and the per-user defaults.
TConverterEnvironment DefaultEnvironment();

// What start-up would refuse in args (args[0] is the program), in the user's terms; empty
// when it takes them. Two or more arguments are a conversion: the first must be /a, /t, /ay
// or /ty (any case), and a switch, a source and a destination are all it takes, so a fourth
// argument (a shell's "*.bmp") is refused rather than ignored. None, one file, "/setup" and
// "/uninstall" are always taken.
[[nodiscard]] std::string CommandLineProblem(const std::vector<std::string>& args);

// The state of the window's controls, as the window shows it.
struct TFormState {
  std::string Caption;
  bool Minimized = false;
  bool chkTransparentChecked = false;
  bool chkInterlacedChecked = false;
  TColor panTransparentColor = clWhite;
  bool panTransparentColorVisible = false;
  bool lblTransp_ColorVisible = false;
  bool imgTolvoVisible = true;
  bool btnSaveBMPEnabled = false;
  bool btnSaveGIFEnabled = false;
};

// What a picture brings besides its pixels when it becomes the working picture.
struct TPictureOptions {
  bool Transparent = false;  // "Transparent" checked
  bool Interlaced = false;   // "Interlaced" checked
  // The color panel's new color; none gives it WorkBitmap's transparent color once
  // WorkBitmap holds the picture.
  std::optional<TColor> PanelColor;
};

class TConverterModel {
 public:
  TConverterModel(TConverterUI& ui, TConverterEnvironment environment);
  virtual ~TConverterModel();
  TConverterModel(const TConverterModel&) = delete;
  TConverterModel& operator=(const TConverterModel&) = delete;

  // Start-up with the program's arguments (args[0] is the program): creates WorkBitmap,
  // reads the working directory and interprets the command line. A command line with a
  // CommandLineProblem raises Exception with the problem and the usage, converting nothing.
  // A conversion whose destination is its source file, an animation of more than one frame,
  // would keep only the first frame: /a and /t ask (naming that), /ay and /ty raise and
  // leave the file as it is.
  void FormCreate(const std::vector<std::string>& args);
  // Frees WorkBitmap and stores the working directory.
  void FormClose();

  // Runs a handler; an exception leaving it is shown through ShowError, or ShowFileError
  // when it left the loading of a picture file or a command-line conversion's save. Returns
  // whether it completed.
  bool RunHandler(const std::function<void()>& handler);

  // Loads path by its content: a PNG or JPEG through LoadPictureFile, a GIF or BMP as such;
  // another picture format raises "This is a <format> file; ..."; content of no known
  // format is loaded as a bitmap when the extension is ".bmp" (any case), else as a GIF, so
  // that the codec names what is wrong with it.
  void OpenPictureFile(const std::string& path);
  // The "Load BMP" button's file: a PNG or JPEG (told by its content) through
  // LoadPictureFile, anything else through LoadBitmapFile.
  void LoadBitmapButtonFile(const std::string& path);

  // The four conversions. On failure what was set before the failing step stays (the logo
  // hidden, WorkingDir and for loads CurrentFile); the caption changes only on success.
  // Both loads, and a paste, go through BeginPicture and TakePicture.
  virtual void LoadBitmapFile(const std::string& name);
  virtual void LoadGifFile(const std::string& name);
  virtual void SaveBitmapFile(const std::string& name);
  virtual void SaveGifFile(const std::string& name);
  // A PNG or JPEG file becomes the working picture as a bitmap would (a paletted PNG
  // without transparency as an 8-bit bitmap, anything else at 24 bits). When some pixel's
  // alpha is below 128, those pixels take a color the picture does not use, which becomes
  // the panel's color with "Transparent" checked, as a transparent GIF loads.
  virtual void LoadPictureFile(const std::string& name);
  // Writes WorkBitmap as a PNG file (through a temporary file renamed over the name), with
  // the panel's color as alpha 0 when "Transparent" is checked; right after a GIF was
  // loaded for a conversion to PNG, its first frame on the logical screen with its own
  // transparency as alpha instead.
  virtual void SavePngFile(const std::string& name);
  // The image "Save GIF" writes, made from WorkBitmap and the GIF options: all of the save
  // but the writing (GIFDefaults().ReductionMethod becomes rdOctreeSystem). Copying uses it too.
  std::unique_ptr<TGIFImage> MakeGifImage();

  // Taking a picture, in two steps around reading it, so that a picture that cannot be read
  // still hides the logo and names its file. BeginPicture: the logo gives way and name (empty
  // for a pasted picture) becomes CurrentFile.
  void BeginPicture(const std::string& name);
  // The check boxes and the color panel take the options, WorkBitmap takes picture (which may
  // be WorkBitmap itself, already holding it), the panel takes WorkBitmap's transparent color
  // unless the options name one, the caption becomes caption, the picture view shows a copy
  // and both save buttons are enabled. When WorkBitmap cannot take the picture the options
  // stay set; caption and save buttons stay as they were.
  void TakePicture(const TGraphic& picture, const TPictureOptions& options,
                   const std::string& caption);
  // A picture pasted from the clipboard becomes the working picture, without a file: the
  // caption becomes "Clipboard - " and AppTitle. A GIF brings its options (a GIF without
  // frames raises "Image is empty"); the picture is drawn before it is taken, so one that
  // cannot be drawn leaves the options and WorkBitmap as they were.
  void TakePastedGraphic(TGraphic& graphic);
  // Ctrl+C: the image "Save GIF" would write goes onto the clipboard as a GIF and a bitmap;
  // nothing happens before a picture is loaded.
  void CopyPicture(TClipboard& clipboard);
  // Ctrl+V: a GIF or a bitmap on the clipboard becomes the working picture; with neither
  // there, an information box says so.
  void PastePicture(TClipboard& clipboard);

  // Reads (load) or stores the working directory.
  void SyncWorkingDir(bool load);
  void RegisterGifVerbs();
  void RegisterBmpVerbs();
  void UnregisterVerbs();

  // Window events.
  void SetTransparentChecked(bool checked);  // the check box changed; runs chkTransparentClick
  void chkTransparentClick();
  void SetInterlacedChecked(bool checked);
  void panTransparentColorClick();
  // A mouse button went down at (x, y) of the picture's own coordinates.
  void imgMouseDown(int x, int y);

  const TFormState& State() const { return FState; }
  const std::string& AppTitle() const { return FAppTitle; }
  const std::string& CurrentFile() const { return FCurrentFile; }
  // Frames of the picture last loaded: 1 for a bitmap, the frame count of a GIF, 0 before a
  // load completes.
  int CurrentFrameCount() const { return FCurrentFrameCount; }
  const std::string& WorkingDir() const { return FWorkingDir; }
  void SetWorkingDir(const std::string& folder) { FWorkingDir = folder; }
  // The name a save dialog proposes for extension (".bmp", ".gif"): the current file's with
  // the new extension, bare or with its folder, or "Clipboard" for a pasted picture.
  [[nodiscard]] std::string ProposedSaveName(const std::string& extension, bool bare) const;
  // Null before FormCreate and after FormClose.
  TBitmap* WorkBitmap() { return FWorkBitmap.get(); }
  // The copy of WorkBitmap that the picture view shows; null until the first load.
  TBitmap* Picture() { return FPicture.get(); }
  bool QuitRequested() const { return FQuitRequested; }
  const TConverterEnvironment& Environment() const { return FEnvironment; }

  // Attached as OnProgress to the images the GIF conversions read and write, so a window
  // can show how far a long load or save has come.
  TProgressEvent OnOperationProgress;

 protected:
  void SetCurrentFile(const std::string& name) { FCurrentFile = name; }
  void SetCurrentFrameCount(int count) { FCurrentFrameCount = count; }

 private:
  void SetCaption(const std::string& caption);
  void SetPanelColor(TColor color);
  // WorkBitmap, or EInvalidGraphicOperation when there is none.
  TBitmap& RequireWorkBitmap();
  // The picture view takes a copy of WorkBitmap.
  void ShowPicture();
  void EnableSaveButtons();
  void Changed() { FUI.StateChanged(); }
  void RequestQuit();
  void ConvertFromCommandLine(const std::vector<std::string>& args);
  // Runs operation on fileName; an exception leaving it names fileName for RunHandler
  // (the innermost file wins).
  void WorkOnFile(const std::string& fileName, const std::function<void()>& operation);

  TConverterUI& FUI;
  TConverterEnvironment FEnvironment;
  TFormState FState;
  std::string FAppTitle;
  std::string FCurrentFile;
  int FCurrentFrameCount = 0;
  std::string FWorkingDir;
  std::unique_ptr<TBitmap> FWorkBitmap;
  std::unique_ptr<TBitmap> FPicture;
  bool FQuitRequested = false;
  // The file whose operation raised the exception RunHandler is catching; empty for others.
  std::string FFailedFile;
  // A command-line conversion writes a PNG: a GIF load keeps its first frame with alpha.
  bool FKeepGifAlpha = false;
  // That frame, while the loaded GIF is the working picture.
  std::unique_ptr<TRgbaPicture> FGifAlpha;
  // The working picture came from a PNG or JPEG file.
  bool FFromPictureFile = false;
};

}  // namespace tolvo
