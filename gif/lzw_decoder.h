// Decoding a frame's LZW image data.
#pragma once

#include <cstdint>
#include <vector>

#include "gif/gif_errors.h"
#include "platform/stream.h"

namespace tolvo {

// Reads one frame's image data from the stream's position (the minimum code size byte, the
// data sub-blocks and the terminating empty sub-block) into pixels[0 .. width * height),
// rows in display order; interlaced data is put into its display rows. The caller has
// allocated the buffer and filled it with the fill value; pixels the data does not reach
// keep it. Damaged data is tolerated: problems reading can survive go to warn, and
// "Circular decoder table entry" is raised as GIFException. For valid data the stream is
// left just after the terminating sub-block; so is it for damaged data that the stream holds
// to its end: codes after the last pixel are skipped, never read as the blocks that follow.
//
// What damaged data does:
// - a sub-block longer than the rest of the stream warns "Premature end of data" and is cut;
// - a code asked for after the terminating sub-block with no bit left warns "Decoder bit
//   buffer under-run"; a code cut off by the end of the data is taken from what is left;
// - an end code before the last pixel, also one right after a clear code, ends the frame and
//   skips the rest of the data sub-blocks;
// - a code above the next free table slot warns "Decoder code beyond the string table" and
//   counts as that slot; as the first code after a clear code (no string in the table yet)
//   it warns and ends the frame;
// - a table entry that is its own prefix, or a prefix chain that loops through several
//   entries (it would expand to more than 8192 values), raises "Circular decoder table entry";
// - a minimum code size of 12 or more (a clear code outside the 4096-entry table) warns
//   "Invalid GIF data", skips the frame's data sub-blocks and leaves every pixel at the fill
//   value;
// - a minimum code size of 0 or 1 is decoded like any other (clear code 1 or 2).
// A code that spans a one-byte sub-block takes its remaining bits from the sub-blocks that
// follow, as in any valid stream.
void DecodeLzwPixels(TStream& stream, std::uint8_t* pixels, int width, int height, bool interlaced,
                     const TGIFWarningSink& warn);
// The same into a buffer with any contents: pixels the data does not reach are set to fill.
// Nothing is written twice, so a fresh buffer needs no clearing before.
void DecodeLzwPixels(TStream& stream, std::uint8_t* pixels, int width, int height, bool interlaced,
                     std::uint8_t fill, const TGIFWarningSink& warn);

// The rows of a frame of the given height in the order interlaced data stores them:
// 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ....
std::vector<int> InterlacedRowOrder(int height);

}  // namespace tolvo
