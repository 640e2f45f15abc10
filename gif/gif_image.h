// TGIFImage: a GIF image as a graphic of the picture framework. It owns a header (logical
// screen and global color table) and its frames, carries the settings for importing and
// painting, and is where warnings and progress of all its items arrive. Also the frame
// list, the trailer item and the codec's process-wide defaults. Showing an image (drawing,
// rendering, painters, the clipboard) is the display side's work (gif/gif_display.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gif/gif_color_map.h"
#include "gif/gif_display.h"
#include "gif/gif_extensions.h"
#include "gif/gif_header.h"
#include "gif/gif_item.h"
#include "gif/gif_sub_image.h"
#include "gif/gif_types.h"
#include "platform/bitmap.h"
#include "platform/graphic.h"
#include "platform/task_pool.h"

namespace tolvo {

// The codec's defaults: every new image copies them when it is made (its PaintOptions and
// the fields after it). The process keeps one record, GIFDefaults(); the application changes
// it before it makes images, and the codec's start-up measures PalettedDisplay.
struct TGIFImageOptions {
  TGIFPaintOptions PaintOptions = 0x060F;
  TReductionMethod ReductionMethod = TReductionMethod::rdWeb216;
  std::int32_t ReductionBitCount = 8;
  TDitherKind DitherKind = TDitherKind::dkNearestColor;
  TCompressionKind CompressionKind = TCompressionKind::ckLZW;
  std::uint8_t PainterPriority = 3;  // normal
  std::int32_t PlaybackSpeed = 100;  // percent
  // Writing optimizes the image first (OptimizeImage with every step).
  bool OptimizeWhenStreamed = false;
  // Frames are rendered as they are read.
  bool RenderWhileLoading = false;
  // The display shows at most 256 colors (poDitherIfPaletted dithers then).
  bool PalettedDisplay = false;
  // Memory limits for pixel buffers, so a few bytes of file cannot claim gigabytes: one
  // frame may hold at most MaxFramePixels pixels (a frame may declare 65535 x 65535; 2^28
  // is the most a bitmap may hold), and all frames of one image together at most
  // MaxImagePixels. Beyond them allocation raises EOutOfMemory.
  std::int64_t MaxFramePixels = std::int64_t{1} << 28;
  std::int64_t MaxImagePixels = std::int64_t{1} << 30;
};

// The process's defaults.
TGIFImageOptions& GIFDefaults();

// The image's warning callback: the object that met the problem, the severity (always 1
// from the codec) and the message.
using TGIFWarningEvent =
    std::function<void(TObject* sender, std::uint8_t severity, const std::string& message)>;

// The frames of an image, in file order.
class TGIFImageList : public TGIFList {
 public:
  using TGIFList::TGIFList;
  std::string ClassName() const override { return "TGIFImageList"; }

  TGIFSubImage& Frames(int index) const { return static_cast<TGIFSubImage&>(Items(index)); }
  int Add(std::unique_ptr<TGIFSubImage> frame) { return AddItem(std::move(frame)); }
  std::unique_ptr<TGIFSubImage> Remove(const TGIFSubImage* frame);

  // Reads frames until the trailer, the end of the stream or an unknown block byte (warned
  // "Unknown GIF block type" and left one byte before that block). Padding 0 bytes between
  // blocks are skipped. A frame that fails to read is dropped and its error passes on; the
  // frames before it stay. Each frame read is handed to the image's OnFrameRead first.
  void LoadFromStream(TStream& stream, TGIFImage& image);
  // Writes every frame, reporting progress.
  void SaveToStream(TStream& stream) override;

 private:
  // The next frame, read and handed on in order; false at the trailer, the end of the stream
  // or an unknown block (warned).
  bool LoadNextFrame(TStream& stream, TGIFImage& image, int index);
  // Frames from index on, read ahead and decoded on the image's pool, handed on in order,
  // until one cannot be read ahead: the stream is then at that frame's first byte. Returns
  // the index of that frame.
  int LoadFramesAhead(TStream& stream, TGIFImage& image, int index);
};

// The one-byte trailer ';'. Exists only while a file is read or written.
class TGIFTrailer : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  std::string ClassName() const override { return "TGIFTrailer"; }
  void SaveToStream(TStream& stream) override;
  // A missing trailer is accepted; any other byte warns "Invalid Image trailer".
  void LoadFromStream(TStream& stream) override;
};

class TGIFImage : public TGraphic {
 public:
  TGIFImage();
  ~TGIFImage() override;
  TGIFImage(const TGIFImage&) = delete;
  TGIFImage& operator=(const TGIFImage&) = delete;

  std::string ClassName() const override { return "TGIFImage"; }

  // From a TGIFImage: a deep copy of header and frames plus the paint settings. None clears.
  // Another graphic becomes the only frame; one that cannot raises EConvertError and leaves
  // the image empty.
  void Assign(const TPersistent* source) override;
  // Through the installed display side (render/draw.h); nothing before the codec's
  // start-up.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  // True only for the very same object.
  virtual bool Equals(const TGraphic* graphic) const { return graphic == this; }
  bool GetEmpty() const override { return FFrameList.Count() == 0; }
  int GetWidth() const override { return FFileHeader.ScreenDescriptor().LogicalWidth(); }
  int GetHeight() const override { return FFileHeader.ScreenDescriptor().LogicalHeight(); }
  // Raise "Image width/height too small for contained frames" when a frame would stick
  // out, and "Invalid image dimensions" outside 0..65535.
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  // Raises "No global or local color table defined" when entered again while it works.
  HPALETTE GetPalette() override;
  void SetPalette(HPALETTE palette) override;

  // Reads a whole GIF file. On an error the stream goes back to where it was, the image
  // keeps the header and the frames read so far, and the error passes on.
  void LoadFromStream(TStream& stream) override;
  // Writes header, frames and trailer. An image without frames raises "Unsupported GIF
  // version".
  void SaveToStream(TStream& stream) override;
  // Reads the whole file into memory first and decodes from there.
  void LoadFromFile(const std::string& fileName) override;
  // Stores the image as picture data.
  virtual void WriteData(TStream& stream);

  // Calls OnCodecWarning when one is set.
  virtual void ReportWarning(TObject* sender, std::uint8_t severity, std::string_view message);

  void Clear();
  // Appends a new frame made from a graphic; anything that is not a graphic raises "Object
  // type not supported for operation".
  int AddFrame(const TPersistent* source);
  // Appends a frame of this image.
  int AddFrame(std::unique_ptr<TGIFSubImage> frame);
  bool AnyFrameTransparent() const;
  TColor BackgroundColor() { return FFileHeader.BackgroundColor(); }
  TGIFGlobalColorMap& GlobalColorTable() { return FFileHeader.GlobalColors(); }
  // The highest version the frames need, stopping at the first frame that needs 89a;
  // fvUnknown without frames.
  TGIFFormatVersion FramesVersion() const;
  int MaxColorResolution() const;
  int MaxBitsPerPixel() const;
  bool DitherActive() const;
  // Moves every color table into one global table ordered by use (gif/color_map_optimizer.h).
  void OptimizeColorTables();
  // Rewrites the image so that it stores less while an animation shows the same: the
  // steps of the set run in a fixed order (color tables, cleanup, merge, crop, cleanup),
  // with the painters stopped and the painter lock held; progress "Optimizing...". An image
  // without frames is left alone. Colors are never reduced: osReduceColors without
  // osCleanup only raises "Invalid reduction method" for rdCustomPalette, after the other
  // steps. (gif/image_optimizer.cpp)
  void OptimizeImage(TGIFOptimizeSet steps, TReductionMethod reductionMethod,
                     TDitherKind ditherKind, std::int32_t bitCount);
  // Drops the display side's cached screen bitmap, if any.
  void DiscardCachedBitmap();
  // Tells the display side that frames are about to change: its painters stop.
  void NotifyFramesChanging();

  TGIFImageList& Images() { return FFrameList; }
  const TGIFImageList& Images() const { return FFrameList; }
  TGIFHeader& Header() { return FFileHeader; }
  const TGIFHeader& Header() const { return FFileHeader; }

  // The display side's state for this image; null until the display side makes one.
  TGIFImageDisplayState* DisplayState() const { return FDisplayState.get(); }
  void SetDisplayState(std::unique_ptr<TGIFImageDisplayState> state);
  // The one lock the painters, the drawing and whatever rewrites frames share; re-entrant.
  std::recursive_mutex& PainterLock() { return FPainterLock; }

  // This image's settings, copied from GIFDefaults() when it is made.
  TGIFPaintOptions PaintOptions = GIFDefaults().PaintOptions;
  TReductionMethod ReductionMethod = GIFDefaults().ReductionMethod;
  std::int32_t ReductionBitCount = GIFDefaults().ReductionBitCount;
  TDitherKind DitherKind = GIFDefaults().DitherKind;
  TCompressionKind CompressionKind = GIFDefaults().CompressionKind;
  std::uint8_t PainterPriority = GIFDefaults().PainterPriority;
  std::int32_t PlaybackSpeed = GIFDefaults().PlaybackSpeed;
  bool OptimizeWhenStreamed = GIFDefaults().OptimizeWhenStreamed;
  bool RenderWhileLoading = GIFDefaults().RenderWhileLoading;
  bool PalettedDisplay = GIFDefaults().PalettedDisplay;
  TColor PaintBackgroundColor = clNone;
  // This image's pixel limits (see TGIFImageOptions).
  std::int64_t MaxFramePixels = GIFDefaults().MaxFramePixels;
  std::int64_t MaxImagePixels = GIFDefaults().MaxImagePixels;

  // The pool that decodes the frames of a file being read, and encodes them as the image is
  // written, several at a time; null (or a pool of one thread) works through them one after
  // another on the caller's thread. Either way the frames, the bytes written, the warnings
  // and their order, OnFrameRead's calls and the errors are the same. Reading keeps a few
  // frames ahead of the one handed to OnFrameRead (until their pixels reach 32 MiB), which
  // count against MaxImagePixels meanwhile; a frame that would not fit then is read again in
  // its turn. The pool must outlive the reading or writing; it is not copied.
  TTaskPool* FramePool = nullptr;

  TGIFWarningEvent OnCodecWarning;
  // Called while a file is read, with every frame as soon as it has been read (its pixels
  // decoded and checked) and its number in the file, from 0. A handler that takes the frame
  // out of the pointer keeps it out of Images(); freeing it gives its pixels back to
  // MaxImagePixels. So a file is listed, composed or checked one frame at a time, holding
  // no more frames than the caller needs. Errors the handler raises end the reading.
  using TFrameReadEvent = std::function<void(int index, std::unique_ptr<TGIFSubImage>& frame)>;
  TFrameReadEvent OnFrameRead;
  // Animation events, raised by the image's painters on the main thread with the painter as
  // sender (render/painter.h); each painter copies them when it is made.
  TNotifyEvent OnAnimationBegin;
  TNotifyEvent OnBeforeFrame;
  TNotifyEvent OnAfterFrame;
  TNotifyEvent OnAnimationRepeat;
  TNotifyEvent OnAnimationEnd;

 protected:
  // A TBitmap takes a copy of the image's picture at the logical screen's size through the
  // display side (emptied for an image without frames); anything else, or any target before
  // the codec's start-up, raises EConvertError.
  void AssignTo(TPersistent* dest) const override;

 private:
  friend class TGIFSubImage;
  friend class TGIFImageList;

  // A warning held back while frames are read ahead, to be reported in its turn.
  struct THeldWarning {
    TObject* Sender;
    std::uint8_t Severity;
    std::string Message;
  };

  void AssignImage(const TGIFImage& source);
  void AssignOther(const TPersistent& source);
  // Pixel memory of the frames, against MaxImagePixels.
  void ClaimPixels(std::int64_t count);
  void ReturnPixels(std::int64_t count);

  TGIFImageList FFrameList{this};
  TGIFHeader FFileHeader{this};
  std::recursive_mutex FPainterLock;
  HPALETTE FPaletteHandle;
  bool FInPaletteQuery = false;
  std::int64_t FPixelsInUse = 0;
  // While set, ReportWarning keeps warnings here instead of reporting them.
  std::vector<THeldWarning>* FHeldWarnings = nullptr;
  // Last, so it goes first: it may still look at the frames as it stops.
  std::unique_ptr<TGIFImageDisplayState> FDisplayState;
};

}  // namespace tolvo
