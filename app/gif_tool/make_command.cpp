/*
 * Turns a make command line into an animated GIF. ParseMakeArguments fills a TMakeOptions, and
 * MakeAnimation hands it to TPictureFrames, which supplies decoded pictures one at a time, and to
 * EncodeOptions, which translates it for the codec. EncodeGif pulls the frames from that source
 * and returns the whole file in memory; just then is the destination opened, so a bad picture or
 * option fails before anything is written. The options object is shared by reference with the
 * frame source and its pool tasks, and must stay alive and unchanged until the encoding ends.
 */
#include "app/gif_tool/make_command.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "app/gif_tool/gif_tool.h"
#include "gif/codec.h"
#include "pictures/picture_files.h"
#include "platform/bitmap.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/palettes.h"
#include "platform/platform_errors.h"
#include "platform/task_pool.h"

namespace tolvo {

namespace {

constexpr std::string_view kFramesOnly = "frames must be BMP, PNG or JPEG pictures";

struct TName {
  std::string_view Name;
  std::uint8_t Value;
};

// The names must be lower case and without the "rd" prefix, because FindName compares them with a
// key it has lowered and stripped. The numbers are the bytes ReductionMethodFromByte turns into
// the enumeration's members.
constexpr TName kMethodNames[] = {
    {"keepcolors", 0}, {"system20", 1},    {"halftone256", 2},  {"systemgray4", 3},
    {"blackwhite", 4}, {"gray256", 5},     {"web216", 6},       {"octree", 7},
    {"octreesystem", 8},
};
constexpr TName kDitherNames[] = {
    {"nearestcolor", 0}, {"floydsteinberg", 1},     {"stucki", 2}, {"sierra", 3},
    {"jarvisjudiceninke", 4}, {"stevensonarce", 5}, {"burkes", 6},
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Lowers the name first and strips the prefix after, so "rdOctree" becomes "rdoctree" and then
// "octree". No table name starts with its own prefix, so stripping cannot damage a name given
// without it.
std::optional<std::uint8_t> FindName(std::span<const TName> names, std::string_view prefix,
                                     const std::string& name) {
  std::string key = Lower(name);
  if (key.starts_with(prefix)) key.erase(0, prefix.size());
  for (const TName& entry : names)
    if (key == entry.Name) return entry.Value;
  return std::nullopt;
}

[[noreturn]] void Usage(std::string_view pattern, std::initializer_list<std::string_view> values) {
  throw EGifToolUsage(FormatMessageText(pattern, values));
}

// Takes the text only if all of it is a decimal number from low to high, both included. Empty
// text, "12x", a leading space or plus sign, and a number too large for int all end in the same
// usage error, which quotes the option and its range.
int ParseInteger(const std::string& text, const std::string& option, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    Usage(gif_tool_msg::BadNumber,
          {option, text, std::to_string(low), std::to_string(high)});
  }
  return value;
}

// "100,50" gives two delays. The list has at least one entry on return, which
// TPictureFrames::Frame relies on; an empty piece, as in "100,", is refused by ParseInteger.
std::vector<int> ParseDelays(const std::string& text) {
  std::vector<int> delays;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // At the last piece comma is npos, and the huge count that results makes substr take the rest
    // of the text.
    delays.push_back(ParseInteger(text.substr(start, comma - start), "--delay", 0, 655350));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return delays;
}

// Accepts exactly six hex digits, with or without a leading '#'. The bytes for red and blue change
// places: "FF8000" is read as 0xFF8000 and returned as 0x0080FF.
TColor ParseColor(const std::string& text) {
  std::string digits = text.starts_with('#') ? text.substr(1) : text;
  unsigned value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.size() != 6 || error != std::errc() || end != digits.data() + digits.size())
    Usage(gif_tool_msg::BadColor, {text});
  // RRGGBB as written; a TColor holds red in its low byte.
  return static_cast<TColor>((value >> 16 & 0xFF) | (value & 0xFF00) | (value & 0xFF) << 16);
}

// Appends one name per line. Empty lines are skipped and a carriage return at the end is removed,
// so lists with Windows line ends work; spaces are kept as part of the name.
void ReadList(std::istream& input, std::vector<std::string>& frames) {
  std::string line;
  while (std::getline(input, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) frames.push_back(line);
  }
}

// The command's frames for the codec: each picture file read when the codec asks for it,
// errors naming the file. With more than one thread the next few files are read and
// decoded on the pool meanwhile (the codec asks for the frames in order, once or twice
// over); a file's error still comes when its frame is asked for, after the frames before it.
class TPictureFrames : public RgbaFrameSource {
 public:
  // A pool of one thread counts as none, so FPool being set means that reading ahead is on. The
  // options are held by reference and must outlive this object.
  TPictureFrames(const TMakeOptions& options, TTaskPool* pool)
      : FOptions(options), FPool(pool != nullptr && pool->Threads() > 1 ? pool : nullptr) {}
  ~TPictureFrames() override { DropReadAhead(); }
  TPictureFrames(const TPictureFrames&) = delete;
  TPictureFrames& operator=(const TPictureFrames&) = delete;

  std::size_t Count() const override { return FOptions.Frames.size(); }

  // Sizes are checked here because a GIF stores widths and heights in 16 bits, so 65535 is the
  // largest it can hold.
  std::pair<int, int> FrameSize(std::size_t index) override {
    const std::string& name = FOptions.Frames[index];
    const TPictureSize size =
        WorkOnFileFor(name, [&] { return ReadPictureSize(name, kFramesOnly); });
    if (size.Width > 65535 || size.Height > 65535) {
      // Raised inside WorkOnFile so that this error is tied to its picture like those from
      // reading.
      WorkOnFile(name, [&] {
        RaisePlatformError<EInvalidGraphic>(
            gif_tool_msg::FrameTooLarge, {std::to_string(size.Width), std::to_string(size.Height)});
      });
    }
    return {size.Width, size.Height};
  }

  // Serves the picture from the front of the queue when that is the frame asked for. Otherwise, as
  // on the first call or when the codec starts a second pass, the queue is dropped and rebuilt
  // from this index, and the picture is read on the calling thread. FPicture holds the result
  // until the next call replaces it.
  RgbaFrame Frame(std::size_t index) override {
    if (!FAhead.empty() && FAhead.front().Index == index) {
      std::future<TRgbaPicture> picture = std::move(FAhead.front().Picture);
      FAhead.pop_front();
      // The queue is topped up before the wait, so the pool has further files to work on while
      // this one finishes.
      ReadAhead(index);
      FPicture = FPool->Wait(picture);
    } else {
      DropReadAhead();
      ReadAhead(index);
      FPicture = Read(index);
    }
    // With delays 100,50 the frames get 100, 50, 50 and so on. DelaysMs must not be empty, or
    // size() - 1 would wrap around and the index would run past the end.
    const std::vector<int>& delays = FOptions.DelaysMs;
    return {FPicture.Width, FPicture.Height, FPicture.Rgba,
            delays[std::min(index, delays.size() - 1)]};
  }

 private:
  // The queue holds frames with consecutive rising indices, which is why Frame needs to look at
  // the front alone and ReadAhead can continue from the back.
  struct TAhead {
    std::size_t Index;
    std::future<TRgbaPicture> Picture;
  };

  // Runs on the calling thread and on pool threads, several at once, so it must not touch FPicture
  // or FAhead.
  TRgbaPicture Read(std::size_t index) const {
    const std::string& name = FOptions.Frames[index];
    return WorkOnFileFor(name, [&] { return ReadPictureFile(name, kFramesOnly); });
  }

  // Queues the frames after index, up to one per thread.
  void ReadAhead(std::size_t index) {
    if (FPool == nullptr) return;
    // With two threads, Frame(0) queues frames 1 and 2; Frame(1) takes 1 off the queue, and this
    // continues after 2 and adds 3.
    std::size_t next = FAhead.empty() ? index + 1 : FAhead.back().Index + 1;
    while (FAhead.size() < static_cast<std::size_t>(FPool->Threads()) && next < Count()) {
      FAhead.push_back({next, FPool->Submit([this, next] { return Read(next); })});
      ++next;
    }
  }

  // The tasks read into nothing of this object but the options: they end before it goes.
  void DropReadAhead() {
    for (const TAhead& ahead : FAhead) FPool->WaitReady(ahead.Picture);
    FAhead.clear();
  }

  const TMakeOptions& FOptions;
  TTaskPool* FPool;  // null: every file is read when asked for
  std::deque<TAhead> FAhead;
  TRgbaPicture FPicture;
};

// The progress stream is captured by pointer in the result, so it must live as long as the
// encoding.
GifEncodeOptions EncodeOptions(const TMakeOptions& options, std::ostream* progress) {
  GifEncodeOptions encode;
  encode.Colors = options.Colors;
  switch (options.Method) {
    case TReductionMethod::rdKeepColors: encode.Reduction = GifReduction::KeepColors; break;
    case TReductionMethod::rdSystem20: encode.Reduction = GifReduction::System20; break;
    case TReductionMethod::rdHalftone256: encode.Reduction = GifReduction::Halftone256; break;
    case TReductionMethod::rdSystemGray4: encode.Reduction = GifReduction::SystemGray4; break;
    case TReductionMethod::rdBlackWhite: encode.Reduction = GifReduction::BlackWhite; break;
    case TReductionMethod::rdGray256: encode.Reduction = GifReduction::Gray256; break;
    case TReductionMethod::rdWeb216: encode.Reduction = GifReduction::Web216; break;
    case TReductionMethod::rdOctreeSystem: encode.Reduction = GifReduction::OctreeSystem; break;
    // rdOctree, the default method, is handled here.
    default: encode.Reduction = GifReduction::Octree; break;
  }
  // Unlike the reduction, the ditherer is passed on by number, so GifDither and TDitherKind must
  // keep the same values in the same order.
  encode.Dither = static_cast<GifDither>(static_cast<std::uint8_t>(options.Dither));
  encode.GlobalPalette = options.Palette == TPaletteMode::pmGlobal;
  if (options.Transparent) {
    const TColor color = *options.Transparent;
    encode.TransparentColor = Rgb{GetRValue(color), GetGValue(color), GetBValue(color)};
  }
  encode.LoopCount = options.Loop;
  encode.Optimize = options.Optimize;
  if (progress != nullptr) {
    // The carriage return makes each report overwrite the one before; the line is ended when done
    // reaches total.
    encode.OnProgress = [progress](std::size_t done, std::size_t total) {
      *progress << "\rtolvo-gif make: " << done << " of " << total << " frames"
                << (done == total ? "\n" : "") << std::flush;
    };
  }
  return encode;
}

}  // namespace

std::optional<TReductionMethod> ReductionMethodNamed(const std::string& name) {
  if (const auto value = FindName(kMethodNames, "rd", name)) return ReductionMethodFromByte(*value);
  return std::nullopt;
}

std::optional<TDitherKind> DitherKindNamed(const std::string& name) {
  if (const auto value = FindName(kDitherNames, "dk", name)) return DitherKindFromByte(*value);
  return std::nullopt;
}

TMakeOptions ParseMakeArguments(const std::vector<std::string>& args, std::istream& input) {
  TMakeOptions options;
  std::vector<std::string> files;
  // Remembers that --colors was written, since a given 256 looks the same as the default.
  bool colorsGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Handled before the others because it takes no value; further down, the next argument would
    // be swallowed as one.
    if (arg == "--no-optimize") {
      options.Optimize = false;
      continue;
    }
    // Everything after "--" is a file name, which lets names that begin with two dashes through.
    if (arg == "--" ) {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // A single "-" lands here too and is kept as a file name, so it can stand for the destination.
    if (!arg.starts_with("--")) {
      files.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::string value;
    // Splits at the first '=', so the value may hold more of them: --list=a=b.txt reads a=b.txt.
    if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    } else {
      if (i + 1 == args.size()) Usage(gif_tool_msg::OptionNeedsValue, {arg});
      value = args[++i];
    }
    if (name == "--list") {
      if (value == "-") {
        ReadList(input, files);
      } else {
        std::ifstream list(value);
        if (!list) RaisePlatformError<EFOpenError>(platform_msg::CannotOpenFile, {value, std::strerror(errno)});
        ReadList(list, files);
        // Reaching the end of the list sets the eof and fail bits as well; bad alone tells a real
        // read error from the normal end.
        if (list.bad()) RaisePlatformError<EReadError>(platform_msg::CannotOpenFile, {value, std::strerror(errno)});
      }
    } else if (name == "--delay") {
      options.DelaysMs = ParseDelays(value);
    } else if (name == "--loop") {
      options.Loop = value == "none" ? std::nullopt : std::optional<int>(ParseInteger(value, name, 0, 65535));
    } else if (name == "--colors") {
      options.Colors = ParseInteger(value, name, 2, 256);
      colorsGiven = true;
    } else if (name == "--reduce") {
      const auto method = ReductionMethodNamed(value);
      if (!method) Usage(gif_tool_msg::UnknownMethod, {value});
      options.Method = *method;
    } else if (name == "--dither") {
      const auto kind = DitherKindNamed(value);
      if (!kind) Usage(gif_tool_msg::UnknownDither, {value});
      options.Dither = *kind;
    } else if (name == "--palette") {
      if (value == "frame") {
        options.Palette = TPaletteMode::pmFrame;
      } else if (value == "global") {
        options.Palette = TPaletteMode::pmGlobal;
      } else {
        Usage(gif_tool_msg::UnknownPaletteMode, {value});
      }
    } else if (name == "--transparent") {
      options.Transparent = ParseColor(value);
    } else {
      Usage(gif_tool_msg::UnknownOption, {arg});
    }
  }
  // Checked after the loop so that the order of --colors and --reduce does not matter.
  if (colorsGiven && options.Method != TReductionMethod::rdOctree)
    throw EGifToolUsage(std::string(gif_tool_msg::ColorsNeedOctree));
  if (files.empty()) throw EGifToolUsage(std::string(gif_tool_msg::MakeArguments));
  options.Destination = files.front();
  options.Frames.assign(files.begin() + 1, files.end());
  if (options.Frames.empty()) throw EGifToolUsage(std::string(gif_tool_msg::NoFrames));
  return options;
}

void MakeAnimation(const TMakeOptions& options, std::ostream* progress, TTaskPool* pool,
                   std::ostream* data) {
  // Repeats the parser's check for callers that fill TMakeOptions themselves.
  if (options.Frames.empty()) throw EGifToolUsage(std::string(gif_tool_msg::NoFrames));
  TPictureFrames frames(options, pool);
  GifEncodeOptions encode = EncodeOptions(options, progress);
  encode.Threads = pool != nullptr ? pool->Threads() : 1;
  const std::vector<std::uint8_t> bytes = EncodeGif(frames, encode);
  if (IsStandardStream(options.Destination) && data != nullptr) {
    data->write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    data->flush();
    return;
  }
  WorkOnFile(options.Destination, [&] {
    SaveFileAtomically(options.Destination,
                       [&](TStream& stream) { stream.WriteBuffer(bytes); });
  });
}

void RunMakeCommand(const std::vector<std::string>& args, TGifToolRun& run) {
  const TMakeOptions options = ParseMakeArguments(args, std::cin);
  // Progress goes to a terminal alone, because its carriage returns would clutter a redirected
  // error output.
  MakeAnimation(options, ::isatty(STDERR_FILENO) ? &std::cerr : nullptr, &run.Pool, &run.Out);
  // With the animation on standard output the count goes to the error output.
  std::ostream& out = IsStandardStream(options.Destination) ? run.Err : run.Out;
  out << options.Frames.size() << (options.Frames.size() == 1 ? " frame" : " frames")
      << " written to " << options.Destination << '\n';
}

}  // namespace tolvo
