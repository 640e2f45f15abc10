// Drawing a GIF image onto a canvas. The members live on TGIFImage (gif/gif_image.h):
//
// Draw (canvas, rect): does nothing while a Draw of the same image is running or when the
// image has no frames. A single frame, or any image while poAnimation is off, is painted at
// once: frame 0's PaintTo with poTransparency and poTiled. An animated image whose
// CachedBitmap exists (and without poPaintOnTarget) copies it through PaintSurface. Painters
// are not part of this build: an animated image without a cached surface shows frame 0.
//
// PaintSurface (canvas, rect): copies CachedBitmap into rect, stretched, or with poTiled as
// copies at the logical screen's size (ForEachTile). Nothing without a CachedBitmap.
#pragma once

#include <functional>

#include "platform/types.h"

// Calls paint for every tile of width x height, the first with its top-left corner at
// (left, top): columns while a tile's left edge is left of area's right edge, within a
// column while its top edge is above area's bottom edge, column by column. The last column
// and row reach past area when they do not fit. No tiles for a width or height below 1 or
// an empty area.
void ForEachTile(const TRect& area, int left, int top, int width, int height,
                 const std::function<void(const TRect& tile)>& paint);
