// Frame rendering: a frame's color indices become an 8-bit bitmap with the frame palette as
// color table (or, while dithering is active, a Floyd-Steinberg dithering onto the web
// palette), plus a 1-bit transparency mask; both stay cached on the frame until something
// discards them. The members live on TGIFSubImage and TGIFImage (gif/gif_sub_image.h,
// gif/gif_image.h); this header holds the mask layout they share with the tests.
#pragma once

#include <cstdint>

// Bytes of one transparency mask row: rows are padded to 16 bits.
constexpr std::int64_t MaskRowBytes(std::int64_t width) { return ((width + 15) / 16) * 2; }

// Frames above this many pixels start their bitmap at 1 bit per pixel, so no large bitmap
// is allocated before the DIB writer replaces it.
inline constexpr std::int64_t kLargeFramePixels = 500000;

// The web palette entry one above the lookup's match for an exact web color (216 for
// white, an all-zero table entry): what the dithering builder leaves under transparent
// pixels.
std::uint8_t DitherFillIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
