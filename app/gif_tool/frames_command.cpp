// tolvo-gif frames SRC.gif DIR [--format bmp|png] [--replace] (or SRC.gif... -o DIR, each
// into DIR/NAME): every frame as the animation
// shows it, composed over the ones before by the frame compositor, as 24-bit bitmaps or PNG
// files, and a table of the frames' delays and disposal methods. As a painter plays it, the
// frames end at the first one without pixels. A folder that already holds frame files is
// refused, or with --replace emptied of them first, so old frames never mix with new ones.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "app/gif_tool/gif_tool.h"
#include "gif/frame_compositor.h"
#include "gif/gif_errors.h"
#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "pictures/picture_files.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/file_bytes.h"
#include "platform/stream.h"
#include "platform/task_pool.h"
#include "platform/platform_errors.h"
#include "render/painter.h"

namespace tolvo {

namespace {

// Numbered with as many digits as the last frame's number needs, at least four, so the
// names sort in frame order.
std::string FrameFileName(int number, int frameCount, bool png) {
  const std::size_t digits = std::max<std::size_t>(4, std::to_string(frameCount).size());
  std::string text = std::to_string(number);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return "frame-" + text + (png ? ".png" : ".bmp");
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
  std::vector<std::filesystem::path> old;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (IsFrameFile(entry.path())) old.push_back(entry.path());
  if (old.empty()) return;
  if (!replace) throw EGifToolFileError(folder.string(), std::string(gif_tool_msg::FramesFolderInUse));
  for (const auto& path : old) std::filesystem::remove(path);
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

// The compositor's screen into a 24-bit bitmap of its size.
void CopyScreen(const TFrameCompositor& compositor, TBitmap& bitmap) {
  for (int y = 0; y < compositor.Height(); ++y) {
    const TColor* colors = compositor.Row(y);
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < compositor.Width(); ++x) {
      const TColor color = colors[x];
      row[3 * x] = static_cast<std::uint8_t>(color >> 16);
      row[3 * x + 1] = static_cast<std::uint8_t>(color >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(color);
    }
  }
}

// Thrown by the frame handler to stop reading at the first frame without pixels.
struct TFramesEnd {};

}  // namespace

namespace {

// The frames of source into folder.
void WriteFrames(const std::string& source, const std::string& folderName, bool png,
                 bool replace, TTaskPool& pool, std::ostream& out) {
  const std::filesystem::path folder = folderName;
  // The file is read twice from its bytes in memory (standard input too): once to check
  // every frame and count them before anything is written, once to compose and write them.
  // Neither reading keeps a frame past its turn.
  std::unique_ptr<TFileStream> file;
  std::unique_ptr<TFileBytes> contents;
  TGIFImage image;
  image.FramePool = &pool;
  int frameCount = 0;
  image.OnFrameRead = [&](int index, std::unique_ptr<TGIFSubImage>& frame) {
    frameCount = index + 1;
    frame.reset();
  };
  WorkOnFile(source, [&] {
    file = std::make_unique<TFileStream>(InputPath(source), TFileMode::fmOpenRead);
    contents = std::make_unique<TFileBytes>(*file);
    TBytesStream stream(contents->Bytes());
    image.LoadFromStream(stream);
    if (image.Width() == 0 || image.Height() == 0)
      RaisePlatformError<EInvalidGraphic>(gif_tool_msg::ScreenHasNoSize);
  });
  image.OnFrameRead = nullptr;
  MakeFramesFolder(folder);
  WorkOnFile(folder.string(), [&] { ClearOldFrames(folder, replace); });
  // A bitmap first, given back at once: it refuses a screen too large for a picture.
  {
    TBitmap screen;
    screen.SetPixelFormat(TPixelFormat::pf24bit);
    screen.SetSize(image.Width(), image.Height());
  }
  // The screen starts in the painter's background color; transparent pixels show it, and
  // restore-to-background disposals bring it back.
  TFrameCompositor compositor(image.Width(), image.Height(), PainterBackgroundColor(image));

  std::ofstream table(folder / "frames.tsv", std::ios::binary | std::ios::trunc);
  if (!table) {
    RaisePlatformError<EFCreateError>(platform_msg::CannotCreateFile,
                                      {(folder / "frames.tsv").string(), std::strerror(errno)});
  }
  // Each line goes out with its frame, so an interrupted run leaves a table of the frames
  // it wrote.
  table << "frame\tdelay_ms\tdisposal\n" << std::flush;
  TFrameColors colors;
  int written = 0;
  // The composed frames are saved on the pool, a few at a time; each frame's line goes into
  // the table when it and the frames before it are saved.
  struct TSaving {
    std::future<void> Saved;
    std::string Line;
  };
  std::deque<TSaving> saving;
  const TWaitOnExit join(pool, saving, [](const TSaving& frame) -> const auto& { return frame.Saved; });
  const auto finishOne = [&] {
    pool.Wait(saving.front().Saved);
    table << saving.front().Line << std::flush;
    saving.pop_front();
    ++written;
  };
  // The first frame stays in the image: a frame without a color table of its own on a
  // screen without one takes the image's colors, which are the first frame's.
  TGIFImage frames;
  frames.FramePool = &pool;
  frames.OnFrameRead = [&](int index, std::unique_ptr<TGIFSubImage>& taken) {
    std::unique_ptr<TGIFSubImage> later;
    TGIFSubImage* frame = nullptr;
    if (index == 0) {
      frame = taken.get();
      frames.Images().Add(std::move(taken));
    } else {
      later = std::move(taken);
      frame = later.get();
    }
    if (frame->IsEmpty()) throw TFramesEnd{};
    compositor.Draw(CompositorFrame(*frame, colors));
    auto shown = std::make_unique<TBitmap>();
    shown->SetPixelFormat(TPixelFormat::pf24bit);
    shown->SetSize(image.Width(), image.Height());
    CopyScreen(compositor, *shown);
    const std::string name = (folder / FrameFileName(index + 1, frameCount, png)).string();
    const TGIFGraphicControlExtension* control = frame->ControlExtension();
    std::ostringstream line;
    line << index + 1 << '\t' << (control != nullptr ? control->Delay() * 10 : 0) << '\t'
         << (control != nullptr ? control->DisposalMethod() : 0) << '\n';
    const std::int64_t pixels = std::int64_t{image.Width()} * image.Height();
    saving.push_back({pool.SubmitWork(pixels, [shown = std::move(shown), name, png] {
                        if (png) {
                          WritePngFile(name, BitmapToPicture(*shown, clNone));
                        } else {
                          shown->SaveToFile(name);
                        }
                      }),
                      line.str()});
    while (saving.size() > static_cast<std::size_t>(pool.Threads())) finishOne();
  };
  std::exception_ptr loadError;
  try {
    TBytesStream stream(contents->Bytes());
    frames.LoadFromStream(stream);
  } catch (const TFramesEnd&) {
  } catch (...) {
    loadError = std::current_exception();
  }
  // A frame that failed to save came before the reading's error.
  while (!saving.empty()) finishOne();
  if (loadError) std::rethrow_exception(loadError);
  table.close();
  if (!table) {
    RaisePlatformError<EWriteError>(platform_msg::CannotWriteFile,
                                    {(folder / "frames.tsv").string(), std::strerror(errno)});
  }
  out << written << (written == 1 ? " frame" : " frames") << " written to " << folder.string()
      << '\n';
}

}  // namespace

void RunFramesCommand(const std::vector<std::string>& arguments, TGifToolRun& run) {
  std::vector<std::string> args;
  std::optional<std::string> into;
  bool png = false;
  bool replace = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--replace") {
      replace = true;
    } else if (arguments[i] == "-o") {
      if (i + 1 == arguments.size())
        throw EGifToolUsage(FormatMessageText(gif_tool_msg::OptionNeedsValue, {arguments[i]}));
      into = arguments[++i];
    } else if (arguments[i] == "--format" || arguments[i].starts_with("--format=")) {
      std::string value;
      if (arguments[i] == "--format") {
        if (i + 1 == arguments.size())
          throw EGifToolUsage(FormatMessageText(gif_tool_msg::OptionNeedsValue, {arguments[i]}));
        value = arguments[++i];
      } else {
        value = arguments[i].substr(9);
      }
      if (value != "png" && value != "bmp")
        throw EGifToolUsage(FormatMessageText(gif_tool_msg::UnknownFormat, {value}));
      png = value == "png";
    } else {
      args.push_back(arguments[i]);
    }
  }
  if (!into) {
    if (args.size() != 2) throw EGifToolUsage(std::string(gif_tool_msg::FramesArguments));
    WriteFrames(args[0], args[1], png, replace, run.Pool, run.Out);
    return;
  }
  if (args.empty()) throw EGifToolUsage(std::string(gif_tool_msg::FramesArguments));
  if (std::any_of(args.begin(), args.end(), IsStandardStream))
    throw EGifToolUsage(std::string(gif_tool_msg::StandardStreamInBatch));
  ForEachFile(args, run, [&](const std::string& file, std::ostream& out) {
    const std::filesystem::path folder =
        std::filesystem::path(*into) / std::filesystem::path(file).stem();
    WriteFrames(file, folder.string(), png, replace, run.Pool, out);
  });
}

}  // namespace tolvo
