// Painting a frame onto a canvas: the masked copy behind transparent painting and the
// rounding multiply-divide that places a frame within a target rectangle. The frame's own
// painting members (ScaledFrameRect, PaintTo, PaintStretched) are declared on TGIFSubImage.
#pragma once

#include <cstdint>

#include "platform/bitmap.h"

// number * numerator / denominator rounded to the nearest integer, halves away from zero;
// -1 for a denominator of 0 or a result outside int.
int MulDiv(int number, int numerator, int denominator);

// Copies the source's (sx, sy, sw, sh) into the destination's (x, y, w, h), scaling when the
// sizes differ, where the mask bit at (mx, my) plus the source offset is clear; where it is
// set the destination keeps its pixel. Empty or negative sizes copy nothing. Returns true.
bool MaskedStretchBlit(TCanvas& dest, int x, int y, int w, int h, const TCanvas& source, int sx,
                       int sy, int sw, int sh, const TCanvas& mask, int mx, int my);
