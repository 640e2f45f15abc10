/*
 * Turns a bitmap or another graphic into a frame's index pixels and local color table.
 * ImportGraphic first makes a bitmap of whatever is not one; ImportBitmap puts a paletted or
 * reduced copy into the frame's render cache, gives the frame a buffer and picks a row reader by
 * pixel format. ApplyTransparencyMask comes last, because it rewrites finished pixels and adds to
 * a finished table. Progress goes to the owner image, if there is one.
 */
#include "gif/frame_import.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "color/dib.h"
#include "color/reduce.h"
#include "gif/gif_errors.h"
#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif/gif_progress.h"
#include "gif/gif_sub_image.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/metafile.h"

namespace tolvo {

// ---- TRecentColorRing

int TRecentColorRing::Find(std::uint32_t key) {
  // The search starts at the slot used last and walks back until a match, a never-filled slot or a
  // full circle. A hit becomes the new position, so runs of one color match at the first step.
  // Filled slots beyond an empty one are not reached; -1 therefore means only that the caller has
  // to ask the table.
  int slot = FPosition;
  do {
    const TSlot& entry = FSlots[static_cast<std::size_t>(slot)];
    if (entry.Index < 0) break;
    if (entry.Key == key) {
      FPosition = slot;
      return entry.Index;
    }
    slot = (slot + kSlotCount - 1) % kSlotCount;
  } while (slot != FPosition);
  return -1;
}

void TRecentColorRing::Remember(std::uint32_t key, int index) {
  FPosition = (FPosition + 1) % kSlotCount;
  FSlots[static_cast<std::size_t>(FPosition)] = {key, index};
}

namespace {

void ReportProgress(TGIFSubImage& frame, TProgressStage stage, std::uint8_t percent,
                    bool redraw = false) {
  if (TGIFImage* image = frame.OwnerImage())
    image->Progress(&frame, stage, percent, redraw, TRect{}, progress_msg::Converting);
}

// The row walk shared by the importers: progress before every 32nd row, then the row's
// pixels into the frame's buffer.
template <class RowFn>
void ImportRows(TGIFSubImage& frame, TDIBReader& reader, RowFn&& importRow) {
  // Sizes come from the frame, so the reader's rows must be at least that wide and the buffer must
  // be in place. The target moves on by the width alone, since frame rows have no padding. 100
  // rows report at 0, 32, 64 and 96.
  const int width = frame.Width();
  const int height = frame.Height();
  std::uint8_t* target = frame.PixelData();
  for (int y = 0; y < height; ++y) {
    if (y % 32 == 0) ReportProgress(frame, TProgressStage::psRunning, RoundedPercent(y, height));
    const std::uint8_t* row = reader.ReadRow(y);
    importRow(row, target, width);
    target += width;
  }
}

void CopyIndexRows8(TGIFSubImage& frame, TDIBReader& reader, bool rowsShared) {
  // Every bitmap here is device-independent and has a color table of its own.
  frame.LocalColorTable().LoadFromDIBColorTable(reader.Bitmap().ColorTable());
  if (rowsShared) {
    // The rows are in place already; progress goes as for a copy.
    const int height = frame.Height();
    for (int y = 0; y < height; y += 32)
      ReportProgress(frame, TProgressStage::psRunning, RoundedPercent(y, height));
    return;
  }
  ImportRows(frame, reader, [](const std::uint8_t* row, std::uint8_t* target, int width) {
    std::memcpy(target, row, static_cast<std::size_t>(width));
  });
}

// An 8-bit bitmap whose rows carry no padding holds the frame's buffer as it is.
bool RowsAreIndices(const TBitmap& bitmap) {
  // A 6-pixel row stored in 8 bytes fails the second test and is copied instead.
  return bitmap.PixelFormat() == TPixelFormat::pf8bit && bitmap.RowBytes() == bitmap.Width() &&
         bitmap.PixelMemory().size() ==
             static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.Height());
}

void UnpackIndexRows4(TGIFSubImage& frame, TDIBReader& reader) {
  frame.LocalColorTable().LoadFromPalette(reader.Bitmap().GetPalette());
  ImportRows(frame, reader, [](const std::uint8_t* row, std::uint8_t* target, int width) {
    for (int x = 0; x < width; ++x) {
      // High nibble first: 0x3A gives 3, then 10. With an odd width the last byte's low nibble is
      // not used.
      const std::uint8_t byte = row[x / 2];
      target[x] = (x % 2 == 0) ? static_cast<std::uint8_t>(byte >> 4)
                               : static_cast<std::uint8_t>(byte & 0x0F);
    }
  });
}

void UnpackIndexRows1(TGIFSubImage& frame, TDIBReader& reader) {
  frame.LocalColorTable().LoadFromPalette(reader.Bitmap().GetPalette());
  ImportRows(frame, reader, [](const std::uint8_t* row, std::uint8_t* target, int width) {
    // The leftmost pixel is in the highest bit: 0xA0 gives 1, 0, 1 and then zeros.
    for (int x = 0; x < width; ++x)
      target[x] = static_cast<std::uint8_t>((row[x / 8] >> (7 - x % 8)) & 1);
  });
}

void MapTrueColorRows(TGIFSubImage& frame, TDIBReader& reader) {
  TGIFLocalColorMap& table = frame.LocalColorTable();
  TRecentColorRing ring;
  ImportRows(frame, reader, [&](const std::uint8_t* row, std::uint8_t* target, int width) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(x) * 3;
      // Blue, green, red from the lowest byte up, as the row holds them.
      const std::uint32_t key = pixel[0] | (pixel[1] << 8) | (pixel[2] << 16);
      int index = ring.Find(key);
      if (index < 0) {
        index = table.AppendUniqueColor(key);
        ring.Remember(key, index);
      }
      target[x] = static_cast<std::uint8_t>(index);
    }
  });
  // The entries were stored blue first; turn each into red, green, blue.
  for (int i = 0; i < table.EntryCount(); ++i) {
    const TColor stored = table.ColorAt(i);
    table.SetColorAt(i, RGBColor(GetBValue(stored), GetGValue(stored), GetRValue(stored)));
  }
}

bool IsPalettedFormat(TPixelFormat format) {
  return format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit ||
         format == TPixelFormat::pf8bit;
}

// The reduced copy of a bitmap that is not paletted, made with the image's settings and no
// custom palette.
std::unique_ptr<TBitmap> ReduceForImport(TGIFSubImage& frame, TBitmap& source) {
  const TGIFImage* image = frame.OwnerImage();
  if (image == nullptr) {
    const TGIFImageOptions& defaults = GIFDefaults();
    return ReduceBitmap(source, defaults.ReductionMethod, defaults.DitherKind, nullptr,
                        defaults.ReductionBitCount);
  }
  return ReduceBitmap(source, image->ReductionMethod, image->DitherKind, nullptr,
                      image->ReductionBitCount);
}

// The 24-bit format makes ImportBitmap send the result through ReduceForImport.
void RenderGraphicToBitmap(TBitmap& bitmap, TGraphic& graphic) {
  bitmap.SetHeight(graphic.Height());
  bitmap.SetWidth(graphic.Width());
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.Canvas().Draw(0, 0, graphic);
}

}  // namespace

void ImportBitmap(TGIFSubImage& frame, TBitmap& source) {
  // The old content is gone even when the source turns out empty or too large; an empty source
  // leaves an empty frame, and a side above 65535 raises.
  frame.ClearFrame();
  if (source.Empty()) return;
  // The descriptor holds 16-bit sizes; a larger bitmap would be cut to a wrong width.
  if (source.Width() > 0xFFFF || source.Height() > 0xFFFF)
    RaiseGifError(gif_msg::InvalidImageDimensions);
  frame.SetWidth(static_cast<std::uint16_t>(source.Width()));
  frame.SetHeight(static_cast<std::uint16_t>(source.Height()));

  TPixelFormat format = source.PixelFormat();
  frame.ResetRender();
  if (IsPalettedFormat(format)) {
    frame.RenderCache()->Assign(&source);
  } else {
    const std::unique_ptr<TBitmap> reduced = ReduceForImport(frame, source);
    frame.RenderCache()->Assign(reduced.get());
    format = frame.RenderCache()->PixelFormat();
  }
  // The frame shares such rows with its bitmap instead of copying them.
  const bool rowsShared = format == TPixelFormat::pf8bit && RowsAreIndices(*frame.RenderCache());
  if (rowsShared) {
    frame.AdoptPixels(frame.RenderCache()->PixelMemory());
  } else {
    frame.AllocatePixels();
  }

  ReportProgress(frame, TProgressStage::psStarting, 0);
  try {
    // MapTrueColorRows steps 3 bytes a pixel, so the reader must deliver other formats as 24-bit.
    if (!IsPalettedFormat(format)) format = TPixelFormat::pf24bit;
    {
      TDIBReader reader(*frame.RenderCache(), format);
      switch (format) {
        case TPixelFormat::pf1bit:
          UnpackIndexRows1(frame, reader);
          break;
        case TPixelFormat::pf4bit:
          UnpackIndexRows4(frame, reader);
          break;
        case TPixelFormat::pf8bit:
          CopyIndexRows8(frame, reader, rowsShared);
          break;
        default:
          MapTrueColorRows(frame, reader);
          break;
      }
    }
    if (source.Transparent()) {
      // The mask comes from the source, not the cached copy, because reduction may have changed
      // the transparent color.
      const std::unique_ptr<TBitmap> mask = source.CreateMask(source.TransparentColor());
      if (mask) ApplyTransparencyMask(frame, *mask);
    }
  } catch (...) {
    // An import that fails after its start still reports an end, with 0 percent, before the error
    // goes on to the caller.
    const TGIFImage* image = frame.OwnerImage();
    ReportProgress(frame, TProgressStage::psEnding, 0,
                   image != nullptr && image->PaletteModified());
    throw;
  }
  const TGIFImage* image = frame.OwnerImage();
  ReportProgress(frame, TProgressStage::psEnding, 100,
                 image != nullptr && image->PaletteModified());
}

void ImportGraphic(TGIFSubImage& frame, TGraphic& source) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(&source)) {
    ImportBitmap(frame, *bitmap);
    return;
  }
  frame.ClearFrame();
  if (source.Empty()) return;

  auto* icon = dynamic_cast<TIcon*>(&source);
  auto* metafile = dynamic_cast<TMetafile*>(&source);
  TBitmap bitmap;
  // Whichever way is tried second runs only after an Exception from the first; an error in the
  // second reaches the caller.
  const auto render = [&] { RenderGraphicToBitmap(bitmap, source); };
  const auto copy = [&] { bitmap.Assign(&source); };
  // Icons and metafiles draw best; other graphics usually know how to become a bitmap.
  if (icon != nullptr || metafile != nullptr) {
    try {
      render();
    } catch (const Exception&) {
      copy();
    }
  } else {
    try {
      copy();
    } catch (const Exception&) {
      render();
    }
  }
  // Has to run before the masks below, since it replaces the frame's pixels and table.
  ImportBitmap(frame, bitmap);

  if (icon != nullptr) {
    if (const std::unique_ptr<TBitmap> mask = icon->CreateMaskBitmap())
      ApplyTransparencyMask(frame, *mask);
  } else if (metafile != nullptr) {
    // MetafileMask returns a bitmap whenever it returns, so there is no null test as there is for
    // icons.
    const std::unique_ptr<TBitmap> mask = MetafileMask(*metafile);
    ApplyTransparencyMask(frame, *mask);
  }
}

void ApplyTransparencyMask(TGIFSubImage& frame, TBitmap& mask) {
  TGIFLocalColorMap& table = frame.LocalColorTable();
  table.SortByUse();
  const int count = table.EntryCount();
  // At 256 entries a new one would have index 256, which no 8-bit pixel can hold, so no
  // transparency is added.
  if (count == 0 || count == 256) return;
  const int transparentIndex = table.AppendColor(clBlack);

  bool pixelSet = false;
  if (!mask.Empty() && frame.PixelData() != nullptr) {
    TDIBReader reader(mask, TPixelFormat::pf8bit);
    // Only the overlap is masked; frame pixels outside a smaller mask keep their colors.
    const int width = std::min<int>(frame.Width(), mask.Width());
    const int height = std::min<int>(frame.Height(), mask.Height());
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* maskRow = reader.ReadRow(y);
      std::uint8_t* pixels = frame.PixelData() + static_cast<std::ptrdiff_t>(y) * frame.Width();
      for (int x = 0; x < width; ++x) {
        if (maskRow[x] != 0) {
          pixels[x] = static_cast<std::uint8_t>(transparentIndex);
          pixelSet = true;
        }
      }
    }
  }
  // No pixel took the new entry, so it is removed again and no control extension is added.
  if (!pixelSet) {
    table.RemoveEntry(transparentIndex);
    return;
  }
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  control->SetIsTransparent(true);
  control->SetTransparentIndex(static_cast<std::uint8_t>(transparentIndex));
  frame.FrameExtensions().Add(std::move(control));
}

// Draws the picture over white and over black and combines the two by exclusive or. Where the
// picture covers the ground both drawings agree and give 0; an untouched pixel gives 0xFFFFFF ^ 0
// = 0xFFFFFF. Pixels that let part of the ground through differ as well and count as transparent.
std::unique_ptr<TBitmap> MetafileMask(TMetafile& metafile) {
  const int width = metafile.Width();
  const int height = metafile.Height();
  const TRect all = Rect(0, 0, width, height);
  TBitmap overWhite;
  TBitmap overBlack;
  for (auto [bitmap, color] : {std::pair{&overWhite, clWhite}, std::pair{&overBlack, clBlack}}) {
    bitmap->SetPixelFormat(TPixelFormat::pf24bit);
    bitmap->SetSize(width, height);
    bitmap->Canvas().BrushColor = color;
    bitmap->Canvas().FillRect(all);
    bitmap->Canvas().Draw(0, 0, metafile);
  }
  overWhite.Canvas().CopyMode = TCopyMode::cmSrcInvert;
  overWhite.Canvas().CopyRect(all, overBlack.Canvas(), all);

  // Built by hand rather than by a format change, so that index 0 is black whatever color
  // the picture shows first.
  auto mask = std::make_unique<TBitmap>();
  mask->SetPixelFormat(TPixelFormat::pf1bit);
  // Index 0 marks pixels to keep and 1 transparent ones, matching the non-zero test in
  // ApplyTransparencyMask.
  mask->SetPalette(CreatePalette({{0, 0, 0, 0}, {255, 255, 255, 0}}));
  mask->SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = mask->ScanLine(y);
    // The loop below only sets bits, so the row has to start at zero.
    std::memset(row, 0, static_cast<std::size_t>(mask->RowBytes()));
    for (int x = 0; x < width; ++x) {
      // The mask drops the color's top byte. Pixel x = 10 sets bit 0x20 of row[1], the order
      // UnpackIndexRows1 reads.
      if ((overWhite.Canvas().Pixel(x, y) & 0xFFFFFF) != clBlack)
        row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
    }
  }
  return mask;
}

}  // namespace tolvo
