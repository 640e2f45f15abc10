// The color reduction driver: turns any bitmap into a new bitmap of at most 256 colors.
#pragma once

#include <memory>

#include "color/color_lookup.h"
#include "color/color_types.h"
#include "color/dither.h"
#include "platform/bitmap.h"
#include "platform/types.h"

namespace tolvo {

// Reduces source to the palette of method, mapping each pixel through that method's lookup
// and the ditherer of ditherKind, rows top to bottom and serpentine (row 0 left to right,
// row 1 right to left, ...). The result, owned by the caller, is an 8-bit bitmap whose
// color table is the palette (256 entries, zero past the palette's count).
//
// - rdKeepColors gives a 24-bit copy and leaves the source as it is; every other method
//   converts the source to 24 bits per pixel, and it stays so.
// - bitCount only serves rdOctree: 2^bitCount colors, bitCount clamped to 0..8.
// - customPalette only serves rdCustomPalette; it is copied, never kept or changed.
// - A method above rdCustomPalette, a dither kind above dkBurkes or a palette without
//   colors (rdCustomPalette with no palette) give an empty bitmap and no error.
// - An empty source raises GIFException "Invalid image dimensions"; errors of the palette
//   builders and the bitmap propagate. Nothing made on the way is left behind.
[[nodiscard]] std::unique_ptr<TBitmap> ReduceBitmap(TBitmap& source, TReductionMethod method,
                                                    TDitherKind ditherKind,
                                                    const HPALETTE& customPalette, int bitCount);

// The engine of a dither kind for rows of the given width, or null for an unknown kind.
[[nodiscard]] std::unique_ptr<TDitherEngine> CreateDitherEngine(TDitherKind ditherKind, int width,
                                                                TColorLookup& lookup);

}  // namespace tolvo
