// tolvo-gif make DEST.gif FRAME...: joins BMP, PNG or JPEG pictures into an animation.
//
// The logical screen is as wide and as high as the largest frame; smaller frames are
// centred on it, with the screen's background (transparent) around them. Every frame's
// colors are reduced on their own (--palette frame) or with one table over all frames
// (--palette global). Opaque frames are stored as the rectangle that changed since the
// previous frame, with the unchanged pixels in it transparent; as soon as some frame has
// transparent pixels (its own alpha below 128, or the --transparent color) every frame is
// stored whole and restored to the background after it is shown. The whole-image optimizer
// runs last unless --no-optimize. DEST is written through a temporary file renamed over it
// when complete: a failure leaves DEST as it was.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "color/color_types.h"
#include "platform/types.h"

namespace tolvo {

inline constexpr char kMakeArguments[] = "DEST.gif|- FRAME... [OPTIONS]";
inline constexpr char kMakeSummary[] =
    "joins BMP, PNG or JPEG frames into an animation; options: --list FILE|-, --delay "
    "MS[,MS...], --loop N|none, --colors N, --reduce METHOD, --dither KIND, --palette "
    "frame|global, --transparent RRGGBB, --no-optimize";

enum class TPaletteMode : std::uint8_t { pmFrame, pmGlobal };

struct TMakeOptions {
  std::string Destination;
  std::vector<std::string> Frames;
  // In milliseconds, one per frame; the last one serves the frames after it.
  std::vector<int> DelaysMs{100};
  // The animation's loop count, 0 for forever; none writes no loop extension (one pass).
  std::optional<int> Loop = 0;
  int Colors = 256;
  TReductionMethod Method = TReductionMethod::rdOctree;
  TDitherKind Dither = TDitherKind::dkNearestColor;
  TPaletteMode Palette = TPaletteMode::pmFrame;
  std::optional<TColor> Transparent;
  bool Optimize = true;
};

// The options of a make command line (arguments after "make"); --list - reads names from
// input. A command line it cannot take raises EGifToolUsage; a list file that cannot be
// read raises its stream error.
[[nodiscard]] TMakeOptions ParseMakeArguments(const std::vector<std::string>& args,
                                              std::istream& input);

// The reduction method or ditherer of a name: the enumeration's member without its prefix,
// in any case ("octree", "FloydSteinberg"), or the member itself ("rdOctree"); nothing for
// other names.
[[nodiscard]] std::optional<TReductionMethod> ReductionMethodNamed(const std::string& name);
[[nodiscard]] std::optional<TDitherKind> DitherKindNamed(const std::string& name);

// Makes the animation. progress, when given, hears "frames done of frames".
class TTaskPool;
struct TGifToolRun;

// A Destination of "-" goes to data when that is given. The frames are made in order; a
// pool of more than one thread reads and decodes the next picture files meanwhile.
void MakeAnimation(const TMakeOptions& options, std::ostream* progress,
                   TTaskPool* pool = nullptr, std::ostream* data = nullptr);

void RunMakeCommand(const std::vector<std::string>& args, TGifToolRun& run);

}  // namespace tolvo
