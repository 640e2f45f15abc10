// tolvo-gif info FILE.gif: what the file holds, one line each: screen, global table, every
// frame with its rectangle, interlace, table, delay, disposal, transparency and extensions,
// the loop count, and every warning the codec gave while reading.
#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/gif_tool/gif_tool.h"
#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/task_pool.h"

namespace tolvo {

namespace {

const char* DisposalName(int disposal) {
  switch (disposal) {
    case 0:
      return "unspecified";
    case 1:
      return "keep";
    case 2:
      return "restore-background";
    case 3:
      return "restore-previous";
    default:
      return "reserved";
  }
}

// Printable bytes as they are, others as '.'.
std::string Printable(std::string_view text) {
  std::string shown;
  for (const char c : text) shown += (c >= 0x20 && c < 0x7F) ? c : '.';
  return shown;
}

std::string ExtensionLine(const TGIFExtension& extension) {
  if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(&extension))
    return "loop count " + std::to_string(loop->LoopCount()) +
           (loop->LoopCount() == 0 ? " (endless)" : "");
  if (const auto* comment = dynamic_cast<const TGIFCommentExtension*>(&extension)) {
    std::string text;
    for (const std::string& line : comment->CommentLines()) text += line;
    return "comment \"" + Printable(text) + "\"";
  }
  if (dynamic_cast<const TGIFTextExtension*>(&extension) != nullptr) return "plain text";
  if (const auto* application = dynamic_cast<const TGIFApplicationExtension*>(&extension)) {
    auto& signature = const_cast<TGIFApplicationExtension*>(application)->AppSignature();
    return "application \"" +
           Printable(std::string(signature.Bytes.begin(), signature.Bytes.end())) + "\"";
  }
  return extension.ClassName();
}

// One frame's line and the lines of its extensions other than the control extension.
void DescribeFrame(int index, const TGIFSubImage& frame, std::ostream& out, bool& loopSeen) {
  out << "frame " << index + 1 << ' ' << frame.Width() << 'x' << frame.Height() << " at "
      << frame.Left() << ',' << frame.Top()
      << (frame.RowsInterlaced() ? " interlaced" : " progressive") << " local table "
      << frame.LocalColorTable().EntryCount() << " colors";
  if (frame.IsEmpty()) out << " no pixels";
  if (const TGIFGraphicControlExtension* control = frame.ControlExtension()) {
    out << " delay " << control->Delay() * 10 << " ms disposal "
        << DisposalName(control->DisposalMethod());
    if (control->IsTransparent()) out << " transparent " << int{control->TransparentIndex()};
  } else {
    out << " no control";
  }
  out << '\n';
  const TGIFExtensionList& extensions = frame.FrameExtensions();
  for (int e = 0; e < extensions.Count(); ++e) {
    const TGIFExtension& extension = extensions.Extensions(e);
    if (dynamic_cast<const TGIFGraphicControlExtension*>(&extension) != nullptr) continue;
    loopSeen = loopSeen || dynamic_cast<const TGIFAppExtNSLoop*>(&extension) != nullptr;
    out << "frame " << index + 1 << " extension " << ExtensionLine(extension) << '\n';
  }
}

// The lines of one file; a damaged file raises its error after them.
void DescribeFile(const std::string& fileName, TTaskPool& pool, std::ostream& out) {
  TGIFImage image;
  image.FramePool = &pool;
  std::vector<std::string> warnings;
  image.OnCodecWarning = [&](TObject*, std::uint8_t, const std::string& message) {
    warnings.push_back(message);
  };
  // Each frame is described as soon as it has been read and checked, and freed: the list
  // needs the frame count first, so the lines wait as text, never as pixels.
  std::ostringstream frameLines;
  int frameCount = 0;
  bool loopSeen = false;
  image.OnFrameRead = [&](int index, std::unique_ptr<TGIFSubImage>& frame) {
    DescribeFrame(index, *frame, frameLines, loopSeen);
    frameCount = index + 1;
    frame.reset();
  };
  // A damaged file shows what could be read, then the error.
  std::string error;
  WorkOnFile(fileName, [&] {
    try {
      image.LoadFromFile(InputPath(fileName));
    } catch (const EInvalidGraphic& e) {
      error = e.what();
    }
  });
  image.OnCodecWarning = nullptr;
  image.OnFrameRead = nullptr;

  const TGIFHeader& header = image.Header();
  const TScreenDescriptorRec& screen = header.ScreenDescriptor();
  out << "screen " << screen.LogicalWidth() << 'x' << screen.LogicalHeight() << " background "
      << int{screen.BackgroundIndex()} << " aspect " << int{screen.AspectByte()} << '\n';
  out << "global table " << header.GlobalColors().EntryCount() << " colors\n";
  out << "frames " << frameCount << '\n';
  out << frameLines.view();
  if (!loopSeen) out << "loop count none (one pass)\n";
  for (const std::string& warning : warnings) out << "warning " << warning << '\n';
  if (!error.empty()) throw EGifToolFileError(fileName, error);
}

}  // namespace

void RunInfoCommand(const std::vector<std::string>& args, TGifToolRun& run) {
  if (args.empty()) throw EGifToolUsage(std::string(gif_tool_msg::InfoArguments));
  if (std::count_if(args.begin(), args.end(), IsStandardStream) > 1)
    throw EGifToolUsage(std::string(gif_tool_msg::StandardInputOnce));
  if (args.size() == 1) {
    DescribeFile(args[0], run.Pool, run.Out);
    return;
  }
  ForEachFile(args, run, [&run](const std::string& file, std::ostream& out) {
    out << "file " << file << '\n';
    DescribeFile(file, run.Pool, out);
  });
}

}  // namespace tolvo
