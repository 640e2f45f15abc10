// tolvo-gif frames SRC.gif DIR [--format bmp|png] [--replace]: every frame as a painter
// composes it, without waiting out the delays, as 24-bit bitmaps or PNG files, and a table
// of the frames' delays and disposal methods. A folder that already holds frame files is
// refused, or with --replace emptied of them first, so old frames never mix with new ones.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/gif_tool/gif_tool.h"
#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "pictures/picture_files.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/platform_errors.h"
#include "render/draw.h"
#include "render/painter.h"

namespace tolvo {

namespace {

// The instant clock for the painters made while it is installed.
class TClockScope {
 public:
  explicit TClockScope(TPainterClock& clock) { SetPainterClock(&clock); }
  ~TClockScope() { SetPainterClock(nullptr); }
  TClockScope(const TClockScope&) = delete;
  TClockScope& operator=(const TClockScope&) = delete;
};

std::string FrameFileName(int number, bool png) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04d.%s", number, png ? "png" : "bmp");
  return name;
}

// A file this command writes: frame-, at least four digits, .bmp or .png.
bool IsFrameFile(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (!name.starts_with("frame-") || name.size() < 14) return false;
  const std::string extension = name.substr(name.size() - 4);
  if (extension != ".bmp" && extension != ".png") return false;
  const std::string digits = name.substr(6, name.size() - 10);
  return digits.find_first_not_of("0123456789") == std::string::npos;
}

// The frame files already in folder; --replace removes them, otherwise they refuse it.
void ClearOldFrames(const std::filesystem::path& folder, bool replace) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  std::vector<std::filesystem::path> old;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (IsFrameFile(entry.path())) old.push_back(entry.path());
  if (old.empty()) return;
  if (!replace)
    RaisePlatformError<EFCreateError>(gif_tool_msg::FramesFolderInUse);
  for (const auto& path : old) std::filesystem::remove(path);
}

}  // namespace

void RunFramesCommand(const std::vector<std::string>& args, std::ostream& out) {
  std::vector<std::string> files;
  bool png = false;
  bool replace = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--replace") {
      replace = true;
    } else if (args[i] == "--format" || args[i].starts_with("--format=")) {
      std::string value;
      if (args[i] == "--format") {
        if (i + 1 == args.size())
          throw EGifToolUsage(FormatMessageText(gif_tool_msg::OptionNeedsValue, {args[i]}));
        value = args[++i];
      } else {
        value = args[i].substr(9);
      }
      if (value != "png" && value != "bmp")
        throw EGifToolUsage(FormatMessageText(gif_tool_msg::UnknownFormat, {value}));
      png = value == "png";
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) throw EGifToolUsage(std::string(gif_tool_msg::FramesArguments));
  const std::filesystem::path folder = files[1];
  TGIFImage image;
  NameFileInErrors(files[0], [&] {
    image.LoadFromFile(files[0]);
    if (image.Width() == 0 || image.Height() == 0)
      RaisePlatformError<EInvalidGraphic>(gif_tool_msg::ScreenHasNoSize);
  });
  NameFileInErrors(folder.string(), [&] {
    std::filesystem::create_directories(folder);
    ClearOldFrames(folder, replace);
  });

  // The screen starts in the painter's background color; transparent pixels show it, and
  // restore-to-background disposals bring it back.
  TBitmap screen;
  screen.SetPixelFormat(TPixelFormat::pf24bit);
  screen.SetSize(image.Width(), image.Height());
  screen.Canvas().BrushColor = PainterBackgroundColor(image);
  screen.Canvas().FillRect(Rect(0, 0, image.Width(), image.Height()));

  std::ofstream table(folder / "frames.tsv", std::ios::binary | std::ios::trunc);
  if (!table) {
    RaisePlatformError<EFCreateError>(platform_msg::CannotCreateFile,
                                      {(folder / "frames.tsv").string(), std::strerror(errno)});
  }
  table << "frame\tdelay_ms\tdisposal\n";
  int written = 0;
  image.OnAfterFrame = [&](TObject* sender) {
    const int index = static_cast<TGIFPainter&>(*sender).CurrentFrame();
    const TGIFSubImage& frame = image.Images().Frames(index);
    const TGIFGraphicControlExtension* control = frame.ControlExtension();
    const std::string name = FrameFileName(index + 1, png);
    if (png) {
      WritePngFile((folder / name).string(), BitmapToPicture(screen, clNone));
    } else {
      screen.SaveToFile((folder / name).string());
    }
    table << index + 1 << '\t' << (control != nullptr ? control->Delay() * 10 : 0) << '\t'
          << (control != nullptr ? control->DisposalMethod() : 0) << '\n';
    ++written;
  };

  TInstantPainterClock clock;
  const TClockScope scope(clock);
  const TGIFPaintOptions options = PaintOptionBit(TGIFPaintOption::poTransparency) |
                                   PaintOptionBit(TGIFPaintOption::poAnimation);
  StartPainter(image, nullptr, screen.Canvas(), options, Rect(0, 0, image.Width(), image.Height()));
  table.close();
  if (!table) {
    RaisePlatformError<EWriteError>(platform_msg::CannotWriteFile,
                                    {(folder / "frames.tsv").string(), std::strerror(errno)});
  }
  out << written << (written == 1 ? " frame" : " frames") << " written to " << folder.string()
      << '\n';
}

}  // namespace tolvo
