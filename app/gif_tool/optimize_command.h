// tolvo-gif optimize SRC.gif DEST.gif [--steps LIST]: loads SRC, runs the whole-image
// optimizer and saves DEST atomically (DEST may be SRC), then prints both sizes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "gif/gif_types.h"

namespace tolvo {

inline constexpr char kOptimizeArguments[] = "SRC.gif DEST.gif [--steps LIST]";
inline constexpr char kOptimizeSummary[] =
    "shrinks a GIF without changing what it shows; LIST names some of crop, merge, cleanup, "
    "colortables, reducecolors (all by default), separated by commas";

// The steps named in list ("crop,merge"); an unknown or empty name raises EGifToolUsage.
TGIFOptimizeSet ParseOptimizeSteps(const std::string& list);

void RunOptimizeCommand(const std::vector<std::string>& args, std::ostream& out);

}  // namespace tolvo
