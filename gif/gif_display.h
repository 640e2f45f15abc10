// The file model's window onto the display side. Rendering, drawing and painters live above
// the model (render/); the model reaches them only through what this header declares:
//
// - TGIFDisplay, the operations a graphic must offer that show pictures (Draw, a frame or
//   an image assigned to a bitmap). The codec's start-up installs one (GIFImageStartup in
//   render/registration.h); without it an image draws nothing and cannot become a bitmap.
// - TGIFDisplayState, what the display side keeps for one frame (its transparency mask)
//   and TGIFImageDisplayState, what it keeps for one image (the cached screen bitmap, the
//   painters). The model owns these objects without looking inside: a frame drops its
//   state together with its pixels; an image tells its state before frames change.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace tolvo {

class TBitmap;
class TCanvas;
class TGIFImage;
class TGIFSubImage;

class TGIFDisplayState {
 public:
  virtual ~TGIFDisplayState() = default;
};

class TGIFImageDisplayState {
 public:
  virtual ~TGIFImageDisplayState() = default;
  // Frames are about to change or be freed: whatever runs over them stops first. Runs with
  // the image's painter lock free; returns when nothing runs any more.
  virtual void StopAllPainters() = 0;
  // The image's picture at the logical screen's size, when one is cached.
  virtual TBitmap* CachedBitmap() const = 0;
  virtual void DiscardCachedBitmap() = 0;
};

class TGIFDisplay {
 public:
  virtual ~TGIFDisplay() = default;
  virtual void Draw(TGIFImage& image, TCanvas& canvas, const TRect& rect) = 0;
  // The frame's rendering, or the image's picture at the logical screen's size, copied into
  // bitmap (emptied when there is none).
  virtual void AssignFrameTo(TGIFSubImage& frame, TBitmap& bitmap) = 0;
  virtual void AssignImageTo(TGIFImage& image, TBitmap& bitmap) = 0;
  // A frame has been read; with RenderWhileLoading the display side renders it now.
  virtual void FrameLoaded(TGIFSubImage& frame) = 0;
};

// The installed display side; null before the codec's start-up.
TGIFDisplay* GIFDisplay();
// Installs display (not owned; it must outlive every image) or, with null, removes it.
void SetGIFDisplay(TGIFDisplay* display);

}  // namespace tolvo
