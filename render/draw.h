// Drawing a GIF image onto a canvas, and the display side that the codec's start-up installs
// behind the file model (gif/gif_display.h).
//
// Draw (image, canvas, rect): does nothing while a Draw of the same image is running or when
// the image has no frames. A single frame, or any image while poAnimation is off, is painted
// at once: frame 0's PaintTo with poTransparency and poTiled. An animated image whose cached
// bitmap exists (and without poPaintOnTarget) copies it through PaintSurface. Painters are
// not part of this build: an animated image without a cached surface shows frame 0.
// TGIFImage::Draw comes here.
//
// PaintSurface (image, canvas, rect): copies the cached bitmap into rect, stretched, or with
// poTiled as copies at the logical screen's size. Nothing without a cached bitmap.
#pragma once

#include <functional>

#include "gif/gif_display.h"
#include "gif/gif_image.h"
#include "platform/types.h"

void Draw(TGIFImage& image, TCanvas& canvas, const TRect& rect);
void PaintSurface(TGIFImage& image, TCanvas& canvas, const TRect& rect);
// Stop the image's painters (none run in this build) and drop its cached bitmap.
void StopActivePainter(TGIFImage& image);
void StopAllPainters(TGIFImage& image);

// Tiles of width x height, the first with its top-left corner at (left, top), each next one
// a tile's width or height further while it starts inside area (ForEachTile of
// render/frame_paint.h). No tiles for a width or height below 1.
void ForEachTile(const TRect& area, int left, int top, int width, int height,
                 const std::function<void(const TRect& tile)>& paint);

// The display side as the file model sees it; GIFImageStartup installs it.
TGIFDisplay& RenderDisplay();
