// A frame of a GIF image: its extensions, image descriptor, local color table and pixel
// buffer (one color index per pixel, rows top to bottom in display order), the frame's
// bitmap when one was imported or rendered, and its palette handle. Rendering, masks and
// painting are the display side's (render/frame_render.h, render/frame_paint.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gif/gif_color_map.h"
#include "gif/gif_display.h"
#include "gif/gif_errors.h"
#include "gif/gif_extensions.h"
#include "gif/gif_item.h"
#include "gif/gif_records.h"
#include "platform/bitmap.h"
#include "platform/pixel_memory.h"

namespace tolvo {

class TGIFSubImage : public TGIFItem {
 public:
  explicit TGIFSubImage(TGIFImage* ownerImage);
  ~TGIFSubImage() override;
  std::string ClassName() const override { return "TGIFSubImage"; }

  // From another frame: a deep copy (descriptor, pixels, local table, extensions as new
  // objects). No source clears the frame. Bitmaps and other graphics are imported
  // (gif/frame_import.h), a TPicture through its graphic; anything else raises
  // EConvertError.
  void Assign(const TPersistent* source) override;
  // 89a when the local table is marked sorted or an extension needs it.
  TGIFFormatVersion RequiredVersion() const override;
  // Extensions, then (unless the frame is empty) descriptor, local table and image data.
  void SaveToStream(TStream& stream) override;
  // Reads the frame's extensions and, when an image follows, its descriptor, local table and
  // image data. A short descriptor or table raises "Premature end of data"; decoder errors
  // pass on. The frame keeps what was read before the error.
  void LoadFromStream(TStream& stream) override;

  // Frees extensions, local table, pixels, bitmap and display state; width and height
  // become 0.
  void ClearFrame();
  // A zero-filled buffer of Width x Height bytes, or none when that is 0. A frame above its
  // image's MaxFramePixels (the default without an image), or one that would take the image
  // above its MaxImagePixels, raises EOutOfMemory and is left without buffer.
  void AllocatePixels();
  // Takes pixels of exactly Width x Height bytes (indices, rows top first) as the buffer,
  // without a copy: a block shared with a bitmap stays shared until the frame writes into
  // it. The limits of AllocatePixels apply; a block of another size raises "Invalid image
  // dimensions". Either error leaves the frame without buffer.
  void AdoptPixels(TSharedPixels pixels);
  void ReleasePixels();
  // Allocates when there is no buffer; raises "Image is empty" when there still is none.
  void EnsurePixels();
  // Stores the bounds; a new size drops the pixels and the rendering. A frame reaching past
  // the logical screen grows it (with warnings when the screen had a size).
  void SetFrameBounds(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                      std::uint16_t height);
  // Recomputes the table bits of the flags byte from the local table.
  void PrepareDescriptor();
  // Writes the image data through the image's encoder.
  void CompressPixels(TStream& stream);
  // Allocates the buffer, fills it with the transparent index (or 0) and decodes into it.
  void DecodePixels(TStream& stream);

  // LoadFromStream in its three steps, for a reader that decodes frames elsewhere: the
  // extensions, descriptor and local table (true when image data follows them); a buffer for
  // the decoder to write every pixel of (null without pixels), with the value that pixels the
  // data does not reach take; and what follows the decoding (the display side's rendering
  // while loading).
  bool LoadBlocks(TStream& stream);
  std::uint8_t* PixelsForDecoding(std::uint8_t& fill);
  void PixelsLoaded();
  // Writes like SaveToStream, with the image data coming from compress instead of
  // CompressPixels.
  void SaveToStream(TStream& stream, const std::function<void(TStream&)>& compress);
  // CompressPixels with the encoder's warnings going to warn; reads the frame only.
  void CompressPixels(TStream& stream, const TGIFWarningSink& warn) const;

  std::uint16_t Left() const { return FFrameDescriptor.Left(); }
  std::uint16_t Top() const { return FFrameDescriptor.Top(); }
  std::uint16_t Width() const { return FFrameDescriptor.Width(); }
  std::uint16_t Height() const { return FFrameDescriptor.Height(); }
  void SetLeft(std::uint16_t value) { SetFrameBounds(value, Top(), Width(), Height()); }
  void SetTop(std::uint16_t value) { SetFrameBounds(Left(), value, Width(), Height()); }
  void SetWidth(std::uint16_t value) { SetFrameBounds(Left(), Top(), value, Height()); }
  void SetHeight(std::uint16_t value) { SetFrameBounds(Left(), Top(), Width(), value); }
  // (Left, Top, Left + Width, Top + Height).
  TRect BoundsRect() const;
  bool RowsInterlaced() const { return FFrameDescriptor.Interlaced(); }
  void SetRowsInterlaced(bool value);
  int FrameDepthBits() const { return FLocalColorTable.DepthBits(); }
  // The local table when it has entries, else the global one when it has, else the local.
  TGIFColorMap& EffectiveColorMap() const;
  bool IsEmpty() const;

  const TFrameDescriptorRec& FrameDescriptor() const { return FFrameDescriptor; }
  TGIFLocalColorMap& LocalColorTable() { return FLocalColorTable; }
  const TGIFLocalColorMap& LocalColorTable() const { return FLocalColorTable; }
  TGIFExtensionList& FrameExtensions() { return FFrameExtensions; }
  const TGIFExtensionList& FrameExtensions() const { return FFrameExtensions; }
  bool HasTransparency() const { return FHasTransparency; }
  TGIFGraphicControlExtension* ControlExtension() const { return FControlExtension; }

  // For writing: pixels shared with a bitmap (a rendering, an imported picture) are copied
  // first. Readers use the const overload, which never copies.
  std::uint8_t* PixelData() { return FPixelData.Mutable(); }
  const std::uint8_t* PixelData() const { return FPixelData.data(); }
  std::int32_t PixelDataSize() const { return FPixelDataSize; }
  // The buffer itself, to be shared by a bitmap of the frame's pixels.
  const TSharedPixels& PixelMemory() const { return FPixelData; }

  // The frame as a bitmap: what a bitmap import read its indices from, or the display
  // side's rendering (render/frame_render.h). Everything that changes pixels, size or
  // colors drops it.
  TBitmap* RenderCache() const { return FRenderCache.get(); }
  bool BitmapRendered() const { return FRenderCache != nullptr; }
  void DiscardRender();
  void SetRenderCache(std::unique_ptr<TBitmap> bitmap);
  // Replaces the bitmap with a new empty one.
  void ResetRender();
  // Drops the display side's state (the transparency mask and whether one is due).
  void DiscardMask();
  // The display side's state for this frame; null until the display side makes one.
  TGIFDisplayState* DisplayState() const { return FDisplayState.get(); }
  void SetDisplayState(std::unique_ptr<TGIFDisplayState> state);
  // The palette of the bitmap when it has one, else the cached handle, made first: the web
  // palette while the image dithers, the image's palette without a local table, else the
  // local table's.
  HPALETTE FramePalette();
  // Replaces the cached palette; a bitmap made with another palette is dropped.
  void SetFramePalette(HPALETTE palette);

  // Shrinks a transparent frame to the smallest rectangle holding all its pixels that are
  // not transparent; a frame with nothing else is cleared (ClearFrame: no pixels, no
  // extensions). The new bounds go straight into the descriptor: the logical screen is not
  // checked. An empty or opaque frame is left alone. (gif/image_optimizer.cpp)
  void CropToVisible();
  // Makes every pixel that shows the same color as previous at that place on the logical
  // screen transparent, making a transparent index (and a control extension) when the
  // frame had none and a color can still be added. Nothing happens when either frame is
  // empty, previous is null or is disposed of (restore to background or previous), or the
  // two do not overlap. (gif/image_optimizer.cpp)
  void MergeWithPrevious(TGIFSubImage* previous);

  // Checked pixel access: a row outside 0..Height-1 or a column outside 0..Width-1 (checked
  // first) raises "Invalid pixel coordinates"; a frame without pixels "Image is empty".
  std::uint8_t* PixelRow(int y);
  std::uint8_t PixelAt(int x, int y);

 protected:
  // A TBitmap takes the frame's rendering through the display side (or is emptied when
  // there is none); anything else, or any target before the codec's start-up, raises
  // EConvertError.
  void AssignTo(TPersistent* dest) const override;

 private:
  friend class TGIFGraphicControlExtension;

  void AssignGraphic(const TGraphic& source);
  // Checks the size against the image's limits and claims it; returns it.
  std::int64_t ClaimPixelBlock();
  // AllocatePixels without clearing the block, for a reader that writes every byte.
  void AllocatePixelsForOverwrite();
  void CopyFrame(const TGIFSubImage& source);

  std::unique_ptr<TBitmap> FRenderCache;
  std::unique_ptr<TGIFDisplayState> FDisplayState;
  HPALETTE FFramePaletteHandle;
  TSharedPixels FPixelData;
  std::int32_t FPixelDataSize = 0;
  TGIFLocalColorMap FLocalColorTable;
  TFrameDescriptorRec FFrameDescriptor;
  TGIFExtensionList FFrameExtensions;
  bool FHasTransparency = false;
  TGIFGraphicControlExtension* FControlExtension = nullptr;
};

}  // namespace tolvo
