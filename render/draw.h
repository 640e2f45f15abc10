// Drawing a GIF image onto a canvas, and the display side that the codec's start-up installs
// behind the file model (gif/gif_display.h).
//
// Draw (image, canvas, rect): does nothing while a Draw of the same image is running or when
// the image has no frames. A single frame, or any image while poAnimation is off, is painted
// at once: frame 0's PaintTo with poTransparency and poTiled. An animated image whose cached
// bitmap exists (and without poPaintOnTarget) copies it through PaintSurface. Otherwise a
// painter (render/painter.h) is started, unless the active one already paints on canvas and
// rect: with poPaintOnTarget it paints on canvas in rect; without, into the image's
// AnimationSurface (first given what canvas shows in rect), and Draw waits, running the
// main-thread queue, until the first frame is there and copies the surface. A synchronous
// painter runs the whole animation inside Draw; an error of its run passes on to the caller.
// TGIFImage::Draw comes here.
//
// PaintSurface (image, canvas, rect): copies the cached bitmap into rect, stretched, or with
// poTiled as copies at the logical screen's size. Nothing without a cached bitmap.
#pragma once

#include <functional>

#include "gif/gif_display.h"
#include "gif/gif_image.h"
#include "platform/types.h"

namespace tolvo {

class TGIFPainter;

void Draw(TGIFImage& image, TCanvas& canvas, const TRect& rect);
void PaintSurface(TGIFImage& image, TCanvas& canvas, const TRect& rect);

// Makes a painter for canvas and rect, listed by the image; slot (when given) names it until
// it detaches. An empty image or rect gives none. A single frame paints without thread and
// animation. A threaded painter is returned unstarted (Start it); a synchronous one runs to
// its end here, is freed, and none is returned; an error of its run passes on.
TGIFPainter* StartPainter(TGIFImage& image, TGIFPainter** slot, TCanvas& canvas,
                          TGIFPaintOptions options, const TRect& rect);
// Stops the active painter (TGIFPainter::Abandon: no wait for the main thread) and detaches
// it; then drops the cached bitmap. Safe from inside the painter's own handlers.
void StopActivePainter(TGIFImage& image);
// The same for every painter of the image (what the file model's notice does).
void StopAllPainters(TGIFImage& image);
// Gives up the image's threaded painters without the main thread's help: each has its queued
// steps withdrawn, is woken and joined (it ends without touching the image again), and leaves
// the list. There is no forcible thread termination here.
void KillThreadedPainters(TGIFImage& image);

// Tiles of width x height, the first with its top-left corner at (left, top), each next one
// a tile's width or height further while it starts inside area (ForEachTile of
// render/frame_paint.h). No tiles for a width or height below 1.
void ForEachTile(const TRect& area, int left, int top, int width, int height,
                 const std::function<void(const TRect& tile)>& paint);

// The display side as the file model sees it; GIFImageStartup installs it.
TGIFDisplay& RenderDisplay();

}  // namespace tolvo
