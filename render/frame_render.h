// Frame rendering: a frame's color indices become an 8-bit bitmap with the frame palette as
// color table (or, while dithering is active, a Floyd-Steinberg dithering onto the web
// palette), plus a 1-bit transparency mask; both stay cached until the file model drops
// them. The bitmap is kept as the frame's RenderCache, the mask in the frame's display
// state. Also the image's picture at the logical screen's size (ScreenBitmap), cached in
// the image's display state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gif/gif_display.h"
#include "gif/gif_image.h"
#include "gif/gif_sub_image.h"
#include "platform/bitmap.h"

namespace tolvo {

// What the display side keeps for a frame.
class TFrameRenderState final : public TGIFDisplayState {
 public:
  // A 1-bit bitmap of the frame's size, bit set where the pixel has the transparent index;
  // none when the frame has no transparent pixel.
  std::unique_ptr<TBitmap> TransparencyMask;
  // Whether the next rendering is to build the mask.
  bool MaskPending = true;
};

class TGIFPainter;

// What the display side keeps for an image: its cached bitmap and its painters.
class TImageRenderState final : public TGIFImageDisplayState {
 public:
  explicit TImageRenderState(TGIFImage& image) : FImage(image) {}
  // Painters still listed are given up (KillThreadedPainters); none are left when the image
  // has stopped them before, as its destructor does.
  ~TImageRenderState() override;
  TImageRenderState(const TImageRenderState&) = delete;
  TImageRenderState& operator=(const TImageRenderState&) = delete;
  // Stops and detaches every painter without waiting for their threads, then drops the
  // cached bitmap (render/draw.h).
  void StopAllPainters() override;
  TBitmap* CachedBitmap() const override { return Cached.get(); }
  // Stops the active painter (it draws into the cached bitmap), then drops the bitmap.
  void DiscardCachedBitmap() override;

  std::unique_ptr<TBitmap> Cached;
  // The image's painters, under the image's PainterLock. Listed from StartPainter until they
  // detach; threaded ones are freed after their thread has ended (ReapFinishedPainters).
  std::vector<std::shared_ptr<TGIFPainter>> PainterList;
  // The painter that Draw started and that has not detached yet; under the PainterLock.
  TGIFPainter* ActivePainter = nullptr;
  TGIFImage& Image() const { return FImage; }
  // Set while a Draw of the image runs, so that drawing cannot re-enter itself.
  bool DrawingNow = false;

 private:
  TGIFImage& FImage;
};

// The states, made when missing.
TFrameRenderState& FrameRenderState(TGIFSubImage& frame);
TImageRenderState& ImageRenderState(TGIFImage& image);

// The cached rendering, built first when missing: an 8-bit bitmap of the frame's size with
// the frame palette as color table, and the transparency mask when one is pending. None for
// an empty frame or when a progress handler aborted (EAbort); every other error passes on
// and leaves the cache empty. Reports "Rendering..." through the owning image.
TBitmap* RenderBitmap(TGIFSubImage& frame);
// true renders (RenderBitmap), false discards (DiscardRender); the current value does
// nothing.
void SetBitmapRendered(TGIFSubImage& frame, bool value);
bool MaskPending(const TGIFSubImage& frame);
TBitmap* TransparencyMask(const TGIFSubImage& frame);
// Renders again when a mask is still pending for a transparent frame; then whether the
// frame has a mask.
bool HasTransparencyMask(TGIFSubImage& frame);

// Frame 0 at the logical screen's size, kept as the image's cached bitmap: a copy of frame
// 0's rendering when the frame covers the screen, else a 24-bit bitmap, white outside
// frame 0. None for an image without frames, and when a progress handler cancelled the
// rendering of frame 0 (nothing is cached then).
TBitmap* ScreenBitmap(TGIFImage& image);
// The cached bitmap, made first when missing: the logical screen's size with a copy of the
// image palette, nothing drawn into it.
TBitmap* AnimationSurface(TGIFImage& image);
// The cached bitmap; none when nothing is cached.
TBitmap* CachedBitmap(const TGIFImage& image);

// Bytes of one transparency mask row: rows are padded to 16 bits.
constexpr std::int64_t MaskRowBytes(std::int64_t width) { return ((width + 15) / 16) * 2; }

// Frames above this many pixels start their bitmap at 1 bit per pixel, so no large bitmap
// is allocated before the DIB writer replaces it.
inline constexpr std::int64_t kLargeFramePixels = 500000;

// The web palette entry one above the lookup's match for an exact web color (216 for
// white, an all-zero table entry): what the dithering builder leaves under transparent
// pixels.
std::uint8_t DitherFillIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace tolvo
