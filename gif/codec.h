// The codec in a few calls: a GIF file, a span of bytes or a stream read into frames as
// values (indices, color table, rectangle, delay, disposal, transparency) and composed into
// RGBA pictures of the logical screen; animations written from RGBA pictures (colors
// reduced, dithered and the result optimized as `tolvo-gif make` does) or from indexed
// frames. It needs no start-up call and keeps no state between calls: limits and the
// warning handler come with each call. The object model (gif/gif_image.h) stays beside it
// for whatever the façade does not offer.
//
// Every failure of the codec (damaged data, a limit passed, a file that cannot be read or
// written, arguments it cannot take) is a GifError. The codec reports errors by exception
// everywhere below, so the façade keeps that form: one type to catch rather than a result
// every caller must unpack, and no std::expected before C++23. Exceptions raised by a
// caller's own handler or frame source pass through unchanged; std::bad_alloc stays itself.
//
// This header uses the standard library alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo {

class GifError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    Data,      // the bytes are no GIF, or a damaged one
    Limit,     // a frame or the frames together need more pixels than the limits allow
    File,      // a file that cannot be opened, read or written
    Argument,  // frames or options the encoder cannot take
  };
  GifError(Kind kind, const std::string& message) : std::runtime_error(message), FKind(kind) {}
  [[nodiscard]] Kind ErrorKind() const noexcept { return FKind; }

 private:
  Kind FKind;
};

struct Rgb {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// What happens to a frame's rectangle once it has been shown (the file's values; 4 to 7 are
// kept as read and act as Keep).
enum class GifDisposal : std::uint8_t { Unspecified = 0, Keep = 1, RestoreBackground = 2,
                                        RestorePrevious = 3 };

// One frame as the file stores it.
struct GifFrame {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  // Width x Height color indices, rows top first in display order (interlaced rows already
  // put in place). Empty for a frame without pixels.
  std::vector<std::uint8_t> Indices;
  // The frame's own color table; empty when it uses the animation's global table.
  std::vector<Rgb> LocalColors;
  int TransparentIndex = -1;  // -1: every index is drawn
  int DelayMs = 0;            // a multiple of 10: the file counts hundredths
  GifDisposal Disposal = GifDisposal::Unspecified;
  bool Interlaced = false;
  friend bool operator==(const GifFrame&, const GifFrame&) = default;
};

struct GifAnimation {
  int Width = 0;  // the logical screen
  int Height = 0;
  std::vector<Rgb> GlobalColors;
  int BackgroundIndex = 0;
  // How often the animation repeats, 0 forever; none when the file names no count.
  std::optional<int> LoopCount;
  std::vector<GifFrame> Frames;

  // The colors a frame's indices show: its own table, else the global one.
  [[nodiscard]] const std::vector<Rgb>& ColorsOf(const GifFrame& frame) const {
    return frame.LocalColors.empty() ? GlobalColors : frame.LocalColors;
  }
  friend bool operator==(const GifAnimation&, const GifAnimation&) = default;
};

struct GifDecodeOptions {
  // Pixels one frame may hold, and all frames of the file together; a file that declares
  // more raises GifError (Kind::Limit) before the memory is taken.
  std::int64_t MaxFramePixels = std::int64_t{1} << 28;
  std::int64_t MaxImagePixels = std::int64_t{1} << 30;
  // Problems the reader survives (a bad trailer, an index past a table, ...), one call each.
  std::function<void(std::string_view message)> OnWarning;
};

// Reads a whole GIF. Bytes after the trailer are ignored.
[[nodiscard]] GifAnimation DecodeGif(std::span<const std::uint8_t> bytes,
                                     const GifDecodeOptions& options = {});
[[nodiscard]] GifAnimation DecodeGif(std::istream& stream, const GifDecodeOptions& options = {});
[[nodiscard]] GifAnimation DecodeGifFile(const std::string& path,
                                         const GifDecodeOptions& options = {});

// One picture of the animation as shown: Width x Height x 4 bytes (red, green, blue,
// alpha), rows top first.
struct RgbaPicture {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Rgba;
  int DelayMs = 0;
  friend bool operator==(const RgbaPicture&, const RgbaPicture&) = default;
};

struct GifComposeOptions {
  // Pixels no frame has drawn, and those restored to the background, show the screen's
  // background color opaque (the global table's background entry, white without a global
  // table), as a player shows them; with TransparentBackground they are (0, 0, 0, 0).
  bool TransparentBackground = false;
  // The pixels all pictures together may hold (4 bytes each); an animation whose frames
  // times its screen need more raises GifError (Kind::Limit) before any is made. A file of
  // a few bytes may declare a screen of 65535 x 65535.
  std::int64_t MaxPixels = std::int64_t{1} << 28;
};

// Every frame composed over those before it, disposals done as each frame says: one picture
// per frame of the animation, all of the logical screen's size.
[[nodiscard]] std::vector<RgbaPicture> ComposeGif(const GifAnimation& animation,
                                                  const GifComposeOptions& options = {});

// ---- writing

enum class GifReduction : std::uint8_t {
  Octree,        // a table made for each frame's (or all frames') colors, at most Colors
  KeepColors,    // the frames' own colors; more than 256 raise GifError
  OctreeSystem,  // the octree's table from the 20 system colors' palette
  Web216,
  Gray256,
  Halftone256,
  System20,
  SystemGray4,
  BlackWhite,
};

enum class GifDither : std::uint8_t { NearestColor, FloydSteinberg, Stucki, Sierra,
                                      JarvisJudiceNinke, StevensonArce, Burkes };

// One RGBA picture to encode (alpha below 128 is transparent). The bytes belong to the caller.
struct RgbaFrame {
  int Width = 0;
  int Height = 0;
  std::span<const std::uint8_t> Rgba;  // Width x Height x 4 bytes, rows top first
  int DelayMs = 100;
};

struct GifEncodeOptions {
  GifReduction Reduction = GifReduction::Octree;
  int Colors = 256;  // 2..256: the most colors of a table the octree makes
  GifDither Dither = GifDither::NearestColor;
  // One table over all frames rather than one per frame (merged into one when they fit).
  bool GlobalPalette = false;
  // Pixels of this color are transparent too.
  std::optional<Rgb> TransparentColor;
  std::optional<int> LoopCount = 0;  // 0 forever; none: no loop extension, one pass
  // Frames store only what changed, and the whole-image optimizer runs last.
  bool Optimize = true;
  // Hears "frames done of frames" while the frames are encoded (on the caller's thread).
  std::function<void(std::size_t done, std::size_t total)> OnProgress;
  // Threads that reduce and code frames side by side: 1 the caller's alone, 0 as many as
  // the machine has. The bytes written are the same for every count; frames are read and
  // OnProgress called on the caller's thread.
  int Threads = 1;
};

// Frames handed over one at a time, so that a long animation need not be in memory at once.
// Frame(i) may be asked for more than once; its bytes must stay valid until the next call.
class RgbaFrameSource {
 public:
  virtual ~RgbaFrameSource() = default;
  [[nodiscard]] virtual std::size_t Count() const = 0;
  // The frame's size alone; by default the frame itself is read.
  virtual std::pair<int, int> FrameSize(std::size_t index) {
    const RgbaFrame frame = Frame(index);
    return {frame.Width, frame.Height};
  }
  virtual RgbaFrame Frame(std::size_t index) = 0;
};

// An animation from RGBA pictures. The screen is as large as the largest frame; smaller
// frames are centred on it. Opaque frames are stored as the rectangle that changed since
// the one before; once any frame has transparent pixels every frame is stored whole and
// restored to the background after it is shown. Frames of at most Colors colors keep them
// exactly.
[[nodiscard]] std::vector<std::uint8_t> EncodeGif(std::span<const RgbaFrame> frames,
                                                  const GifEncodeOptions& options = {});
[[nodiscard]] std::vector<std::uint8_t> EncodeGif(RgbaFrameSource& frames,
                                                  const GifEncodeOptions& options = {});
// As EncodeGif, written to path through a temporary file renamed over it when complete: a
// failure leaves path as it was.
void WriteGifFile(const std::string& path, std::span<const RgbaFrame> frames,
                  const GifEncodeOptions& options = {});
void WriteGifFile(const std::string& path, RgbaFrameSource& frames,
                  const GifEncodeOptions& options = {});

struct GifWriteOptions {
  // The whole-image optimizer runs before writing (what is shown stays the same; the
  // stored frames, tables and indices may not).
  bool Optimize = false;
};

// An animation of indexed frames as they stand: each frame's rectangle must lie on the
// screen, its indices fill it and stay within its colors, and a frame without a table of
// its own needs the global one; anything else raises GifError (Kind::Argument).
[[nodiscard]] std::vector<std::uint8_t> EncodeGif(const GifAnimation& animation,
                                                  const GifWriteOptions& options = {});
void WriteGifFile(const std::string& path, const GifAnimation& animation,
                  const GifWriteOptions& options = {});

}  // namespace tolvo
