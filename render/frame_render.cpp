#include "render/frame_render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <span>
#include <vector>

#include "color/color_lookup.h"
#include "color/dib.h"
#include "color/dither.h"
#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "gif/gif_progress.h"
#include "gif/gif_sub_image.h"
#include "platform/exceptions.h"

namespace {

constexpr char kRenderingMessage[] = "Rendering...";

// A copy of a palette that the caller may keep or change; none stays none.
HPALETTE CopyPalette(const HPALETTE& palette) {
  return palette ? CreatePalette(palette->Entries) : nullptr;
}

}  // namespace

std::uint8_t DitherFillIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // round(36 r / 51) + round(6 g / 51) + floor(b / 51), plus one. Neither quotient can end
  // in exactly one half (51 is odd and both numerators are even), so rounding halves up is
  // the same as any other rounding to nearest.
  const int r = (72 * red + 51) / 102;
  const int g = (12 * green + 51) / 102;
  const int b = blue / 51;
  return static_cast<std::uint8_t>(1 + r + g + b);
}

// ---- TGIFSubImage: render cache

void TGIFSubImage::SetBitmapRendered(bool value) {
  if (value == BitmapRendered()) return;
  if (value)
    RenderBitmap();
  else
    DiscardRender();
}

void TGIFSubImage::RenderProgress(TProgressStage stage, std::uint8_t percent, bool redraw) {
  if (OwnerImage() != nullptr)
    OwnerImage()->Progress(this, stage, percent, redraw, Rect(0, 0, 0, 0), kRenderingMessage);
}

TBitmap* TGIFSubImage::RenderBitmap() {
  if (FRenderCache != nullptr) return FRenderCache.get();
  if (IsEmpty()) return nullptr;
  TGIFImage* image = OwnerImage();
  const auto finish = [this, image](std::uint8_t percent) {
    const bool paletteModified = image != nullptr && image->PaletteModified();
    RenderProgress(TProgressStage::psEnding, percent, paletteModified);
    if (paletteModified) image->Changed(this);
  };
  try {
    RenderProgress(TProgressStage::psStarting, 0, false);
    try {
      const bool dither = image != nullptr && image->DitherActive();
      FRenderCache = dither ? BuildDitheredBitmap() : BuildPlainBitmap();
    } catch (...) {
      finish(0);
      throw;
    }
    finish(100);
  } catch (const EAbort&) {
    // Cancelled by a progress handler: no picture, and nobody is told of an error.
  }
  return FRenderCache.get();
}

bool TGIFSubImage::HasTransparencyMask() {
  if (FMaskPending && HasTransparency()) {
    DiscardRender();
    RenderBitmap();
  }
  return FTransparencyMask != nullptr;
}

bool TGIFSubImage::TakeMaskRequest() {
  const bool wanted = FMaskPending && HasTransparency() && ControlExtension() != nullptr;
  FMaskPending = false;
  return wanted && FTransparencyMask == nullptr;
}

void TGIFSubImage::StoreMask(int width, int height, const std::vector<std::uint8_t>& bits) {
  auto mask = std::make_unique<TBitmap>();
  mask->SetPixelFormat(TPixelFormat::pf1bit);
  mask->SetSize(width, height);
  const auto rowBytes = static_cast<std::size_t>(MaskRowBytes(width));
  for (int y = 0; y < height; ++y) {
    std::memcpy(mask->ScanLine(y), bits.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
  }
  FTransparencyMask = std::move(mask);
}

namespace {

// The mask buffer: MaskRowBytes per row, top row first, leftmost pixel in the top bit.
class TMaskBuilder {
 public:
  TMaskBuilder(int width, int height)
      : FRowBytes(static_cast<std::size_t>(MaskRowBytes(width))),
        FBits(FRowBytes * static_cast<std::size_t>(height), 0) {}

  void Set(int x, int y) {
    std::uint8_t& byte =
        FBits[static_cast<std::size_t>(y) * FRowBytes + static_cast<std::size_t>(x / 8)];
    byte = static_cast<std::uint8_t>(byte | (0x80u >> (x % 8)));
    FAnySet = true;
  }
  bool AnySet() const { return FAnySet; }
  const std::vector<std::uint8_t>& Bits() const { return FBits; }

 private:
  std::size_t FRowBytes;
  std::vector<std::uint8_t> FBits;
  bool FAnySet = false;
};

std::unique_ptr<TBitmap> NewRenderTarget(int width, int height) {
  auto bitmap = std::make_unique<TBitmap>();
  if (std::int64_t{width} * height > kLargeFramePixels)
    bitmap->SetPixelFormat(TPixelFormat::pf1bit);
  return bitmap;
}

// A failed build leaves the mask pending again when it had not been stored yet, so the
// next rendering still builds it instead of showing the frame without transparency.
struct TMaskRequestGuard {
  bool& Pending;
  const std::unique_ptr<TBitmap>& Mask;
  bool Requested;
  bool Done = false;
  ~TMaskRequestGuard() {
    if (Requested && !Done && Mask == nullptr) Pending = true;
  }
};

}  // namespace

std::unique_ptr<TBitmap> TGIFSubImage::BuildPlainBitmap() {
  const int width = Width();
  const int height = Height();
  std::unique_ptr<TBitmap> bitmap = NewRenderTarget(width, height);
  TDIBWriter writer(*bitmap, TPixelFormat::pf8bit, width, height, FramePalette());
  TMaskRequestGuard request{FMaskPending, FTransparencyMask, TakeMaskRequest()};
  const int transparentIndex = request.Requested ? ControlExtension()->TransparentIndex() : -1;
  std::unique_ptr<TMaskBuilder> mask;
  if (request.Requested) mask = std::make_unique<TMaskBuilder>(width, height);

  for (int y = 0; y < height; ++y) {
    std::uint8_t* target = writer.GetRow(y);
    if (y % 32 == 0) RenderProgress(TProgressStage::psRunning, RoundedPercent(y, height), false);
    const std::uint8_t* source = PixelRow(y);
    std::memcpy(target, source, static_cast<std::size_t>(width));
    if (mask != nullptr) {
      for (int x = 0; x < width; ++x) {
        if (source[x] == transparentIndex) mask->Set(x, y);
      }
    }
  }
  if (mask != nullptr && mask->AnySet()) StoreMask(width, height, mask->Bits());
  request.Done = true;
  writer.Close();
  return bitmap;
}

std::unique_ptr<TBitmap> TGIFSubImage::BuildDitheredBitmap() {
  const int width = Width();
  const int height = Height();
  std::unique_ptr<TBitmap> bitmap = NewRenderTarget(width, height);
  const HPALETTE palette = FramePalette();
  TNetscapeColorLookup lookup(palette);
  TFloydSteinbergDitherer ditherer(width, lookup);
  TDIBWriter writer(*bitmap, TPixelFormat::pf8bit, width, height, palette);

  // Every index as red, green, blue; indices beyond the table are black, as the zero
  // entries of a rendered bitmap's color table show them.
  std::array<std::array<std::uint8_t, 3>, 256> colors{};
  const std::span<const std::uint8_t> entries = EffectiveColorMap().Entries();
  for (std::size_t i = 0; i < entries.size() / 3; ++i)
    colors[i] = {entries[3 * i], entries[3 * i + 1], entries[3 * i + 2]};

  TMaskRequestGuard request{FMaskPending, FTransparencyMask, TakeMaskRequest()};
  int transparentIndex = -1;
  std::uint8_t fillIndex = 0;
  std::unique_ptr<TMaskBuilder> mask;
  if (request.Requested) {
    transparentIndex = ControlExtension()->TransparentIndex();
    const TColor transparentColor = ControlExtension()->TransparentColor();
    fillIndex = DitherFillIndex(GetRValue(transparentColor), GetGValue(transparentColor),
                                GetBValue(transparentColor));
    mask = std::make_unique<TMaskBuilder>(width, height);
  }

  for (int y = 0; y < height; ++y) {
    if (y % 32 == 0) RenderProgress(TProgressStage::psRunning, RoundedPercent(y, height), false);
    std::uint8_t* target = writer.GetRow(y);
    const std::uint8_t* source = PixelRow(y);
    if (mask != nullptr) std::memset(target, fillIndex, static_cast<std::size_t>(width));
    for (int x = ditherer.ScanColumn(); x >= 0 && x < width; x = ditherer.ScanColumn()) {
      const std::uint8_t index = source[x];
      if (mask != nullptr && index == transparentIndex) {
        mask->Set(x, y);
        ditherer.SkipPixel();
        continue;
      }
      const auto& color = colors[index];
      std::uint8_t red = 0, green = 0, blue = 0;
      target[x] = ditherer.DitherPixel(color[0], color[1], color[2], red, green, blue);
    }
    ditherer.NextRow();
  }
  if (mask != nullptr && mask->AnySet()) StoreMask(width, height, mask->Bits());
  request.Done = true;
  writer.Close();
  return bitmap;
}

// ---- TGIFSubImage: pixels and assignment

std::uint8_t* TGIFSubImage::PixelRow(int y) {
  if (y < 0 || y >= Height()) RaiseGifError(gif_msg::InvalidPixelCoordinates);
  EnsurePixels();
  // A buffer shorter than the bounds (a frame edited behind the descriptor's back) must
  // not be read past its end.
  const std::int64_t offset = std::int64_t{y} * Width();
  if (offset + Width() > PixelDataSize()) RaiseGifError(gif_msg::InvalidPixelCoordinates);
  return PixelData() + offset;
}

std::uint8_t TGIFSubImage::PixelAt(int x, int y) {
  if (x < 0 || x >= Width()) RaiseGifError(gif_msg::InvalidPixelCoordinates);
  return PixelRow(y)[x];
}

void TGIFSubImage::AssignTo(TPersistent* dest) const {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    // Rendering fills a cache; the frame's picture does not change.
    bitmap->Assign(const_cast<TGIFSubImage*>(this)->RenderBitmap());
    return;
  }
  TGIFItem::AssignTo(dest);
}

// ---- TGIFImage: the image bitmap

TBitmap* TGIFImage::AnimationSurface() {
  if (FCachedBitmap != nullptr) return FCachedBitmap.get();
  auto surface = std::make_unique<TBitmap>();
  surface->OnChange = [this](TObject* sender) { Changed(sender); };
  surface->SetPalette(CopyPalette(GetPalette()));
  surface->SetHeight(GetHeight());
  surface->SetWidth(GetWidth());
  FCachedBitmap = std::move(surface);
  return FCachedBitmap.get();
}

TBitmap* TGIFImage::ScreenBitmap() {
  if (FFrameList.Count() == 0) return nullptr;
  if (FCachedBitmap != nullptr) return FCachedBitmap.get();
  // Built aside and kept only when complete, so a failure leaves no half-drawn cache.
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->OnChange = [this](TObject* sender) { Changed(sender); };
  TGIFSubImage& frame = FFrameList.Frames(0);
  if (frame.Width() == GetWidth() && frame.Height() == GetHeight()) {
    bitmap->Assign(frame.RenderBitmap());
  } else {
    // 24 bits per pixel hold every color of the image palette, and the white of a newly
    // sized bitmap stays white.
    bitmap->SetPalette(CopyPalette(GetPalette()));
    bitmap->SetHeight(GetHeight());
    bitmap->SetWidth(GetWidth());
    frame.PaintTo(bitmap->Canvas(), Rect(0, 0, GetWidth(), GetHeight()), false, false);
  }
  // A rendering cancelled by a progress handler leaves no picture; caching the blank
  // result would hand it out as the image's bitmap from then on.
  if (!frame.IsEmpty() && !frame.BitmapRendered()) return nullptr;
  FCachedBitmap = std::move(bitmap);
  return FCachedBitmap.get();
}

void TGIFImage::AssignTo(TPersistent* dest) const {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    // The screen bitmap is a cache; the image's picture does not change.
    bitmap->Assign(const_cast<TGIFImage*>(this)->ScreenBitmap());
    return;
  }
  TGraphic::AssignTo(dest);
}
