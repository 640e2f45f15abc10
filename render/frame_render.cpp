#include "render/frame_render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <vector>

#include "color/color_errors.h"
#include "color/color_lookup.h"
#include "color/dib.h"
#include "color/dither.h"
#include "gif/gif_errors.h"
#include "gif/gif_progress.h"
#include "platform/exceptions.h"
#include "platform/row_stride.h"
#include "render/frame_paint.h"

namespace tolvo {

namespace {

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

// ---- the display side's states

TFrameRenderState& FrameRenderState(TGIFSubImage& frame) {
  if (auto* state = dynamic_cast<TFrameRenderState*>(frame.DisplayState())) return *state;
  auto state = std::make_unique<TFrameRenderState>();
  TFrameRenderState& made = *state;
  frame.SetDisplayState(std::move(state));
  return made;
}

TImageRenderState& ImageRenderState(TGIFImage& image) {
  if (auto* state = dynamic_cast<TImageRenderState*>(image.DisplayState())) return *state;
  auto state = std::make_unique<TImageRenderState>(image);
  TImageRenderState& made = *state;
  image.SetDisplayState(std::move(state));
  return made;
}

namespace {

const TFrameRenderState* FindFrameRenderState(const TGIFSubImage& frame) {
  return dynamic_cast<const TFrameRenderState*>(frame.DisplayState());
}

}  // namespace

bool MaskPending(const TGIFSubImage& frame) {
  const TFrameRenderState* state = FindFrameRenderState(frame);
  return state == nullptr || state->MaskPending;
}

TBitmap* TransparencyMask(const TGIFSubImage& frame) {
  const TFrameRenderState* state = FindFrameRenderState(frame);
  return state != nullptr ? state->TransparencyMask.get() : nullptr;
}

TBitmap* CachedBitmap(const TGIFImage& image) {
  const TGIFImageDisplayState* state = image.DisplayState();
  return state != nullptr ? state->CachedBitmap() : nullptr;
}

// ---- frame rendering

void SetBitmapRendered(TGIFSubImage& frame, bool value) {
  if (value == frame.BitmapRendered()) return;
  if (value)
    RenderBitmap(frame);
  else
    frame.DiscardRender();
}

namespace {

// Reports "Rendering..." through the owning image with the frame as sender.
void RenderProgress(TGIFSubImage& frame, TProgressStage stage, std::uint8_t percent, bool redraw) {
  if (frame.OwnerImage() != nullptr) {
    frame.OwnerImage()->Progress(&frame, stage, percent, redraw, Rect(0, 0, 0, 0),
                                 progress_msg::Rendering);
  }
}

// The mask decision shared by the builders: whether a mask is to be built now, and the
// pending flag cleared.
bool TakeMaskRequest(TGIFSubImage& frame, TFrameRenderState& state) {
  const bool wanted =
      state.MaskPending && frame.HasTransparency() && frame.ControlExtension() != nullptr;
  state.MaskPending = false;
  return wanted && state.TransparencyMask == nullptr;
}

// The mask buffer: MaskRowBytes per row, top row first, leftmost pixel in the top bit.
class TMaskBuilder {
 public:
  TMaskBuilder(int width, int height)
      : FWidth(width),
        FHeight(height),
        FRowBytes(static_cast<std::size_t>(MaskRowBytes(width))),
        FBits(FRowBytes * static_cast<std::size_t>(height), 0) {}

  void Set(int x, int y) {
    std::uint8_t& byte =
        FBits[static_cast<std::size_t>(y) * FRowBytes + static_cast<std::size_t>(x / 8)];
    byte = static_cast<std::uint8_t>(byte | (0x80u >> (x % 8)));
    FAnySet = true;
  }
  bool AnySet() const { return FAnySet; }

  // The mask as a 1-bit bitmap.
  std::unique_ptr<TBitmap> Build() const {
    auto mask = std::make_unique<TBitmap>();
    mask->SetPixelFormat(TPixelFormat::pf1bit);
    mask->SetSize(FWidth, FHeight);
    for (int y = 0; y < FHeight; ++y) {
      std::memcpy(mask->ScanLine(y), FBits.data() + static_cast<std::size_t>(y) * FRowBytes,
                  FRowBytes);
    }
    return mask;
  }

 private:
  int FWidth;
  int FHeight;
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
  TFrameRenderState& State;
  bool Requested;
  bool Done = false;
  ~TMaskRequestGuard() {
    if (Requested && !Done && State.TransparencyMask == nullptr) State.MaskPending = true;
  }
};

void StoreMask(TFrameRenderState& state, const std::unique_ptr<TMaskBuilder>& mask) {
  if (mask != nullptr && mask->AnySet()) state.TransparencyMask = mask->Build();
}

constexpr std::int64_t kMaxRenderPixels = std::int64_t{1} << 28;

// The color table a row writer gives an 8-bit bitmap: the palette's first 256 entries,
// then zero entries.
std::vector<TPaletteEntry> WriterColorTable(const HPALETTE& palette) {
  std::vector<TPaletteEntry> table(256);
  const std::size_t count = palette ? std::min<std::size_t>(palette->Entries.size(), 256) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TPaletteEntry& entry = palette->Entries[i];
    table[i] = TPaletteEntry{entry.peRed, entry.peGreen, entry.peBlue, 0};
  }
  return table;
}

// The indices as they are. Rows of a width divisible by 4 have no padding, so the bitmap
// shares the frame's pixels instead of copying them; other widths are copied row by row
// with their padding cleared. The bitmap ends as a row writer (TDIBWriter) would leave it.
std::unique_ptr<TBitmap> BuildPlainBitmap(TGIFSubImage& frame) {
  const int width = frame.Width();
  const int height = frame.Height();
  const HPALETTE palette = frame.FramePalette();
  frame.EnsurePixels();
  const TGIFSubImage& source = frame;
  // A buffer shorter than the bounds (a frame edited behind the descriptor's back) is
  // refused as reading its rows would be.
  if (std::int64_t{width} * height > source.PixelDataSize())
    RaiseGifError(gif_msg::InvalidPixelCoordinates);
  TFrameRenderState& state = FrameRenderState(frame);
  TMaskRequestGuard request{state, TakeMaskRequest(frame, state)};
  const int transparentIndex =
      request.Requested ? frame.ControlExtension()->TransparentIndex() : -1;
  std::unique_ptr<TMaskBuilder> mask;
  if (request.Requested) mask = std::make_unique<TMaskBuilder>(width, height);

  // The bitmap class holds no more pixels than this; a frame allowed beyond it fails as a
  // row writer would.
  if (std::int64_t{width} * height > kMaxRenderPixels)
    RaiseColorError<EOutOfMemory>(color_msg::FailedToAllocateDIB);
  const auto rowBytes = static_cast<std::size_t>(RowBytesFor(width, 8));
  const bool shareRows = rowBytes == static_cast<std::size_t>(width) &&
                         source.PixelMemory().size() == rowBytes * static_cast<std::size_t>(height);
  TPixelBuffer copied(shareRows ? 0 : rowBytes * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    if (y % 32 == 0)
      RenderProgress(frame, TProgressStage::psRunning, RoundedPercent(y, height), false);
    const std::uint8_t* row = source.PixelData() + std::int64_t{y} * width;
    if (!shareRows) {
      std::uint8_t* target = copied.data() + static_cast<std::size_t>(y) * rowBytes;
      std::memcpy(target, row, static_cast<std::size_t>(width));
      std::fill(target + width, target + rowBytes, std::uint8_t{0});
    }
    if (mask != nullptr) {
      for (int x = 0; x < width; ++x) {
        if (row[x] == transparentIndex) mask->Set(x, y);
      }
    }
  }
  StoreMask(state, mask);
  request.Done = true;
  auto bitmap = std::make_unique<TBitmap>();
  // A negative height: the rows are top-down, as the frame keeps them.
  bitmap->LoadFromDIB(width, -height, TPixelFormat::pf8bit, WriterColorTable(palette),
                      shareRows ? source.PixelMemory() : TSharedPixels(std::move(copied)));
  return bitmap;
}

// Every color dithered onto the web palette.
std::unique_ptr<TBitmap> BuildDitheredBitmap(TGIFSubImage& frame) {
  const int width = frame.Width();
  const int height = frame.Height();
  std::unique_ptr<TBitmap> bitmap = NewRenderTarget(width, height);
  const HPALETTE palette = frame.FramePalette();
  TNetscapeColorLookup lookup(palette);
  TFloydSteinbergDitherer ditherer(width, lookup);
  TDIBWriter writer(*bitmap, TPixelFormat::pf8bit, width, height, palette);

  // Every index as red, green, blue; indices beyond the table are black, as the zero
  // entries of a rendered bitmap's color table show them.
  std::array<std::array<std::uint8_t, 3>, 256> colors{};
  const std::span<const std::uint8_t> entries = frame.EffectiveColorMap().Entries();
  for (std::size_t i = 0; i < entries.size() / 3; ++i)
    colors[i] = {entries[3 * i], entries[3 * i + 1], entries[3 * i + 2]};

  TFrameRenderState& state = FrameRenderState(frame);
  TMaskRequestGuard request{state, TakeMaskRequest(frame, state)};
  int transparentIndex = -1;
  std::uint8_t fillIndex = 0;
  std::unique_ptr<TMaskBuilder> mask;
  if (request.Requested) {
    transparentIndex = frame.ControlExtension()->TransparentIndex();
    const TColor transparentColor = frame.ControlExtension()->TransparentColor();
    fillIndex = DitherFillIndex(GetRValue(transparentColor), GetGValue(transparentColor),
                                GetBValue(transparentColor));
    mask = std::make_unique<TMaskBuilder>(width, height);
  }

  for (int y = 0; y < height; ++y) {
    if (y % 32 == 0)
      RenderProgress(frame, TProgressStage::psRunning, RoundedPercent(y, height), false);
    std::uint8_t* target = writer.GetRow(y);
    const std::uint8_t* source = frame.PixelRow(y);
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
  StoreMask(state, mask);
  request.Done = true;
  writer.Close();
  return bitmap;
}

}  // namespace

TBitmap* RenderBitmap(TGIFSubImage& frame) {
  if (frame.RenderCache() != nullptr) return frame.RenderCache();
  if (frame.IsEmpty()) return nullptr;
  TGIFImage* image = frame.OwnerImage();
  const auto finish = [&frame, image](std::uint8_t percent) {
    const bool paletteModified = image != nullptr && image->PaletteModified();
    RenderProgress(frame, TProgressStage::psEnding, percent, paletteModified);
    if (paletteModified) image->Changed(&frame);
  };
  try {
    RenderProgress(frame, TProgressStage::psStarting, 0, false);
    try {
      const bool dither = image != nullptr && image->DitherActive();
      frame.SetRenderCache(dither ? BuildDitheredBitmap(frame) : BuildPlainBitmap(frame));
    } catch (...) {
      finish(0);
      throw;
    }
    finish(100);
  } catch (const EAbort&) {
    // Cancelled by a progress handler: no picture, and nobody is told of an error.
  }
  return frame.RenderCache();
}

bool HasTransparencyMask(TGIFSubImage& frame) {
  if (MaskPending(frame) && frame.HasTransparency()) {
    frame.DiscardRender();
    RenderBitmap(frame);
  }
  return TransparencyMask(frame) != nullptr;
}

// ---- the image bitmap

TBitmap* AnimationSurface(TGIFImage& image) {
  TImageRenderState& state = ImageRenderState(image);
  if (state.Cached != nullptr) return state.Cached.get();
  auto surface = std::make_unique<TBitmap>();
  surface->OnChange = [&image](TObject* sender) { image.Changed(sender); };
  surface->SetPalette(CopyPalette(image.GetPalette()));
  surface->SetHeight(image.Height());
  surface->SetWidth(image.Width());
  state.Cached = std::move(surface);
  return state.Cached.get();
}

TBitmap* ScreenBitmap(TGIFImage& image) {
  if (image.Images().Count() == 0) return nullptr;
  TImageRenderState& state = ImageRenderState(image);
  if (state.Cached != nullptr) return state.Cached.get();
  // Built aside and kept only when complete, so a failure leaves no half-drawn cache.
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->OnChange = [&image](TObject* sender) { image.Changed(sender); };
  TGIFSubImage& frame = image.Images().Frames(0);
  if (frame.Width() == image.Width() && frame.Height() == image.Height()) {
    bitmap->Assign(RenderBitmap(frame));
  } else {
    // 24 bits per pixel hold every color of the image palette, and the white of a newly
    // sized bitmap stays white.
    bitmap->SetPalette(CopyPalette(image.GetPalette()));
    bitmap->SetHeight(image.Height());
    bitmap->SetWidth(image.Width());
    PaintTo(frame, bitmap->Canvas(), Rect(0, 0, image.Width(), image.Height()), false, false);
  }
  // A rendering cancelled by a progress handler leaves no picture; caching the blank
  // result would hand it out as the image's bitmap from then on.
  if (!frame.IsEmpty() && !frame.BitmapRendered()) return nullptr;
  state.Cached = std::move(bitmap);
  return state.Cached.get();
}

}  // namespace tolvo
