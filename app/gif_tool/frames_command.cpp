// tolvo-gif frames SRC.gif DIR: every frame as a painter composes it, without waiting out
// the delays, as 24-bit bitmaps, and a table of the frames' delays and disposal methods.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/gif_tool/gif_tool.h"
#include "gif/gif_errors.h"
#include "gif/gif_image.h"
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

// Numbered with as many digits as the last frame's number needs, at least four, so the
// names sort in frame order.
std::string FrameFileName(int number, int frameCount) {
  const std::size_t digits = std::max<std::size_t>(4, std::to_string(frameCount).size());
  std::string text = std::to_string(number);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return "frame-" + text + ".bmp";
}

// The folder the frames go into, made when missing; a file of that name is refused.
void MakeFramesFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error))
    throw EGifToolFileError(folder.string(), std::string(gif_tool_msg::FolderIsAFile));
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw EGifToolFileError(folder.string(),
                            FormatMessageText(gif_tool_msg::CannotCreateFolder, {error.message()}));
  }
}

}  // namespace

void RunFramesCommand(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() != 2) throw EGifToolUsage(std::string(gif_tool_msg::FramesArguments));
  const std::filesystem::path folder = args[1];
  TGIFImage image;
  WorkOnFile(args[0], [&] {
    image.LoadFromFile(InputPath(args[0]));
    if (image.Width() == 0 || image.Height() == 0)
      RaisePlatformError<EInvalidGraphic>(gif_tool_msg::ScreenHasNoSize);
  });
  MakeFramesFolder(folder);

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
  // Each line goes out with its frame, so an interrupted run leaves a table of the frames
  // it wrote.
  table << "frame\tdelay_ms\tdisposal\n" << std::flush;
  const int frameCount = image.Images().Count();
  int written = 0;
  image.OnAfterFrame = [&](TObject* sender) {
    const int index = static_cast<TGIFPainter&>(*sender).CurrentFrame();
    const TGIFSubImage& frame = image.Images().Frames(index);
    const TGIFGraphicControlExtension* control = frame.ControlExtension();
    const std::string name = FrameFileName(index + 1, frameCount);
    screen.SaveToFile((folder / name).string());
    table << index + 1 << '\t' << (control != nullptr ? control->Delay() * 10 : 0) << '\t'
          << (control != nullptr ? control->DisposalMethod() : 0) << '\n'
          << std::flush;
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
