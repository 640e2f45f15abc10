// What `tolvo-gif optimize` does after the whole-image optimizer (TGIFImage::OptimizeImage):
// it writes the image with, per frame, the shorter of the new LZW data and the data the frame
// had in the file it was read from (when the frame's pixels are still the ones that data
// decodes to), and it keeps the first frame's transparent index, which other viewers take as
// "the screen starts transparent", when the optimizer dropped it as unused.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "platform/stream.h"
#include "platform/types.h"

namespace tolvo {

class TGIFImage;
class TGIFSubImage;

// The compressed data of every frame of a GIF file, taken from its bytes, with a fingerprint
// of the pixels each one decodes to. The file's bytes must outlive the object.
class TOriginalFrameData {
 public:
  // file: the bytes image was read from; image: the image as read, before any change.
  TOriginalFrameData(std::span<const std::uint8_t> file, const TGIFImage& image);

  // The file's image data (minimum code size, sub-blocks, terminator) that decodes, without a
  // warning, to exactly the frame's pixels at its size and row order; empty when there is none.
  std::span<const std::uint8_t> DataFor(const TGIFSubImage& frame) const;
  // The same for the frame holding pixels (PixelDataSize() of them) instead of its own.
  std::span<const std::uint8_t> DataFor(const std::uint8_t* pixels, const TGIFSubImage& frame) const;

  // Where the file has a frame at the frame's place and size whose pixels show what the
  // frame's show, given that pixel i may also be written as alternatives[i] (when >= 0):
  // those pixels written with the frame's indices (colors: the frame's table, transparent:
  // its transparent index). The file's frame may have made other pixels transparent than
  // the frame has. Returns false when there is none.
  bool PixelsShowingTheSame(const TGIFSubImage& frame, std::span<const TColor> colors,
                            int transparent, const std::vector<std::int16_t>& alternatives,
                            std::vector<std::uint8_t>& out) const;

  // The colors of the file's global table, in its order.
  const std::vector<TColor>& GlobalColors() const { return FGlobalColors; }

  // Whether the first frame with pixels had a transparent index.
  bool FirstFrameTransparent() const { return FFirstFrameTransparent; }

 private:
  struct TFrameData {
    int Width = 0;
    int Height = 0;
    bool Interlaced = false;
    std::uint64_t PixelHash = 0;
    std::span<const std::uint8_t> Data;
    int Left = 0;
    int Top = 0;
    int Transparent = -1;
    std::vector<TColor> Colors;
  };
  std::vector<TFrameData> FFrames;
  std::vector<TColor> FGlobalColors;
  bool FFirstFrameTransparent = false;
};

// The frames' image data spans of a GIF file in the order of its image descriptors, each
// with the descriptor's size and interlacing. Reading stops quietly at the first block that
// does not fit (a damaged file yields the frames before it).
struct TFileFrameData {
  int Width = 0;
  int Height = 0;
  bool Interlaced = false;
  std::span<const std::uint8_t> Data;
};
std::vector<TFileFrameData> FindFrameData(std::span<const std::uint8_t> file);

// A fingerprint of pixel bytes.
std::uint64_t HashPixels(const std::uint8_t* pixels, std::size_t size);

// Gives the first frame with pixels a transparent index again when it has none: an index no
// pixel of it uses, appended to its table when every entry is used and the table has room.
// Returns whether the frame is transparent afterwards.
bool KeepFirstFrameTransparency(TGIFImage& image);

// The frame's image data as its own CompressPixels writes it, except that an LZW frame codes
// with the least code size that holds its pixels (at least 2), not that of its table or of
// the image's largest table.
void EncodeFrameData(TGIFSubImage& frame, TStream& stream);

// Frames with a local table whose shown colors all stand in the global table (and, for a
// transparent frame, with a global entry left for the transparent index) drop the table and
// take the global indices, where their data coded with the global table is shorter than
// their present data and table together (the present data: the source's when original has
// it, else a new encoding). Returns the number of frames changed.
int PreferGlobalTable(TGIFImage& image, const TOriginalFrameData* original);

// When all frames together show at most 256 colors: one global table of them, and each
// transparent frame takes the lowest index its shown colors leave free. Orders tried: the
// colors most frames show first (their frames then code with short codes), the source
// file's global table (original's; its frames' data may rely on it) and the present global
// table; the one whose frames code shortest wins. A frame with its own table moves onto the
// new one only where its data comes out shorter than its present data and table together
// (the present data: the source's when original has it); the whole change is made only when
// the file comes out shorter. The background color keeps its place in the table. Returns the
// number of frames moved onto the new table.
int ShareOneGlobalTable(TGIFImage& image, const TOriginalFrameData* original);

// In every transparent frame that is not interlaced, a pixel showing what the screen already
// shows there (composed from the frames before it) may be written either as its color or as
// the transparent index. Tried ways: each such pixel takes the value of the pixel before it
// when that is one of the two (which lengthens the runs the LZW coder finds), else the
// transparent index; all of them as their colors; and, where original has
// a frame at the same place showing the same, the values that file wrote. A frame takes the
// way that codes shortest, and keeps its pixels when none is shorter than they are. Returns
// the frames changed.
int ChooseTransparentPixels(TGIFImage& image, const TOriginalFrameData* original);

// Lossy: rewrites the pixels of every LZW frame with those the lossy coder chooses
// (gif/lossy_lzw.h) at level (1 light to 200 and more heavy). Each pixel of each composed
// frame stays within LossyDistanceSquared(level) of what it showed before: a pixel may take
// another value of a close color, or become transparent where the screen already shows a
// close color, and a transparent pixel over a known screen may take a color close to it.
// Frames' rectangles, timing, disposal and tables stay. Returns the frames changed.
int ApplyLossyPixels(TGIFImage& image, int level);

// A frame that changes nothing on the screen goes, its delay added to the frame before it,
// when both keep what they show (no restoring disposal), neither waits for input, the frame
// has no extension but its control extension and the delays' sum fits. Returns the number
// of frames that went.
int MergeUnchangedFrames(TGIFImage& image);

// After the other steps: a frame after the first whose transparent index no pixel holds,
// and whose disposal does not restore the background, shows the same without one, and so
// loses it; then the global table gives up the entries past every index still in use (the
// frames' pixels and transparent indices, the background index) where that halves it or
// more. Returns the frames that lost their transparent index.
int DropUnusedTransparency(TGIFImage& image);

struct TSmallestSaveStats {
  int FramesWritten = 0;   // frames with image data
  int FramesKept = 0;      // of which the file's own data was shorter and kept
  int FramesRecoded = 0;   // times a later clear of the string table came out shorter
};

struct TSmallestSaveOptions {
  // Frames of more pixels than this are coded by EncodeFrameData's coder alone (besides the
  // original's data): on large photographic or gradient frames the other coders cost most
  // and seldom win a byte. By default every frame tries them all.
  std::int64_t MostPixelsForOtherCoders = std::numeric_limits<std::int64_t>::max();
};

// Writes the image as TGIFImage::SaveToStream does, except that each frame's data is the
// shortest of: EncodeFrameData's, the policy coder's with a later clear of the string table
// (gif/lzw_policy_encoder.h), the look-ahead coder's, and the frame's data in the original
// file when that decodes to its present pixels. original may be null (every frame is encoded
// anew). Frames are coded on the image's FramePool when it has one, with the same bytes.
TSmallestSaveStats SaveSmallest(TGIFImage& image, TStream& stream,
                                const TOriginalFrameData* original,
                                const TSmallestSaveOptions& options = {});

}  // namespace tolvo
