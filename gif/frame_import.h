// Turning pictures from outside into a frame: bitmaps (paletted ones as they are, others
// through the color reduction), icons, metafiles and any other graphic through a bitmap,
// and the transparency mask that marks the frame's transparent pixels.
//
// Every import begins with ClearFrame, so a frame never mixes old and new content. Progress
// goes to the owning image as "Converting..." with the frame as sender.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace tolvo {

class TBitmap;
class TGraphic;
class TGIFSubImage;
class TMetafile;

// The eight colors the true-color importer met last, so that runs and short repeating
// patterns skip the color table search.
class TRecentColorRing {
 public:
  static constexpr int kSlotCount = 8;
  struct TSlot {
    std::uint32_t Key = 0;
    std::int32_t Index = -1;  // -1: empty
  };

  // Searches from the most recent slot towards lower slot numbers (slot 0 wraps to 7) until
  // the search is back at its start or meets an empty slot. A hit becomes the most recent
  // slot. Returns the color table index, or -1.
  int Find(std::uint32_t key);
  // Stores key and index in the slot after the most recent one, which becomes the most
  // recent.
  void Remember(std::uint32_t key, int index);

  const std::array<TSlot, kSlotCount>& Slots() const { return FSlots; }
  int Position() const { return FPosition; }

 private:
  std::array<TSlot, kSlotCount> FSlots{};
  int FPosition = 0;
};

// The frame takes the bitmap: its size, its pixels as indices and its colors as the local
// color table. Bitmaps of 1, 4 and 8 bits per pixel keep every entry of their color table;
// others are reduced with the owning image's ReductionMethod, DitherKind and
// ReductionBitCount (which leaves the source at 24 bits per pixel, except with
// rdKeepColors), and the result stays in the frame as its rendering. A transparent source
// gets its transparent color's pixels marked (ApplyTransparencyMask), decided on the
// source's own colors.
//
// An empty bitmap leaves the frame cleared. A bitmap wider or higher than 65535 pixels
// raises GIFException "Invalid image dimensions". More than 256 colors kept by
// rdKeepColors raise "Color table overflow"; a reduction that produced nothing raises
// EInvalidGraphicOperation "Scan line index out of range". After such an error the frame
// is partly filled and not usable.
void ImportBitmap(TGIFSubImage& frame, TBitmap& source);

// Any graphic: bitmaps as above; others are drawn into (or copied to) a temporary 24-bit
// bitmap that is imported. Icons then get their AND mask applied, metafiles the pixels they
// left unpainted.
void ImportGraphic(TGIFSubImage& frame, TGraphic& source);

// Sorts the local table by use and, unless it is empty or full, appends a black entry and
// points every pixel whose mask index (the mask read at 8 bits per pixel) is not 0 at it.
// When such a pixel exists a graphic control extension marks the entry transparent;
// otherwise the entry is removed again. Only the part of the mask inside the frame counts.
void ApplyTransparencyMask(TGIFSubImage& frame, TBitmap& mask);

// The metafile drawn over white and over black, combined by exclusive or: a 1-bit bitmap
// (color table black, white) that is black where the metafile paints and white elsewhere.
std::unique_ptr<TBitmap> MetafileMask(TMetafile& metafile);

}  // namespace tolvo
