/*
 * Turns a bitmap into a new one, either a 24-bit copy or an 8-bit image with a palette.
 * ReduceBitmap obtains the palette for the method, builds a color lookup on it and a dither engine
 * on the lookup, then sends the 24-bit source rows through one of two mapping loops. Both loops
 * write palette indices into a TResultRows block, which becomes the result's pixels at the end.
 * When no palette color or engine is available, the caller gets a default-constructed bitmap, not
 * null.
 */
#include "color/reduce.h"

#include <algorithm>
#include <vector>

#include "color/color_errors.h"
#include "color/dib.h"
#include "color/fixed_palettes.h"
#include "color/octree.h"
#include "platform/palettes.h"
#include "platform/pixel_memory.h"
#include "platform/row_stride.h"

namespace tolvo {

namespace {

// Gives null for a missing custom palette, and MakeLookup still receives that null. A custom
// palette is rebuilt from its entries, so the caller's own handle is not passed on.
HPALETTE MakeReductionPalette(TReductionMethod method, TBitmap& source, TDIBReader& reader,
                              const HPALETTE& customPalette, int bitCount) {
  switch (method) {
    case TReductionMethod::rdSystem20:
      return GetStockDefaultPalette();
    case TReductionMethod::rdHalftone256:
      return MakeHalftonePalette();
    case TReductionMethod::rdSystemGray4:
      return MakeSystemGrayPalette();
    case TReductionMethod::rdBlackWhite:
      return MakeBlackWhitePalette();
    case TReductionMethod::rdGray256:
      return MakeGrayPalette();
    case TReductionMethod::rdWeb216:
      return MakeWebPalette();
    // A bitCount of 4 asks for 1 << 4 = 16 colors and 0 for a single one; 12 is clamped to 8 and
    // gives 256.
    case TReductionMethod::rdOctree:
      // A bit count outside 0..8 would ask for a table the palette cannot have.
      return MakeOctreePalette(reader, 1 << std::clamp(bitCount, 0, 8), 8, false);
    // Neither bitCount nor the 256 sets the number of octree colors here: with systemColors on,
    // the builder fixes it at 236.
    case TReductionMethod::rdOctreeSystem:
      return MakeOctreePaletteForBitmap(source, 256, 8, true);
    case TReductionMethod::rdCustomPalette:
      return customPalette ? CreatePalette(customPalette->Entries) : nullptr;
    case TReductionMethod::rdKeepColors:
      break;
  }
  return nullptr;
}

// The palette must come from the same method, because three methods get a lookup of their own to
// go with their fixed palettes. The others, custom and octree palettes included, share the fast
// lookup.
std::unique_ptr<TColorLookup> MakeLookup(TReductionMethod method, const HPALETTE& palette) {
  switch (method) {
    case TReductionMethod::rdBlackWhite:
      return std::make_unique<TMonochromeLookup>(palette);
    case TReductionMethod::rdGray256:
      return std::make_unique<TGrayScaleLookup>(palette);
    case TReductionMethod::rdWeb216:
      return std::make_unique<TNetscapeColorLookup>(palette);
    default:
      return std::make_unique<TFastColorLookup>(palette);
  }
}

// The rows of the result, written in place and then handed to the bitmap, which ends as a
// row writer (TDIBWriter, 8 bits) would leave it: the size, 8 bits per pixel and a color
// table of the palette's first 256 entries followed by zero entries. The block is not
// cleared: the mapping writes every pixel, and only the padding of each row is set here.
class TResultRows {
 public:
  // Width and height must already be positive. FRowBytes is 64 bits wide, so the block size is
  // multiplied without overflowing an int.
  TResultRows(int width, int height)
      : FWidth(width),
        FHeight(height),
        FRowBytes(RowBytesFor(width, 8)),
        FBlock(static_cast<std::size_t>(FRowBytes * height)) {
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = Row(y);
      std::fill(row + width, row + FRowBytes, std::uint8_t{0});
    }
  }
  std::uint8_t* Row(int y) { return FBlock.data() + y * FRowBytes; }

  // Call this once, after the last row is mapped: the block is moved out, so Row must not be used
  // afterwards. Entry flags such as kPaletteNoCollapse are replaced by 0 in the color table.
  void StoreInto(TBitmap& result, const HPALETTE& palette) {
    std::vector<TPaletteEntry> table(256);
    const std::size_t count = palette ? std::min<std::size_t>(palette->Entries.size(), 256) : 0;
    for (std::size_t i = 0; i < count; ++i) {
      const TPaletteEntry& entry = palette->Entries[i];
      table[i] = TPaletteEntry{entry.peRed, entry.peGreen, entry.peBlue, 0};
    }
    // A negative height: the rows are top-down, as written.
    result.LoadFromDIB(FWidth, -FHeight, TPixelFormat::pf8bit, std::move(table),
                       TSharedPixels(std::move(FBlock)));
  }

 private:
  int FWidth;
  int FHeight;
  // Must stay declared before FBlock, whose initializer reads it; members are initialized in
  // declaration order.
  std::int64_t FRowBytes;
  TPixelBuffer FBlock;
};

// The nearest-color engine has no state of its own, so the fast lookup is asked directly,
// in the same serpentine order (the lookup's cell cache depends on it).
void MapNearest(TDIBReader& reader, TResultRows& result, TFastColorLookup& lookup, int width,
                int height) {
  for (int y = 0; y < height; ++y)
    lookup.MatchRow(reader.ReadRow(y), result.Row(y), width, y % 2 != 0);
}

void MapDithered(TDIBReader& reader, TResultRows& result, TDitherEngine& ditherer, int width,
                 int height) {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = reader.ReadRow(y);
    std::uint8_t* target = result.Row(y);
    // The engine owns the column. The loop never changes x itself but asks again after each
    // DitherPixel, and testing both ends lets a row run in either direction.
    for (int x = ditherer.ScanColumn(); x >= 0 && x < width; x = ditherer.ScanColumn()) {
      // Pixels are stored blue, green, red, hence the reversed indices below; column 5 starts at
      // byte 15.
      const std::uint8_t* pixel = source + 3 * static_cast<std::ptrdiff_t>(x);
      target[x] = ditherer.DitherPixel(pixel[2], pixel[1], pixel[0], red, green, blue);
    }
    // Needed after every row, since the engine is not told y and learns of a new row only here.
    ditherer.NextRow();
  }
}

}  // namespace

// The engine receives the lookup by reference, so keep the lookup alive as long as the engine. A
// kind outside the enumerators falls through to null, which ReduceBitmap tests for.
std::unique_ptr<TDitherEngine> CreateDitherEngine(TDitherKind ditherKind, int width,
                                                  TColorLookup& lookup) {
  switch (ditherKind) {
    case TDitherKind::dkNearestColor:
      return std::make_unique<TDitherEngine>(width, lookup);
    case TDitherKind::dkFloydSteinberg:
      return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
    case TDitherKind::dkStucki:
      return std::make_unique<TStuckiDitherer>(width, lookup);
    case TDitherKind::dkSierra:
      return std::make_unique<TSierraDitherer>(width, lookup);
    case TDitherKind::dkJarvisJudiceNinke:
      return std::make_unique<TJaJuNiDitherer>(width, lookup);
    case TDitherKind::dkStevensonArce:
      return std::make_unique<TSteveArcheDitherer>(width, lookup);
    case TDitherKind::dkBurkes:
      return std::make_unique<TBurkesDitherer>(width, lookup);
  }
  return nullptr;
}

std::unique_ptr<TBitmap> ReduceBitmap(TBitmap& source, TReductionMethod method,
                                      TDitherKind ditherKind, const HPALETTE& customPalette,
                                      int bitCount) {
  auto result = std::make_unique<TBitmap>();
  if (method == TReductionMethod::rdKeepColors) {
    result->Assign(&source);
    result->SetPixelFormat(TPixelFormat::pf24bit);
    return result;
  }

  // Built before the palette because the octree method reads its pixels through it. The source
  // itself is converted to 24 bits and stays so.
  TDIBReader reader(source, TPixelFormat::pf24bit);
  // This compares enum order, so a method added after rdCustomPalette would end here until the
  // test is changed.
  if (method > TReductionMethod::rdCustomPalette) return result;

  const HPALETTE palette = MakeReductionPalette(method, source, reader, customPalette, bitCount);
  const std::unique_ptr<TColorLookup> lookup = MakeLookup(method, palette);
  if (lookup->ColorCount() == 0) return result;

  const int width = source.GetWidth();
  const int height = source.GetHeight();
  const std::unique_ptr<TDitherEngine> ditherer = CreateDitherEngine(ditherKind, width, *lookup);
  if (!ditherer) return result;

  // Checked before TResultRows computes its block size. The earlier returns come first, so a
  // source without pixels raises this error only when colors and an engine exist.
  if (width <= 0 || height <= 0) RaiseColorError(color_msg::InvalidImageDimensions);
  TResultRows rows(width, height);
  auto* fastLookup = dynamic_cast<TFastColorLookup*>(lookup.get());
  // Nearest color with a lookup that is not a TFastColorLookup takes the other branch, where the
  // plain TDitherEngine does the mapping.
  if (ditherKind == TDitherKind::dkNearestColor && fastLookup != nullptr) {
    MapNearest(reader, rows, *fastLookup, width, height);
  } else {
    MapDithered(reader, rows, *ditherer, width, height);
  }
  rows.StoreInto(*result, palette);
  return result;
}

}  // namespace tolvo
