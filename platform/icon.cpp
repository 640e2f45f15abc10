/*
 * Holds an icon as one color and one transparency flag per pixel, in rows from the top, and
 * converts it to and from icon files. Loading reads the first image of the file at 1 to 32 bits
 * per pixel; saving writes a single 32-bit image. Loading and SetImage check everything before
 * they replace the members, so a rejected image leaves the old one in place. Drawing, saving and
 * the mask bitmap go through ColorAt and TransparentAt.
 */
#include "platform/icon.h"

#include <algorithm>
#include <cstring>

#include "platform/bitmap.h"
#include "platform/endian.h"
#include "platform/exceptions.h"
#include "platform/platform_errors.h"
#include "platform/row_stride.h"

namespace tolvo {

namespace {

// The directory entry has one byte for each side and writes 256 as 0, so larger sides cannot be
// recorded there.
constexpr int kMaxIconSide = 256;

[[noreturn]] void RaiseInvalidIcon() {
  RaisePlatformError<EInvalidGraphic>(platform_msg::IconNotValid);
}

using le::AppendU16;
using le::AppendU32;
using le::ReadU16;
using le::ReadU32;

// Widths are checked to 1..256 before a row size is asked for.
std::size_t RowBytes(int width, int bits) {
  return static_cast<std::size_t>(RowBytesFor(width, bits));
}

}  // namespace

// Assigning an icon to itself fires no change event. A null source or another class goes to the
// base method, which raises EConvertError unless the source can convert itself.
void TIcon::Assign(const TPersistent* source) {
  if (source == this) return;
  if (const auto* icon = dynamic_cast<const TIcon*>(source)) {
    FWidth = icon->FWidth;
    FHeight = icon->FHeight;
    FColors = icon->FColors;
    FTransparent = icon->FTransparent;
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

// Scales by picking the icon pixel that each target pixel falls on: a 32-pixel side drawn over 16
// maps position 5 to 10. Transparent pixels are skipped, so what the canvas already shows there
// remains.
void TIcon::Draw(TCanvas& canvas, const TRect& rect) {
  if (GetEmpty() || rect.IsEmpty()) return;
  const int targetWidth = rect.Width();
  const int targetHeight = rect.Height();
  for (int y = 0; y < targetHeight; ++y) {
    const int sy = static_cast<int>(std::int64_t{y} * FHeight / targetHeight);
    for (int x = 0; x < targetWidth; ++x) {
      const int sx = static_cast<int>(std::int64_t{x} * FWidth / targetWidth);
      if (TransparentAt(sx, sy)) continue;
      canvas.SetPixel(rect.Left + x, rect.Top + y, ColorAt(sx, sy));
    }
  }
}

void TIcon::SetWidth(int) {
  RaisePlatformError<EInvalidGraphicOperation>(platform_msg::IconSizeFixed);
}
void TIcon::SetHeight(int) {
  RaisePlatformError<EInvalidGraphicOperation>(platform_msg::IconSizeFixed);
}

void TIcon::LoadFromStream(TStream& stream) {
  const std::int64_t start = stream.Position();
  const std::int64_t available = std::max<std::int64_t>(stream.Size() - start, 0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(available));
  // Shrinks the buffer to what was really read; a negative count becomes zero and is rejected by
  // the size check.
  bytes.resize(
      static_cast<std::size_t>(std::max<std::int64_t>(stream.Read(bytes.data(), available), 0)));

  // Directory: reserved 0, type 1 (icon) or 2 (cursor), count, then 16-byte entries.
  if (bytes.size() < 6 + 16 || ReadU16(bytes, 0) != 0 ||
      (ReadU16(bytes, 2) != 1 && ReadU16(bytes, 2) != 2) || ReadU16(bytes, 4) == 0) {
    RaiseInvalidIcon();
  }
  // Only the first directory entry is used, even when the count is higher.
  const std::size_t imageSize = ReadU32(bytes, 6 + 8);
  const std::size_t imageOffset = ReadU32(bytes, 6 + 12);
  // The size is compared with what remains after the offset, which avoids a sum that could wrap.
  // At least 40 bytes are needed for the header fields read next.
  if (imageOffset > bytes.size() || imageSize > bytes.size() - imageOffset || imageSize < 40)
    RaiseInvalidIcon();
  const std::vector<std::uint8_t> image(
      bytes.begin() + static_cast<std::ptrdiff_t>(imageOffset),
      bytes.begin() + static_cast<std::ptrdiff_t>(imageOffset + imageSize));

  // A device-independent bitmap whose height counts the color rows and the mask rows.
  const std::uint32_t headerSize = ReadU32(image, 0);
  const auto width = static_cast<std::int32_t>(ReadU32(image, 4));
  const auto doubleHeight = static_cast<std::int32_t>(ReadU32(image, 8));
  const std::uint32_t bits = ReadU16(image, 14);
  const std::uint32_t compression = ReadU32(image, 16);
  std::uint32_t colorsUsed = ReadU32(image, 32);
  if (headerSize < 40 || headerSize > imageSize || compression != 0) RaiseInvalidIcon();
  if (width <= 0 || width > kMaxIconSide || doubleHeight <= 0 || doubleHeight % 2 != 0 ||
      doubleHeight / 2 > kMaxIconSide) {
    RaiseInvalidIcon();
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) RaiseInvalidIcon();
  const int height = doubleHeight / 2;
  if (bits > 8) {
    // Above 8 bits pixels carry their own color, so no table is expected between header and rows.
    colorsUsed = 0;
  } else if (colorsUsed == 0) {
    // Zero stands for a full table: 16 entries at 4 bits.
    colorsUsed = 1u << bits;
  } else if (colorsUsed > (1u << bits)) {
    RaiseInvalidIcon();
  }

  const std::size_t tableAt = headerSize;
  const std::size_t colorAt = tableAt + std::size_t{colorsUsed} * 4;
  const std::size_t colorRow = RowBytes(width, static_cast<int>(bits));
  const std::size_t maskAt = colorAt + colorRow * static_cast<std::size_t>(height);
  const std::size_t maskRow = RowBytes(width, 1);
  // This check covers the table, the color rows and the mask rows, so the pixel loop can index the
  // image without further tests.
  if (maskAt + maskRow * static_cast<std::size_t>(height) > image.size()) RaiseInvalidIcon();

  std::vector<TColor> colors(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::vector<bool> transparent(colors.size());
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom-up.
    const std::size_t row = colorAt + colorRow * static_cast<std::size_t>(height - 1 - y);
    const std::size_t mask = maskAt + maskRow * static_cast<std::size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      TColor color = clBlack;
      if (bits <= 8) {
        const std::size_t bitPos = static_cast<std::size_t>(x) * bits;
        // Pixels are packed from the high bits down. At 4 bits, pixel 0 has shift 4 and pixel 1
        // shift 0; at 1 bit, pixel 10 is in byte 1 with shift 5.
        const int shift = 8 - static_cast<int>(bits) - static_cast<int>(bitPos % 8);
        const std::uint32_t index = (image[row + bitPos / 8] >> shift) & ((1u << bits) - 1);
        // An index past the end of a short table leaves the pixel black.
        if (index < colorsUsed) {
          const std::size_t entry = tableAt + std::size_t{index} * 4;
          color = RGBColor(image[entry + 2], image[entry + 1], image[entry]);
        }
      } else {
        const std::size_t at = row + static_cast<std::size_t>(x) * (bits / 8);
        // Bytes are stored blue, green, red. The fourth byte of a 32-bit pixel is not used;
        // transparency comes from the mask alone.
        color = RGBColor(image[at + 2], image[at + 1], image[at]);
      }
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x);
      colors[i] = color;
      transparent[i] = ((image[mask + static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1) != 0;
    }
  }
  FWidth = width;
  FHeight = height;
  FColors = std::move(colors);
  FTransparent = std::move(transparent);
  // The read above took everything up to the end of the stream, so the position is set back to
  // just after this image.
  stream.SetPosition(start + static_cast<std::int64_t>(imageOffset + imageSize));
  Changed(this);
}

// The record is built in memory and written in one call, so an empty icon raises before anything
// reaches the stream.
void TIcon::SaveToStream(TStream& stream) {
  if (GetEmpty())
    RaisePlatformError<EInvalidGraphicOperation>(platform_msg::IconEmptyCannotBeSaved);
  const std::size_t colorRow = RowBytes(FWidth, 32);
  const std::size_t maskRow = RowBytes(FWidth, 1);
  const std::size_t imageSize = 40 + (colorRow + maskRow) * static_cast<std::size_t>(FHeight);
  std::vector<std::uint8_t> b;
  AppendU16(b, 0);
  AppendU16(b, 1);
  AppendU16(b, 1);
  b.push_back(static_cast<std::uint8_t>(FWidth & 0xFF));  // 256 is written as 0
  b.push_back(static_cast<std::uint8_t>(FHeight & 0xFF));
  b.push_back(0);
  b.push_back(0);
  AppendU16(b, 1);
  AppendU16(b, 32);
  AppendU32(b, static_cast<std::uint32_t>(imageSize));
  AppendU32(b, 6 + 16);
  AppendU32(b, 40);
  AppendU32(b, static_cast<std::uint32_t>(FWidth));
  // The height counts the color rows and the mask rows together, as LoadFromStream expects.
  AppendU32(b, static_cast<std::uint32_t>(FHeight * 2));
  AppendU16(b, 1);
  AppendU16(b, 32);
  // Six zero fields of 4 bytes complete the 40-byte header, among them no compression and no color
  // table.
  for (int i = 0; i < 6; ++i) AppendU32(b, 0);
  for (int y = FHeight - 1; y >= 0; --y) {
    for (int x = 0; x < FWidth; ++x) {
      const TColor color = ColorAt(x, y);
      b.push_back(GetBValue(color));
      b.push_back(GetGValue(color));
      b.push_back(GetRValue(color));
      // Transparency is written twice, as alpha here and as a mask bit below, so readers of either
      // form see the same shape.
      b.push_back(TransparentAt(x, y) ? 0 : 255);
    }
  }
  for (int y = FHeight - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(maskRow, 0);
    for (int x = 0; x < FWidth; ++x) {
      if (TransparentAt(x, y))
        row[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  stream.WriteBuffer(b);
}

void TIcon::SetImage(int width, int height, std::vector<TColor> colors,
                     std::vector<bool> transparent) {
  // Negative sides count as zero here, so they cannot turn into huge unsigned numbers before the
  // check rejects them.
  const std::size_t count =
      static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
  if (width <= 0 || height <= 0 || width > kMaxIconSide || height > kMaxIconSide ||
      colors.size() != count || transparent.size() != count) {
    RaiseInvalidIcon();
  }
  FWidth = width;
  FHeight = height;
  FColors = std::move(colors);
  FTransparent = std::move(transparent);
  Changed(this);
}

TColor TIcon::ColorAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return clNone;
  return FColors[static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
                 static_cast<std::size_t>(x)];
}

// Everything outside the icon counts as transparent, and so does every position of an empty icon.
bool TIcon::TransparentAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return true;
  return FTransparent[static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
                      static_cast<std::size_t>(x)];
}

// Set bits mark transparent pixels, which is the sense TCanvas::MaskedCopyRect uses: those pixels
// are left alone. An empty icon gives a null pointer, which callers must check for.
std::unique_ptr<TBitmap> TIcon::CreateMaskBitmap() const {
  if (GetEmpty()) return nullptr;
  auto mask = std::make_unique<TBitmap>();
  mask->SetPixelFormat(TPixelFormat::pf1bit);
  mask->SetPalette(CreatePalette({{0, 0, 0, 0}, {255, 255, 255, 0}}));
  mask->SetSize(FWidth, FHeight);
  for (int y = 0; y < FHeight; ++y) {
    std::uint8_t* row = mask->ScanLine(y);
    // Bits are only ever set below, so each row, padding included, has to start at zero.
    std::memset(row, 0, static_cast<std::size_t>(mask->RowBytes()));
    for (int x = 0; x < FWidth; ++x) {
      if (TransparentAt(x, y))
        row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
    }
  }
  return mask;
}

}  // namespace tolvo
