/*
 * Manages a GIF image's life, copying, size, palette, warnings and pixel budget. The header and
 * the frame list hold the content, while the palette handle and the display state's bitmap are
 * derived from it. Adding a frame or changing the size therefore drops the cached bitmap first and
 * then raises Changed. Copying builds each frame for this image and passes it through AddFrame,
 * and files are read and written through the stream methods.
 */
#include "gif/gif_image.h"

#include <utility>

#include "color/fixed_palettes.h"
#include "gif/gif_errors.h"
#include "gif/gif_progress.h"
#include "platform/bitmap.h"
#include "platform/bitmap_pixels.h"
#include "platform/exceptions.h"
#include "platform/file_bytes.h"

namespace tolvo {

// Compilation stops if the default frame limit and the largest bitmap size drift apart.
static_assert(TGIFImageOptions{}.MaxFramePixels == bitmap_pixels::kMaxPixels);

// The record is built on the first call and handed out by reference, so a change affects images
// made later; existing ones hold their own copies.
TGIFImageOptions& GIFDefaults() {
  static TGIFImageOptions defaults;
  return defaults;
}

// ---- TGIFImageList

std::unique_ptr<TGIFSubImage> TGIFImageList::Remove(const TGIFSubImage* frame) {
  // Ownership passes from the list to the caller. The cast relies on the list holding nothing but
  // TGIFSubImage objects, as Frames does.
  return std::unique_ptr<TGIFSubImage>(static_cast<TGIFSubImage*>(RemoveItem(frame).release()));
}

// ---- TGIFImage: life and copying

TGIFImage::TGIFImage() { Clear(); }

TGIFImage::~TGIFImage() {
  // Handlers may belong to objects that are already gone; clearing the frames below can
  // still report (a frame reaching past the screen warns as it shrinks to nothing).
  OnCodecWarning = nullptr;
  OnProgress = nullptr;
  OnChange = nullptr;
  // Painters are told to stop before the lock is taken. The empty locked block then waits until
  // any other thread holding the lock has let go, and only after that does Clear destroy the
  // frames.
  NotifyFramesChanging();
  {
    // Painters still listed here would lose their reference to this image under the lock.
    std::lock_guard lock(FPainterLock);
  }
  Clear();
}

// Painters stop and the cached picture goes before the frames they depend on are freed. Settings
// and event handlers stay as they are.
void TGIFImage::Clear() {
  NotifyFramesChanging();
  DiscardCachedBitmap();
  FFrameList.Clear();
  FFileHeader.GlobalColors().Reset();
  FFileHeader.ScreenDescriptor().SetLogicalWidth(0);
  FFileHeader.ScreenDescriptor().SetLogicalHeight(0);
  // Has to follow the emptying of frames and table, because the packed byte is computed from the
  // depths of both.
  FFileHeader.UpdatePackedBits();
  SetPalette(nullptr);
}

void TGIFImage::Assign(const TPersistent* source) {
  // Without this check, Clear would empty the source before it could be copied.
  if (source == this) return;
  if (source == nullptr) {
    Clear();
  } else if (const auto* image = dynamic_cast<const TGIFImage*>(source)) {
    AssignImage(*image);
  } else {
    AssignOther(*source);
  }
}

void TGIFImage::AssignImage(const TGIFImage& source) {
  Clear();
  // The copy reports through the source's handlers; afterwards this image has none.
  OnProgress = source.OnProgress;
  OnCodecWarning = source.OnCodecWarning;
  // The ending is reported before the handlers are dropped, so the source's progress handler hears
  // it on success (100) and on failure (0).
  const auto finish = [this](std::uint8_t percent) {
    Progress(this, TProgressStage::psEnding, percent, false, TRect{}, progress_msg::Copying);
    OnProgress = nullptr;
    OnCodecWarning = nullptr;
  };
  try {
    Progress(this, TProgressStage::psStarting, 0, false, TRect{}, progress_msg::Copying);
    FFileHeader.Assign(&source.FFileHeader);
    PainterPriority = source.PainterPriority;
    PaintBackgroundColor = source.PaintBackgroundColor;
    PaintOptions = source.PaintOptions;
    // The limits are taken over before the frames are copied, so the copies are measured against
    // the source's limits. Settings not listed here, such as CompressionKind and PlaybackSpeed,
    // keep this image's values.
    MaxFramePixels = source.MaxFramePixels;
    MaxImagePixels = source.MaxImagePixels;
    ReductionMethod = source.ReductionMethod;
    DitherKind = source.DitherKind;
    const int count = source.FFrameList.Count();
    for (int i = 0; i < count; ++i) {
      auto frame = std::make_unique<TGIFSubImage>(this);
      frame->Assign(&source.FFrameList.Frames(i));
      AddFrame(std::move(frame));
      // Counts the frame just added: with four frames the reports are 25, 50, 75 and 100.
      Progress(this, TProgressStage::psRunning, RoundedPercent(i + 1, count), false, TRect{},
               progress_msg::Copying);
    }
  } catch (...) {
    // Frames copied before the error stay in this image; the error itself passes on.
    finish(0);
    throw;
  }
  finish(100);
}

// The source is first tried as a frame. If that conversion is refused, the unused frame is freed
// and the base class gets its turn; other errors pass straight on. The frame joins the list only
// once it is complete.
void TGIFImage::AssignOther(const TPersistent& source) {
  Clear();
  auto frame = std::make_unique<TGIFSubImage>(this);
  try {
    frame->Assign(&source);
  } catch (const EConvertError&) {
    frame.reset();
    TGraphic::Assign(&source);
    return;
  }
  AddFrame(std::move(frame));
}

int TGIFImage::AddFrame(const TPersistent* source) {
  // The cast also gives null for a null source, so that raises the same error instead of clearing
  // the image as Assign does.
  const auto* graphic = dynamic_cast<const TGraphic*>(source);
  if (graphic == nullptr) RaiseGifError(gif_msg::ObjectTypeNotSupported);
  auto frame = std::make_unique<TGIFSubImage>(this);
  frame->Assign(graphic);
  return AddFrame(std::move(frame));
}

int TGIFImage::AddFrame(std::unique_ptr<TGIFSubImage> frame) {
  // The frame must have been made for this image. A refused frame is destroyed along with the
  // parameter.
  if (frame == nullptr || frame->OwnerImage() != this)
    RaiseGifError(gif_msg::ObjectTypeNotSupported);
  const int index = FFrameList.Add(std::move(frame));
  // Must come before Changed, since a listener may redraw at once and would otherwise get the old
  // picture.
  DiscardCachedBitmap();
  Changed(this);
  return index;
}

// ---- queries

bool TGIFImage::AnyFrameTransparent() const {
  for (int i = 0; i < FFrameList.Count(); ++i) {
    const TGIFGraphicControlExtension* control = FFrameList.Frames(i).ControlExtension();
    if (control != nullptr && control->IsTransparent()) return true;
  }
  return false;
}

TGIFFormatVersion TGIFImage::FramesVersion() const {
  TGIFFormatVersion version = TGIFFormatVersion::fvUnknown;
  for (int i = 0; i < FFrameList.Count(); ++i) {
    const TGIFFormatVersion required = FFrameList.Frames(i).RequiredVersion();
    // Relies on the enum rising from fvUnknown through fv87a to fv89a. Without frames the result
    // stays fvUnknown, which makes saving the header fail.
    version = std::max(version, required);
    if (required > TGIFFormatVersion::fv87a) break;
  }
  return version;
}

int TGIFImage::MaxColorResolution() const {
  // Resolution is depth minus one, so an empty global table starts at -1 and any frame with a
  // color table outranks it: frame depths of 2 and 5 give 4.
  int resolution = FFileHeader.ColorResolution();
  for (int i = 0; i < FFrameList.Count(); ++i)
    resolution = std::max(resolution, FFrameList.Frames(i).FrameDepthBits() - 1);
  return resolution;
}

int TGIFImage::MaxBitsPerPixel() const {
  int bits = FFileHeader.BitsPerPixel();
  for (int i = 0; i < FFrameList.Count(); ++i)
    bits = std::max(bits, FFrameList.Frames(i).FrameDepthBits());
  return bits;
}

bool TGIFImage::DitherActive() const {
  // poDitherIfPaletted only narrows poDither; set alone, it turns nothing on.
  return HasPaintOption(PaintOptions, TGIFPaintOption::poDither) &&
         (!HasPaintOption(PaintOptions, TGIFPaintOption::poDitherIfPaletted) || PalettedDisplay);
}

// ---- size and palette

void TGIFImage::SetWidth(int value) {
  // The descriptor stores 16 bits, hence the upper bound. All checks run before anything changes,
  // so an error leaves the old width in place. A frame at left 10 with width 30 allows 40 but not
  // 39.
  if (value < 0 || value > 0xFFFF) RaiseGifError(gif_msg::InvalidImageDimensions);
  for (int i = 0; i < FFrameList.Count(); ++i) {
    const TGIFSubImage& frame = FFrameList.Frames(i);
    if (value < frame.Left() + frame.Width()) RaiseGifError(gif_msg::ImageWidthTooSmall);
  }
  if (value == GetWidth()) return;
  FFileHeader.ScreenDescriptor().SetLogicalWidth(static_cast<std::uint16_t>(value));
  DiscardCachedBitmap();
  Changed(this);
}

void TGIFImage::SetHeight(int value) {
  if (value < 0 || value > 0xFFFF) RaiseGifError(gif_msg::InvalidImageDimensions);
  for (int i = 0; i < FFrameList.Count(); ++i) {
    const TGIFSubImage& frame = FFrameList.Frames(i);
    if (value < frame.Top() + frame.Height()) RaiseGifError(gif_msg::ImageHeightTooSmall);
  }
  // An unchanged height keeps the cached bitmap and raises no Changed, though the checks above
  // have still run.
  if (value == GetHeight()) return;
  FFileHeader.ScreenDescriptor().SetLogicalHeight(static_cast<std::uint16_t>(value));
  DiscardCachedBitmap();
  Changed(this);
}

HPALETTE TGIFImage::GetPalette() {
  // The first frame's palette may ask the image again; that would never end.
  if (FInPaletteQuery) RaiseGifError(gif_msg::NoColorTable);
  FInPaletteQuery = true;
  // Clears the flag on every way out, including an exception; if it stayed set, each later call
  // would raise.
  struct ResetFlag {
    bool& flag;
    ~ResetFlag() { flag = false; }
  } resetFlag{FInPaletteQuery};

  if (TBitmap* cached = FDisplayState ? FDisplayState->CachedBitmap() : nullptr) {
    HPALETTE palette = cached->GetPalette();
    if (palette) return palette;
  }
  // A stored handle wins over the steps below, which run only while it is null.
  // SetPalette(nullptr), as in Clear, lets them choose again.
  if (FPaletteHandle) return FPaletteHandle;
  if (DitherActive()) {
    FPaletteHandle = MakeWebPalette();
    return FPaletteHandle;
  }
  if (GlobalColorTable().EntryCount() > 0) {
    FPaletteHandle = GlobalColorTable().CreatePaletteHandle();
    return FPaletteHandle;
  }
  // This palette is passed on without being stored, unlike the two above, so the frame is asked on
  // each call that gets this far.
  if (FFrameList.Count() > 0) return FFrameList.Frames(0).FramePalette();
  return nullptr;
}

void TGIFImage::SetPalette(HPALETTE palette) {
  if (palette == FPaletteHandle) return;
  TBitmap* cached = FDisplayState ? FDisplayState->CachedBitmap() : nullptr;
  // Compared before the move below, which may empty the parameter. Changed is raised only when a
  // cached bitmap was using another palette; otherwise the handle is just stored.
  const bool cacheDiffers = cached != nullptr && cached->GetPalette() != palette;
  FPaletteHandle = std::move(palette);
  if (cacheDiffers) {
    DiscardCachedBitmap();
    SetPaletteModified(true);
    Changed(this);
  }
}

// ---- the display side

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) {
  if (TGIFDisplay* display = GIFDisplay()) display->Draw(*this, canvas, rect);
}

void TGIFImage::AssignTo(TPersistent* dest) const {
  auto* bitmap = dynamic_cast<TBitmap*>(dest);
  TGIFDisplay* display = GIFDisplay();
  if (bitmap != nullptr && display != nullptr) {
    // The picture is a cache of the display side; the image itself does not change.
    display->AssignImageTo(const_cast<TGIFImage&>(*this), *bitmap);
    return;
  }
  TGraphic::AssignTo(dest);
}

void TGIFImage::SetDisplayState(std::unique_ptr<TGIFImageDisplayState> state) {
  // The image takes ownership, and a state it already held is destroyed.
  FDisplayState = std::move(state);
}

void TGIFImage::DiscardCachedBitmap() {
  if (FDisplayState) FDisplayState->DiscardCachedBitmap();
}

void TGIFImage::NotifyFramesChanging() {
  if (FDisplayState) FDisplayState->StopAllPainters();
}

// ---- warnings, memory, files

void TGIFImage::ReportWarning(TObject* sender, std::uint8_t severity, std::string_view message) {
  if (FHeldWarnings != nullptr) {
    // The text is copied because a string_view does not own it. The sender is kept as a bare
    // pointer, so it must outlive the held warning if it is to be reported.
    FHeldWarnings->push_back({sender, severity, std::string(message)});
    return;
  }
  if (OnCodecWarning) OnCodecWarning(sender, severity, std::string(message));
}

void TGIFImage::ClaimPixels(std::int64_t count) {
  // Comparing with the remainder avoids an overflow that adding first could cause. With a limit of
  // 1000 and 900 in use, 100 is granted and 101 raises, leaving the count unchanged.
  if (count > MaxImagePixels - FPixelsInUse) RaiseGifError<EOutOfMemory>(gif_msg::OutOfMemory);
  FPixelsInUse += count;
}

// Callers must return the same count they claimed, or the budget for later frames shifts.
void TGIFImage::ReturnPixels(std::int64_t count) { FPixelsInUse -= count; }

void TGIFImage::LoadFromFile(const std::string& fileName) {
  // The file is read where it lies (mapped), as a stream over its bytes.
  TFileStream file(fileName, TFileMode::fmOpenRead);
  // Locals are destroyed in reverse order, so the stream goes before the bytes it reads and the
  // bytes before the file. Keep this order of declarations.
  const TFileBytes contents(file);
  TBytesStream stream(contents.Bytes());
  LoadFromStream(stream);
}

void TGIFImage::WriteData(TStream& stream) {
  if (OptimizeWhenStreamed) {
    // Works on this image itself and not on a copy, so the frames in memory are also changed after
    // writing.
    OptimizeImage(0x1F, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
  }
  SaveToStream(stream);
}

}  // namespace tolvo
