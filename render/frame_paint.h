// Painting a frame onto a canvas, the masked copy behind transparent painting, the rounding
// multiply-divide that places a frame within a target rectangle, and the tiling walk.
#pragma once

#include <cstdint>
#include <functional>

#include "gif/gif_sub_image.h"
#include "platform/bitmap.h"

namespace tolvo {

// ScaledFrameRect maps the frame's rectangle on the logical screen into r, which stands for
// the whole screen (products rounded to nearest; a screen of width or height 0 gives an
// empty rectangle at r's corner). PaintTo paints the frame there, or with tiling repeats it
// over r at the screen's pitch. With transparency and a mask, pixels under set mask bits
// leave the canvas as it was.
TRect ScaledFrameRect(const TGIFSubImage& frame, const TRect& r);
void PaintTo(TGIFSubImage& frame, TCanvas& canvas, const TRect& r, bool transparent, bool tiled);
void PaintStretched(TGIFSubImage& frame, TCanvas& canvas, const TRect& r, bool transparent,
                    bool tiled);

// Calls paint for every tile of tileWidth x tileHeight over area, the first with its top-left
// corner at (left, top): column by column while a tile's left edge is left of area's right
// edge, stepping stepX; within a column while its top edge is above area's bottom edge,
// stepping stepY. The last column and row reach past area when they do not fit. A step
// below 1 does not repeat along its axis (one column or one row).
void ForEachTile(const TRect& area, int left, int top, int tileWidth, int tileHeight, int stepX,
                 int stepY, const std::function<void(const TRect& tile)>& paint);

// number * numerator / denominator rounded to the nearest integer, halves away from zero;
// -1 for a denominator of 0 or a result outside int.
int MulDiv(int number, int numerator, int denominator);

// Copies the source's (sx, sy, sw, sh) into the destination's (x, y, w, h), scaling when the
// sizes differ, where the mask bit at (mx, my) plus the source offset is clear; where it is
// set the destination keeps its pixel. Empty or negative sizes copy nothing. Returns true.
bool MaskedStretchBlit(TCanvas& dest, int x, int y, int w, int h, const TCanvas& source, int sx,
                       int sy, int sw, int sh, const TCanvas& mask, int mx, int my);

}  // namespace tolvo
