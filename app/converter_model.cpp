/*
 * Starts the converter, runs its command line and keeps the window state its handlers change.
 * FormCreate has to come first, because it makes the working bitmap that loads and saves require;
 * given two or more arguments it hands over to ConvertFromCommandLine, which loads, sets the
 * options, saves and asks to quit. A load calls BeginPicture before reading and TakePicture
 * afterwards. Setters write FState and then notify the UI through Changed. Failures travel as
 * exceptions: WorkOnFile notes the file concerned, and RunHandler turns both into one message.
 */
#include "app/converter_model.h"

#include <cstdint>
#include <filesystem>
#include <new>
#include <system_error>

#include "app/path_utils.h"
#include "app/settings.h"
#include "app/shell_verbs.h"
#include "pictures/picture_files.h"
#include "platform/exceptions.h"

namespace tolvo {

namespace {

bool IsPngName(const std::string& fileName) {
  return LowerCase(ExtractFileExt(fileName)) == ".png";
}

// The format of the file's first bytes; a file that cannot be read counts as unknown, so
// that its loader reports why, as it always has.
TPictureFileFormat ContentFormat(const std::string& fileName) {
  try {
    return PictureFileFormat(fileName);
  } catch (const std::exception&) {
    return TPictureFileFormat::ffUnknown;
  }
}

}  // namespace

TConverterEnvironment DefaultEnvironment() {
  TConverterEnvironment environment;
  std::error_code error;
  // On Linux this link names the running executable. If it cannot be read, ProgramPath stays
  // empty, which VerbsFor refuses when verbs are to be written.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) environment.ProgramPath = self.string();
  return environment;
}

namespace {

bool IsConversionSwitch(const std::string& argument) {
  const std::string lower = LowerCase(argument);
  return lower == "/a" || lower == "/t" || lower == "/ay" || lower == "/ty";
}

// Whether both names lead to one existing file (links and other spellings included).
bool SameExistingFile(const std::string& a, const std::string& b) {
  std::error_code error;
  // With an error_code the call reports failure instead of throwing, so a destination that does
  // not exist yet simply counts as a different file.
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

std::string CommandLineProblem(const std::vector<std::string>& args) {
  // args[0] is the program, so fewer than three entries means at most one argument, which
  // FormCreate interprets itself.
  if (args.size() < 3) return {};
  if (!IsConversionSwitch(args[1])) return FormatAppText(app_msg::UnknownSwitch, {args[1]});
  // Program, switch, source and destination make four entries; args[4] is the first one too many
  // and the one the message names.
  if (args.size() > 4) return FormatAppText(app_msg::TooManyArguments, {args[4]});
  // Without a destination the output name is derived from the source's name, and standard input
  // has none to offer.
  if (args.size() == 3 && args[2] == "-")
    return std::string(app_msg::StandardInputNeedsDestination);
  return {};
}

TConverterModel::TConverterModel(TConverterUI& ui, TConverterEnvironment environment)
    : FUI(ui), FEnvironment(std::move(environment)) {}

TConverterModel::~TConverterModel() = default;

void TConverterModel::FormCreate(const std::vector<std::string>& args) {
  // The bitmap must exist before the arguments are interpreted, since they may load a picture. The
  // stored working folder is also read before that, because loading a file replaces FWorkingDir.
  FWorkBitmap = std::make_unique<TBitmap>();
  FAppTitle = app_msg::AppTitle;
  SetCaption(FAppTitle);
  SyncWorkingDir(true);

  // size() is unsigned, so subtracting from an empty list would wrap around to a huge count.
  const std::size_t count = args.empty() ? 0 : args.size() - 1;
  if (count == 1) {
    const std::string argument = LowerCase(args[1]);
    if (argument == "/uninstall") {
      UnregisterVerbs();
      FUI.ShowInformation(std::string(app_msg::UninstallDone));
      RequestQuit();
    } else if (argument == "/setup") {
      RegisterGifVerbs();
      RegisterBmpVerbs();
      FUI.ShowInformation(std::string(app_msg::SetupDone));
      RequestQuit();
    } else {
      OpenPictureFile(ExpandShortPath(args[1]));
    }
  } else if (count >= 2) {
    // This check has to precede ConvertFromCommandLine, which treats a switch it does not
    // recognise like "/a".
    if (const std::string problem = CommandLineProblem(args); !problem.empty()) {
      throw Exception(problem + "\n\n" + std::string(app_msg::Usage));
    }
    ConvertFromCommandLine(args);
  }
}

void TConverterModel::ConvertFromCommandLine(const std::vector<std::string>& args) {
  FState.Minimized = true;
  Changed();
  const std::string switchText = LowerCase(args[1]);
  // "-" is standard input, read to its end; the working folder stays where it was.
  const bool standardInput = args[2] == "-";
  const std::string source = standardInput ? std::string("/dev/stdin") : ExpandShortPath(args[2]);
  // Decided before the source is opened, because it is the load that keeps a GIF's frame with
  // alpha; afterwards it would be too late.
  FKeepGifAlpha = args.size() > 3 && IsPngName(ExpandShortPath(args[3]));
  // Loading sets FWorkingDir to the source's folder, which for standard input would be that of
  // /dev/stdin. The old value is kept so that both the failing and the successful path can put it
  // back.
  const std::string workingDir = FWorkingDir;
  try {
    OpenPictureFile(source);
  } catch (...) {
    if (standardInput) {
      FWorkingDir = workingDir;
      if (FFailedFile == source) FFailedFile = args[2];  // named as the command line did
    }
    throw;
  }
  if (standardInput) FWorkingDir = workingDir;

  bool askBeforeReplacing = true;
  // The switch is applied after the load because TakePicture sets the check box from the picture's
  // own options. "/a" matches no branch: the picture's transparency stands and replacing is asked
  // about.
  if (switchText == "/t") {
    SetTransparentChecked(true);
  } else if (switchText == "/ty") {
    SetTransparentChecked(true);
    askBeforeReplacing = false;
  } else if (switchText == "/ay") {
    askBeforeReplacing = false;
  }

  // Without a given destination a.bmp and a.png become a.gif, while a.gif becomes a.bmp.
  // FFromPictureFile covers PNG and JPEG sources whatever their extension.
  std::string destination;
  if (args.size() > 3) {
    destination = ExpandShortPath(args[3]);
  } else if (FFromPictureFile || LowerCase(ExtractFileExt(source)) == ".bmp") {
    destination = StripExtension(FCurrentFile) + ".gif";
  } else {
    destination = StripExtension(FCurrentFile) + ".bmp";
  }

  // Onto itself an animation would shrink to its first frame: asking names that, and a
  // conversion told not to ask refuses.
  const bool dropsFrames = FCurrentFrameCount > 1 && SameExistingFile(source, destination);
  if (dropsFrames && !askBeforeReplacing) {
    // Raised inside WorkOnFile so that the error carries the destination's name. The lambda always
    // throws, so the code below is not reached in this case.
    WorkOnFile(destination, [&] {
      RaiseAppError(app_msg::SelfConversionRefused, {std::to_string(FCurrentFrameCount)});
    });
  }
  const std::string question =
      dropsFrames ? FormatAppText(app_msg::SelfConversionQuestion,
                                  {destination, std::to_string(FCurrentFrameCount)})
                  : FormatAppText(app_msg::ReplaceQuestion, {destination});
  // The order matters: the user is asked only when asking is on and the destination exists.
  // Answering no ends the program without an error and without writing.
  if (askBeforeReplacing && FileExists(destination) && !FUI.AskYesNo(question)) {
    RequestQuit();
    return;
  }
  WorkOnFile(destination, [&] {
    // The destination's extension picks the format; anything other than .bmp or .png, even no
    // extension at all, is written as a GIF.
    if (LowerCase(ExtractFileExt(destination)) == ".bmp") {
      SaveBitmapFile(destination);
    } else if (IsPngName(destination)) {
      SavePngFile(destination);
    } else {
      SaveGifFile(destination);
    }
  });
  RequestQuit();
}

void TConverterModel::FormClose() {
  // Freed first, so the bitmap is gone even if storing the folder throws. From here on
  // RequireWorkBitmap raises.
  FWorkBitmap.reset();
  SyncWorkingDir(false);
}

bool TConverterModel::RunHandler(const std::function<void()>& handler) {
  FFailedFile.clear();
  std::string text;
  try {
    handler();
    return true;
  } catch (const std::bad_alloc&) {
    text = app_msg::OutOfMemory;
  } catch (const std::exception& error) {
    text = error.what();
  }
  if (FFailedFile.empty()) {
    FUI.ShowError(text);
  } else {
    FUI.ShowFileError(FFailedFile, text);
  }
  FFailedFile.clear();
  // The handler may have changed part of the state before it threw, so the window is told to
  // refresh.
  Changed();
  return false;
}

void TConverterModel::WorkOnFile(const std::string& fileName,
                                 const std::function<void()>& operation) {
  try {
    operation();
  } catch (...) {
    if (FFailedFile.empty()) FFailedFile = fileName;
    throw;
  }
}

void TConverterModel::LoadBitmapButtonFile(const std::string& path) {
  const TPictureFileFormat format = ContentFormat(path);
  if (format == TPictureFileFormat::ffPng || format == TPictureFileFormat::ffJpeg) {
    WorkOnFile(path, [&] { LoadPictureFile(path); });
  } else {
    LoadBitmapFile(path);
  }
}

void TConverterModel::OpenPictureFile(const std::string& path) {
  WorkOnFile(path, [&] {
    switch (ContentFormat(path)) {
      case TPictureFileFormat::ffPng:
      case TPictureFileFormat::ffJpeg:
        LoadPictureFile(path);
        break;
      case TPictureFileFormat::ffBmp:
        LoadBitmapFile(path);
        break;
      case TPictureFileFormat::ffGif:
        LoadGifFile(path);
        break;
      case TPictureFileFormat::ffUnknown:
        if (LowerCase(ExtractFileExt(path)) == ".bmp") {
          LoadBitmapFile(path);
        } else {
          LoadGifFile(path);
        }
        break;
      default:
        // A recognised format without a loader leaves the same traces as a load that fails while
        // reading: the folder, the current file and the hidden logo are set before the error is
        // raised.
        FWorkingDir = ExtractFilePath(path);
        BeginPicture(path);
        RaiseFormatNotRead(ContentFormat(path));
    }
  });
}

void TConverterModel::SyncWorkingDir(bool load) {
  const TWorkingDirSettings settings(FEnvironment.SettingsFile);
  if (load) {
    FWorkingDir = settings.Read();
  } else {
    settings.Write(FWorkingDir);
  }
}

namespace {

enum class TVerbUse : std::uint8_t { vuWrite, vuRemove };

TShellVerbs VerbsFor(const TConverterEnvironment& environment, TVerbUse use) {
  // Removing needs no program path: the files are found by name and mark.
  if (use == TVerbUse::vuWrite && environment.ProgramPath.empty()) {
    RaiseAppError(app_msg::NoProgramPath);
  }
  return TShellVerbs(environment.ProgramPath,
                     environment.DataHome.empty() ? DefaultDataHome() : environment.DataHome);
}

}  // namespace

void TConverterModel::RegisterGifVerbs() {
  VerbsFor(FEnvironment, TVerbUse::vuWrite).RegisterGifVerbs();
}
void TConverterModel::RegisterBmpVerbs() {
  VerbsFor(FEnvironment, TVerbUse::vuWrite).RegisterBmpVerbs();
}
void TConverterModel::UnregisterVerbs() {
  VerbsFor(FEnvironment, TVerbUse::vuRemove).UnregisterVerbs();
}

void TConverterModel::BeginPicture(const std::string& name) {
  // Drops what belonged to the previous picture before the new one is read, so after a failed load
  // the frame count is 0 and no old alpha frame remains. WorkBitmap and the save buttons are left
  // alone.
  FGifAlpha.reset();
  FFromPictureFile = false;
  FState.imgTolvoVisible = false;
  FCurrentFile = name;
  FCurrentFrameCount = 0;
  Changed();
}

void TConverterModel::TakePicture(const TGraphic& picture, const TPictureOptions& options,
                                  const std::string& caption) {
  // The options come first: a GIF whose frame cannot be drawn still shows what it holds.
  if (options.PanelColor) SetPanelColor(*options.PanelColor);
  SetTransparentChecked(options.Transparent);
  SetInterlacedChecked(options.Interlaced);
  TBitmap& bitmap = RequireWorkBitmap();
  bitmap.Assign(&picture);
  // Asked only after Assign, because the color has to come from the new picture and not from the
  // one it replaced.
  if (!options.PanelColor) SetPanelColor(bitmap.TransparentColor());
  SetCaption(caption);
  ShowPicture();
  EnableSaveButtons();
  // A caller whose picture has more frames must set its count after this call, which resets it to
  // 1.
  FCurrentFrameCount = 1;
}

std::string TConverterModel::ProposedSaveName(const std::string& extension, bool bare) const {
  if (FCurrentFile.empty()) return std::string(app_msg::PastedName) + extension;
  // For "/p/cat.bmp" and ".gif" this gives "cat.gif" when bare, otherwise "/p/cat.gif".
  return (bare ? FileTitle(FCurrentFile, true) : StripExtension(FCurrentFile)) + extension;
}

void TConverterModel::SetTransparentChecked(bool checked) {
  FState.chkTransparentChecked = checked;
  // Running the click handler here keeps the color panel and its label in step with the box when
  // code, not the user, changes it.
  chkTransparentClick();
}

void TConverterModel::chkTransparentClick() {
  FState.panTransparentColorVisible = FState.chkTransparentChecked;
  FState.lblTransp_ColorVisible = FState.chkTransparentChecked;
  Changed();
}

void TConverterModel::SetInterlacedChecked(bool checked) {
  FState.chkInterlacedChecked = checked;
  Changed();
}

void TConverterModel::panTransparentColorClick() {
  FUI.ShowInformation(std::string(app_msg::PickColorHint));
}

void TConverterModel::imgMouseDown(int x, int y) {
  if (!FState.btnSaveBMPEnabled || !FPicture) return;
  // Valid positions end one short of the size: in a picture 10 pixels wide, x = 9 is the last
  // column and x = 10 is ignored.
  if (x < 0 || y < 0 || x >= FPicture->Width() || y >= FPicture->Height()) return;
  SetPanelColor(FPicture->Canvas().Pixel(x, y));
}

void TConverterModel::SetCaption(const std::string& caption) {
  FState.Caption = caption;
  Changed();
}

void TConverterModel::SetPanelColor(TColor color) {
  FState.panTransparentColor = color;
  Changed();
}

TBitmap& TConverterModel::RequireWorkBitmap() {
  if (!FWorkBitmap) RaiseAppError(app_msg::NoWorkingBitmap);
  return *FWorkBitmap;
}

void TConverterModel::ShowPicture() {
  // The copy is completed before it replaces FPicture, so a failing Assign keeps the previous
  // view. The move frees the old bitmap, and pointers obtained earlier from Picture() become
  // invalid.
  auto picture = std::make_unique<TBitmap>();
  picture->Assign(&RequireWorkBitmap());
  FPicture = std::move(picture);
  Changed();
}

void TConverterModel::EnableSaveButtons() {
  // These flags also serve as the sign that a picture has been loaded: imgMouseDown tests the
  // first and CopyPicture the second.
  FState.btnSaveBMPEnabled = true;
  FState.btnSaveGIFEnabled = true;
  Changed();
}

void TConverterModel::RequestQuit() {
  // Set before the UI is called, so QuitRequested() already answers true inside that call.
  FQuitRequested = true;
  FUI.RequestQuit();
}

}  // namespace tolvo
