// tolvo-gif optimize SRC.gif DEST.gif [--steps LIST] [--lossy N] (or many files --in-place or
// -o DIR): loads SRC, runs the whole-image
// optimizer and the size optimizer's per-frame choices (gif/size_optimizer.h) and saves DEST
// atomically (DEST may be SRC): the result, or SRC's bytes when the result is not smaller.
// Prints both sizes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "gif/gif_types.h"

namespace tolvo {

inline constexpr char kOptimizeArguments[] =
    "SRC.gif|- DEST.gif|- | --in-place FILE.gif... | FILE.gif... -o DIR [--steps LIST] "
    "[--lossy N]";
inline constexpr char kOptimizeSummary[] =
    "shrinks a GIF without changing what it shows (never larger: the source unchanged when "
    "nothing is gained); --in-place rewrites each FILE, -o DIR writes DIR/FILE's name; - is "
    "standard input or output (the sizes then go to the error output); LIST names some of "
    "crop, merge, cleanup, colortables, reducecolors (all by default), separated by commas; "
    "--lossy N lets each shown pixel move by a color distance growing with N (20 light, 80 "
    "clear, 200 heavy) where that codes shorter";
inline constexpr int kMaxLossyLevel = 10000;

// The steps named in list ("crop,merge"); an unknown or empty name raises EGifToolUsage.
TGIFOptimizeSet ParseOptimizeSteps(const std::string& list);

struct TGifToolRun;
void RunOptimizeCommand(const std::vector<std::string>& args, TGifToolRun& run);

}  // namespace tolvo
