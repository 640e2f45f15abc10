// tolvo-gif frames SRC.gif DIR: every frame as a painter composes it, without waiting out
// the delays, as 24-bit bitmaps, and a table of the frames' delays and disposal methods.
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

std::string FrameFileName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04d.bmp", number);
  return name;
}

}  // namespace

void RunFramesCommand(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() != 2) throw EGifToolUsage(std::string(gif_tool_msg::FramesArguments));
  const std::filesystem::path folder = args[1];
  TGIFImage image;
  image.LoadFromFile(args[0]);
  if (image.Width() == 0 || image.Height() == 0)
    RaisePlatformError<EInvalidGraphic>(gif_tool_msg::ScreenHasNoSize);
  std::filesystem::create_directories(folder);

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
    const std::string name = FrameFileName(index + 1);
    screen.SaveToFile((folder / name).string());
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
