/*
 * Holds one frame: extensions, descriptor, local color table and one-byte-per-pixel indices, plus
 * cached render results. Loading runs LoadBlocks, DecodePixels and PixelsLoaded in that order;
 * saving writes the extensions, then the descriptor, the table and the compressed pixels. The
 * descriptor is the source of the frame's size, so it must be set before pixels are allocated or
 * adopted. Pixel blocks are claimed from the owning image and given back by ReleasePixels, with
 * FPixelDataSize remembering the claimed amount.
 */
#include "gif/gif_sub_image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "color/fixed_palettes.h"
#include "gif/frame_import.h"
#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "gif/gif_stream_io.h"
#include "gif/lzw_decoder.h"
#include "gif/lzw_encoder.h"
#include "gif/rle_encoder.h"
#include "platform/exceptions.h"
#include "platform/picture.h"

namespace tolvo {

TGIFSubImage::TGIFSubImage(TGIFImage* ownerImage)
    : TGIFItem(ownerImage), FLocalColorTable(this), FFrameExtensions(ownerImage) {
  FFrameDescriptor.SetIntroducer(ImageIntroducer);
}

// ClearFrame hands claimed pixels back to the owner image, so the image must still be alive here.
TGIFSubImage::~TGIFSubImage() { ClearFrame(); }

// ---- copying

void TGIFSubImage::Assign(const TPersistent* source) {
  // CopyFrame clears the target first, so assigning a frame to itself would wipe it.
  if (source == this) return;
  if (source == nullptr) {
    ClearFrame();
  } else if (const auto* frame = dynamic_cast<const TGIFSubImage*>(source)) {
    CopyFrame(*frame);
  } else if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    AssignGraphic(*graphic);
  } else if (const auto* picture = dynamic_cast<const TPicture*>(source)) {
    // A picture whose graphic is null ends in the null branch above and clears the frame.
    Assign(picture->Graphic());
  } else {
    TGIFItem::Assign(source);
  }
}

void TGIFSubImage::AssignGraphic(const TGraphic& source) {
  // Importing reads the source through its rows and drawing, which the graphic classes
  // offer only on mutable objects; a reduction also leaves a bitmap source at 24 bits.
  ImportGraphic(*this, const_cast<TGraphic&>(source));
}

void TGIFSubImage::CopyFrame(const TGIFSubImage& source) {
  ClearFrame();
  // An empty frame still carries its extensions (a trailing comment, a loop block) and
  // its descriptor; they are copied so that nothing of the file is lost.
  FFrameDescriptor = source.FFrameDescriptor;
  FHasTransparency = source.FHasTransparency;
  // The copy shares the source's pixels until either frame writes into them; a buffer
  // that does not match the bounds is copied as far as both reach.
  if (!source.IsEmpty()) {
    const auto size = static_cast<std::size_t>(std::int64_t{Width()} * Height());
    // AdoptPixels raises when the buffer does not match the bounds, so just an exact fit is
    // shared. Otherwise the new block starts zeroed, and pixels the source does not reach stay 0.
    if (source.FPixelData.size() == size) {
      AdoptPixels(source.FPixelData);
    } else {
      AllocatePixels();
      if (FPixelDataSize != 0)
        std::memcpy(PixelData(), source.PixelData(),
                    std::min(source.FPixelData.size(), static_cast<std::size_t>(FPixelDataSize)));
    }
  }
  FLocalColorTable.Assign(&source.FLocalColorTable);
  if (source.FFrameExtensions.Count() > 0) {
    // The extensions are copied by writing them to memory and loading them back for this frame,
    // which gives it objects of its own. The rewind is needed because saving leaves the position
    // at the end.
    TMemoryStream stream;
    const_cast<TGIFExtensionList&>(source.FFrameExtensions).SaveToStream(stream);
    stream.SetPosition(0);
    FFrameExtensions.LoadFromStream(stream, this);
  }
  if (source.BitmapRendered()) {
    // ClearFrame left no cache, so ResetRender makes the bitmap to assign into. Each frame then
    // owns its render and can discard it alone.
    ResetRender();
    FRenderCache->Assign(source.FRenderCache.get());
  }
}

// ---- pixels and geometry

void TGIFSubImage::ClearFrame() {
  // Left, top and the flags byte of the descriptor keep their values; just the size goes to 0.
  FFrameExtensions.Clear();
  FLocalColorTable.Reset();
  ReleasePixels();
  // The size goes to 0 x 0 without the logical screen check: a frame that is being emptied
  // must not grow the screen (or warn about it) on its way out.
  FFrameDescriptor.SetHeight(0);
  FFrameDescriptor.SetWidth(0);
  FHasTransparency = false;
  FControlExtension = nullptr;
  DiscardRender();
  DiscardMask();
}

std::int64_t TGIFSubImage::ClaimPixelBlock() {
  // Widened before multiplying: 65535 x 65535 is 4294836225, more than 32-bit signed arithmetic
  // holds.
  const std::int64_t size = std::int64_t{Width()} * Height();
  if (size == 0) return 0;
  // PixelDataSize is 32 bits wide, whatever the limit was set to.
  const std::int64_t limit =
      OwnerImage() != nullptr ? OwnerImage()->MaxFramePixels : GIFDefaults().MaxFramePixels;
  // Both limits are checked before the owner is charged, so a frame refused here leaves no claim
  // to give back.
  if (size > limit || size > std::numeric_limits<std::int32_t>::max())
    RaiseGifError<EOutOfMemory>(gif_msg::OutOfMemory);
  if (OwnerImage() != nullptr) OwnerImage()->ClaimPixels(size);
  return size;
}

void TGIFSubImage::AllocatePixelsForOverwrite() {
  // The old block is returned first; otherwise old and new would count against the owner together.
  // The new block is not cleared, so the caller must write every pixel.
  ReleasePixels();
  const std::int64_t size = ClaimPixelBlock();
  if (size == 0) return;
  try {
    FPixelData = TSharedPixels(TPixelBuffer(static_cast<std::size_t>(size)));
  } catch (const std::bad_alloc&) {
    // FPixelDataSize is still 0 here, so ReleasePixels would not give this claim back later; it
    // has to be returned now.
    if (OwnerImage() != nullptr) OwnerImage()->ReturnPixels(size);
    RaiseGifError<EOutOfMemory>(gif_msg::OutOfMemory);
  }
  FPixelDataSize = static_cast<std::int32_t>(size);
}

void TGIFSubImage::AllocatePixels() {
  // Takes the same steps as AllocatePixelsForOverwrite, but every pixel starts as index 0, for
  // callers that may fill just a part.
  ReleasePixels();
  const std::int64_t size = ClaimPixelBlock();
  if (size == 0) return;
  try {
    FPixelData = TSharedPixels(TPixelBuffer::Zeroed(static_cast<std::size_t>(size)));
  } catch (const std::bad_alloc&) {
    if (OwnerImage() != nullptr) OwnerImage()->ReturnPixels(size);
    RaiseGifError<EOutOfMemory>(gif_msg::OutOfMemory);
  }
  FPixelDataSize = static_cast<std::int32_t>(size);
}

void TGIFSubImage::AdoptPixels(TSharedPixels pixels) {
  // The old pixels go before the size check, so a mismatch leaves the frame without pixels. The
  // argument is held by value and survives this even if it shares the same buffer.
  ReleasePixels();
  if (pixels.size() != static_cast<std::size_t>(std::int64_t{Width()} * Height()))
    RaiseGifError(gif_msg::InvalidImageDimensions);
  // Shared pixels are claimed at full size by each frame that adopts them.
  const std::int64_t size = ClaimPixelBlock();
  if (size == 0) return;
  FPixelData = std::move(pixels);
  FPixelDataSize = static_cast<std::int32_t>(size);
}

void TGIFSubImage::ReleasePixels() {
  // The amount comes from FPixelDataSize and not from the bounds, because SetFrameBounds has
  // already changed the descriptor when it calls this.
  if (FPixelDataSize != 0 && OwnerImage() != nullptr) OwnerImage()->ReturnPixels(FPixelDataSize);
  FPixelData.Reset();
  FPixelDataSize = 0;
}

void TGIFSubImage::EnsurePixels() {
  // Pixels are made on first use, zeroed. A frame with a width or height of 0 still has none
  // afterwards and raises.
  if (FPixelData.empty()) AllocatePixels();
  if (FPixelDataSize == 0) RaiseGifError(gif_msg::ImageIsEmpty);
}

void TGIFSubImage::SetFrameBounds(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                                  std::uint16_t height) {
  // Must be worked out before the descriptor is overwritten below.
  const bool sizeChanged = width != Width() || height != Height();
  FFrameDescriptor.SetLeft(left);
  FFrameDescriptor.SetTop(top);
  FFrameDescriptor.SetWidth(width);
  FFrameDescriptor.SetHeight(height);
  if (sizeChanged) {
    // A new size drops the old picture and starts with zeroed pixels; a mere move keeps pixels,
    // render and display state.
    DiscardRender();
    DiscardMask();
    ReleasePixels();
    AllocatePixels();
  }
  TGIFImage* image = OwnerImage();
  if (image == nullptr) return;
  TScreenDescriptorRec& screen = image->Header().ScreenDescriptor();
  bool warned = false;
  const std::int32_t right = std::int32_t{left} + width;
  // The screen grows to hold the frame and is not shrunk here. With left 10 and width 100, a
  // screen 80 wide gives a warning and becomes 110; a screen width of 0 counts as not set yet and
  // is filled in silently.
  if (screen.LogicalWidth() < right) {
    if (screen.LogicalWidth() > 0) {
      ReportWarning(kWarningSeverity, gif_msg::ImageWidthTooSmall);
      warned = true;
    }
    screen.SetLogicalWidth(static_cast<std::uint16_t>(right));
  }
  const std::int32_t bottom = std::int32_t{top} + height;
  if (screen.LogicalHeight() < bottom) {
    if (screen.LogicalHeight() > 0) {
      ReportWarning(kWarningSeverity, gif_msg::ImageHeightTooSmall);
      warned = true;
    }
    screen.SetLogicalHeight(static_cast<std::uint16_t>(bottom));
  }
  // Sent once, after the specific warnings, even when both directions were too small.
  if (warned) ReportWarning(kWarningSeverity, gif_msg::ImageExceedsScreen);
}

TRect TGIFSubImage::BoundsRect() const {
  return Rect(Left(), Top(), Left() + Width(), Top() + Height());
}

void TGIFSubImage::SetRowsInterlaced(bool value) { FFrameDescriptor.SetInterlaced(value); }

TGIFColorMap& TGIFSubImage::EffectiveColorMap() const {
  auto& local = const_cast<TGIFLocalColorMap&>(FLocalColorTable);
  // A local table with entries wins, then the image's global table. When neither has entries the
  // empty local table is returned, so callers must be ready for an entry count of 0.
  if (local.EntryCount() > 0) return local;
  if (OwnerImage() != nullptr && OwnerImage()->GlobalColorTable().EntryCount() > 0)
    return OwnerImage()->GlobalColorTable();
  return local;
}

bool TGIFSubImage::IsEmpty() const {
  return FPixelData.empty() || FPixelDataSize == 0 || Width() == 0 || Height() == 0;
}

// ---- reading and writing

TGIFFormatVersion TGIFSubImage::RequiredVersion() const {
  // A sorted local table needs fv89a because the sort flag came with that version. The loop stops
  // as soon as an extension has raised the result to fv89a.
  TGIFFormatVersion version =
      FLocalColorTable.UsageSorted() ? TGIFFormatVersion::fv89a : TGIFItem::RequiredVersion();
  for (int i = 0; i < FFrameExtensions.Count() && version < TGIFFormatVersion::fv89a; ++i)
    version = std::max(version, FFrameExtensions.Extensions(i).RequiredVersion());
  return version;
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
  // False means that no image followed; the frame then keeps just the extensions that were read.
  if (!LoadBlocks(stream)) return;
  DecodePixels(stream);
  PixelsLoaded();
}

bool TGIFSubImage::LoadBlocks(TStream& stream) {
  ClearFrame();
  FFrameExtensions.LoadFromStream(stream, this);

  std::uint8_t next = 0;
  // Peeks at one byte and steps back, so the descriptor below is read whole and a trailer stays in
  // the stream for the caller. The end of the stream, a trailer or a 0 byte means no image;
  // another value is taken as the start of a descriptor.
  if (stream.Read(&next, 1) != 1) return false;
  stream.Seek(-1, TSeekOrigin::soCurrent);
  if (next == TrailerByte || next == 0) return false;

  ReadExactly(stream, FFrameDescriptor.Bytes.data(), TFrameDescriptorRec::Size);
  // One zero dimension replaces both: 0 x 50 on a 320 x 200 screen becomes 320 x 200. Without an
  // owner the size becomes 0 x 0, and decoding then stores no pixels.
  if (Width() == 0 || Height() == 0) {
    const TScreenDescriptorRec screen = OwnerImage() != nullptr
                                            ? OwnerImage()->Header().ScreenDescriptor()
                                            : TScreenDescriptorRec{};
    FFrameDescriptor.SetHeight(screen.LogicalHeight());
    FFrameDescriptor.SetWidth(screen.LogicalWidth());
    ReportWarning(kWarningSeverity, gif_msg::ImageExceedsScreen);
  }
  if (FFrameDescriptor.HasLocalTable())
    FLocalColorTable.LoadFromStream(stream, FFrameDescriptor.LocalTableEntryCount());
  return true;
}

void TGIFSubImage::PixelsLoaded() {
  // The owner's setting decides; a frame without an owner uses the defaults. GIFDisplay may give
  // null, and then nothing is rendered.
  if (OwnerImage() != nullptr ? OwnerImage()->RenderWhileLoading
                              : GIFDefaults().RenderWhileLoading) {
    if (TGIFDisplay* display = GIFDisplay()) display->FrameLoaded(*this);
  }
}

void TGIFSubImage::SaveToStream(TStream& stream) {
  SaveToStream(stream, [this](TStream& target) { CompressPixels(target); });
}

void TGIFSubImage::SaveToStream(TStream& stream, const std::function<void(TStream&)>& compress) {
  // The extensions are written even for an empty frame, which ends there. Otherwise
  // PrepareDescriptor must run before the descriptor is written, and compress must supply the
  // whole image data, since nothing is added after it.
  FFrameExtensions.SaveToStream(stream);
  if (IsEmpty()) return;
  PrepareDescriptor();
  stream.WriteBuffer(FFrameDescriptor.Bytes);
  FLocalColorTable.SaveToStream(stream);
  compress(stream);
}

void TGIFSubImage::PrepareDescriptor() {
  // A damaged file may have had another byte where the frame's separator belongs.
  FFrameDescriptor.SetIntroducer(ImageIntroducer);
  using TRec = TFrameDescriptorRec;
  // The interlace flag and the reserved bits stay; the table bits follow the local table.
  int flags = FFrameDescriptor.FlagsByte() & (TRec::kInterlacedFlag | TRec::kReservedMask);
  if (FLocalColorTable.EntryCount() > 0) {
    flags |= TRec::kLocalTableFlag;
    if (FLocalColorTable.UsageSorted()) flags |= TRec::kSortedFlag;
    // The field holds the depth minus 1, matching LocalTableEntryCount: a depth of 4 is stored as
    // 3 and read back as 2 << 3 = 16 entries.
    flags |= (FrameDepthBits() - 1) & TRec::kTableSizeMask;
  }
  FFrameDescriptor.SetFlagsByte(static_cast<std::uint8_t>(flags));
}

void TGIFSubImage::CompressPixels(TStream& stream) {
  CompressPixels(stream, [this](std::string_view message) {
    ReportWarning(kWarningSeverity, message);
  });
}

void TGIFSubImage::CompressPixels(TStream& stream, const TGIFWarningSink& warn) const {
  int bitDepth = 0;
  int colorCount = 0;
  // A local table gives its real entry count. Without one the count is the full range of the
  // owner's depth, so 8 bits give 256 colors, and no owner gives 0 bits and 1 color.
  if (FLocalColorTable.EntryCount() > 0) {
    bitDepth = FrameDepthBits();
    colorCount = FLocalColorTable.EntryCount();
  } else {
    bitDepth = OwnerImage() != nullptr ? OwnerImage()->MaxBitsPerPixel() : 0;
    colorCount = 1 << bitDepth;
  }
  std::unique_ptr<TGIFEncoder> encoder;
  if (OwnerImage() != nullptr && OwnerImage()->CompressionKind == TCompressionKind::ckRunLength)
    encoder = std::make_unique<TRLEEncoder>();
  else
    encoder = std::make_unique<TLZWEncoder>();
  // Must be set before Compress runs. This method is const and so reports through the sink, not
  // through ReportWarning.
  encoder->OnWarning = warn;
  // The encoder only reads: pixels shared with a bitmap stay shared.
  encoder->Compress(stream, bitDepth, colorCount, Width(), Height(), RowsInterlaced(), PixelData());
}

void TGIFSubImage::DecodePixels(TStream& stream) {
  std::uint8_t fill = 0;
  // Null comes back just for a frame with an area of 0; a refused or failed allocation raises
  // instead. The call also sets fill, so it must come before the decoder call.
  std::uint8_t* pixels = PixelsForDecoding(fill);
  // Without a buffer the decoder still reads past the data but stores nothing.
  DecodeLzwPixels(stream, pixels, pixels != nullptr ? Width() : 0,
                  pixels != nullptr ? Height() : 0, RowsInterlaced(), fill,
                  [this](std::string_view message) { ReportWarning(kWarningSeverity, message); });
}

std::uint8_t* TGIFSubImage::PixelsForDecoding(std::uint8_t& fill) {
  // The decoder writes every pixel once: those the data does not reach get the fill, so the
  // block needs no clearing before.
  AllocatePixelsForOverwrite();
  // With a transparent index of 5, pixels missing from cut-off data become 5 and stay see-through;
  // without transparency they become index 0.
  fill =
      FHasTransparency && FControlExtension != nullptr ? FControlExtension->TransparentIndex() : 0;
  return FPixelData.empty() ? nullptr : PixelData();
}

// ---- rendering state

void TGIFSubImage::DiscardRender() { FRenderCache.reset(); }

void TGIFSubImage::SetRenderCache(std::unique_ptr<TBitmap> bitmap) {
  FRenderCache = std::move(bitmap);
}

void TGIFSubImage::SetDisplayState(std::unique_ptr<TGIFDisplayState> state) {
  FDisplayState = std::move(state);
}

void TGIFSubImage::ResetRender() {
  // Leaves an empty bitmap for the caller to fill, whereas DiscardRender leaves none.
  DiscardRender();
  FRenderCache = std::make_unique<TBitmap>();
}

// Frees the whole state handed in through SetDisplayState.
void TGIFSubImage::DiscardMask() { FDisplayState.reset(); }

HPALETTE TGIFSubImage::FramePalette() {
  // The palette of an existing render comes first, then the stored handle. Only when both are
  // missing is one chosen: the web palette while the image dithers, else the local table's, else
  // the image's.
  if (FRenderCache != nullptr) {
    HPALETTE palette = FRenderCache->GetPalette();
    if (palette) return palette;
  }
  if (FFramePaletteHandle) return FFramePaletteHandle;
  TGIFImage* image = OwnerImage();
  if (image != nullptr && image->DitherActive()) {
    FFramePaletteHandle = MakeWebPalette();
  } else if (FLocalColorTable.EntryCount() == 0) {
    // Not stored in the frame, so the next call asks the image again.
    return image != nullptr ? image->GetPalette() : nullptr;
  } else {
    FFramePaletteHandle = FLocalColorTable.CreatePaletteHandle();
  }
  return FFramePaletteHandle;
}

void TGIFSubImage::SetFramePalette(HPALETTE palette) {
  if (palette == FFramePaletteHandle) return;
  // Compared before the move below, which may empty the parameter.
  const bool renderDiffers = FRenderCache != nullptr && FRenderCache->GetPalette() != palette;
  FFramePaletteHandle = std::move(palette);
  // The image is told of a change just when a render with another palette had to be dropped;
  // without a render the handle is merely stored.
  if (renderDiffers) {
    DiscardRender();
    if (OwnerImage() != nullptr) {
      OwnerImage()->SetPaletteModified(true);
      OwnerImage()->Changed(this);
    }
  }
}

// ---- pixels and the display side

std::uint8_t* TGIFSubImage::PixelRow(int y) {
  if (y < 0 || y >= Height()) RaiseGifError(gif_msg::InvalidPixelCoordinates);
  // May allocate zeroed pixels, so reading a row of a sized frame without pixels works and gives
  // index 0.
  EnsurePixels();
  // A buffer shorter than the bounds (a frame edited behind the descriptor's back) must
  // not be read past its end.
  const std::int64_t offset = std::int64_t{y} * Width();
  // In a frame 10 wide, row 4 starts at offset 40 and needs at least 50 bytes.
  if (offset + Width() > PixelDataSize()) RaiseGifError(gif_msg::InvalidPixelCoordinates);
  return PixelData() + offset;
}

std::uint8_t TGIFSubImage::PixelAt(int x, int y) {
  // Without this check x = 10 in a frame 10 wide would give the first pixel of the next row.
  // PixelRow checks y.
  if (x < 0 || x >= Width()) RaiseGifError(gif_msg::InvalidPixelCoordinates);
  return PixelRow(y)[x];
}

void TGIFSubImage::AssignTo(TPersistent* dest) const {
  auto* bitmap = dynamic_cast<TBitmap*>(dest);
  TGIFDisplay* display = GIFDisplay();
  // Other targets, and bitmaps while no display is available, go to the base class.
  if (bitmap != nullptr && display != nullptr) {
    // Rendering fills a cache; the frame's picture does not change.
    display->AssignFrameTo(const_cast<TGIFSubImage&>(*this), *bitmap);
    return;
  }
  TGIFItem::AssignTo(dest);
}

}  // namespace tolvo
