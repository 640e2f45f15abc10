// Decoding a frame's LZW image data.
#pragma once

#include <cstdint>

#include "gif/gif_errors.h"
#include "platform/stream.h"

// Reads one frame's image data from the stream's position (the minimum code size byte, the
// data sub-blocks and the terminating empty sub-block) into pixels[0 .. width * height),
// rows in display order; interlaced data is put into its display rows. The caller has
// allocated the buffer and filled it with the fill value; pixels the data does not reach
// keep it. Damaged data is tolerated: problems reading can survive go to warn, and
// "Circular decoder table entry" is raised as GIFException. For valid data the stream is
// left just after the terminating sub-block.
void DecodeLzwPixels(TStream& stream, std::uint8_t* pixels, int width, int height,
                     bool interlaced, const TGIFWarningSink& warn);
