// An LZW coder for a frame's image data that chooses when to clear its string table. The fast
// encoder (gif/lzw_encoder.h) clears as soon as the table is full; keeping a full table in use
// is often shorter (the strings learnt so far stay good for the rest of the frame), and
// clearing later, once the full table's codes have grown worse than they were, sometimes
// shorter still. The optimizer writes whichever is shortest.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvo {

enum class TClearPolicy : std::uint8_t {
  cpWhenFull,   // a clear code as soon as the table is full (as the fast encoder does)
  cpNever,      // the full table is used to the end of the frame
  cpWhenWorse,  // the full table is used until its codes take clearly more bits per pixel
};

// The complete image data of a frame (minimum code size byte, data sub-blocks, terminator)
// for width x height pixels in display order, rows written in interlaced order when
// interlaced. Every pixel must be below 2^bits; bits is 1 to 8. alternatives, when given,
// holds for each pixel another value it may be written as (below 2^bits), or -1: a pixel
// takes it where that extends the string being matched and its own value does not.
std::vector<std::uint8_t> EncodeLzwWithPolicy(const std::uint8_t* pixels,
                                              const std::int16_t* alternatives, int width,
                                              int height, bool interlaced, int bits,
                                              TClearPolicy policy);

// The same data parsed with one step of look-ahead: each string is the prefix of the longest
// match that lets the string after it reach furthest, rather than the longest match itself,
// and a string starts with whichever of its first pixel's values reaches further. Standard
// decoders read it as any other; the string table grows as theirs does (a shorter string
// adds an entry the table may hold already). policy is cpWhenFull or cpNever.
std::vector<std::uint8_t> EncodeLzwLookahead(const std::uint8_t* pixels,
                                             const std::int16_t* alternatives, int width,
                                             int height, bool interlaced, int bits,
                                             TClearPolicy policy);

}  // namespace tolvo
