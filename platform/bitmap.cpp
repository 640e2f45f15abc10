/*
 * Holds a bitmap's pixels as rows padded to 4 bytes, top row first, and converts, resizes, loads,
 * saves and masks them. The helpers in bitmap_pixels move single values or whole rows between
 * packed memory, palette indices and colors, and the TBitmap methods build on them. The state sits
 * in one TBitmapData block. Loading, converting and assigning prepare a new block and swap it in
 * through ReplaceData as the last step before notifying, so an error raised earlier leaves the
 * bitmap as it was. SetSize instead updates the block in place, once the new pixels are ready.
 */
#include "platform/bitmap.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/bitmap_pixels.h"
#include "platform/bmp_format.h"
#include "platform/endian.h"
#include "platform/exceptions.h"
#include "platform/file_bytes.h"
#include "platform/palettes.h"
#include "platform/platform_errors.h"
#include "platform/stream.h"

namespace tolvo {

int PixelFormatBits(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit:
      return 1;
    case TPixelFormat::pf4bit:
      return 4;
    case TPixelFormat::pf8bit:
      return 8;
    // A 15-bit pixel is stored in two bytes, so it counts as 16 here; its top bit carries no
    // color.
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit:
      return 16;
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf24bit:
      return 24;
    case TPixelFormat::pf32bit:
      return 32;
    case TPixelFormat::pfCustom:
      break;
  }
  return 0;
}

namespace bitmap_pixels {

TPixelFormat StoredFormat(TPixelFormat format) {
  return format == TPixelFormat::pfDevice ? TPixelFormat::pf24bit : format;
}

bool IsPaletted(TPixelFormat format) {
  return format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit ||
         format == TPixelFormat::pf8bit;
}

// Returns the largest palette index in the first width pixels of a packed row, so callers can tell
// whether every index fits a table or a narrower format. Padding after the last pixel is left out,
// because stray bits there must not count as an index.
std::uint32_t HighestIndex(const std::uint8_t* row, std::int64_t width, int bits) {
  if (width <= 0) return 0;
  switch (bits) {
    case 1: {
      // Any set bit among the pixels makes the highest index 1.
      std::uint8_t any = 0;
      const std::int64_t whole = width / 8;
      for (std::int64_t i = 0; i < whole; ++i) any |= row[i];
      // Only the leading width % 8 bits of the last byte are pixels. With 3 pixels left, 0xFF00 >>
      // 3 is 0x1FE0, whose low byte 0xE0 keeps just the top three bits.
      if (width % 8 != 0) any |= static_cast<std::uint8_t>(row[whole] & (0xFF00u >> (width % 8)));
      return any != 0 ? 1u : 0u;
    }
    case 4: {
      std::uint8_t high = 0;
      std::uint8_t low = 0;
      const std::int64_t pairs = width / 2;
      for (std::int64_t i = 0; i < pairs; ++i) {
        high = std::max(high, static_cast<std::uint8_t>(row[i] >> 4));
        low = std::max(low, static_cast<std::uint8_t>(row[i] & 0x0F));
      }
      // An odd width leaves one last pixel in the high half of its byte; the low half is padding
      // and is not looked at.
      if (width % 2 != 0) high = std::max(high, static_cast<std::uint8_t>(row[pairs] >> 4));
      return std::max(high, low);
    }
    default: {
      std::uint8_t highest = 0;
      for (std::int64_t i = 0; i < width; ++i) highest = std::max(highest, row[i]);
      return highest;
    }
  }
}

// Spreads a packed row out to one byte per pixel, leftmost pixel first. The caller provides room
// for width bytes in indices; PackIndices is the reverse step.
void UnpackIndices(const std::uint8_t* row, std::int64_t width, int bits, std::uint8_t* indices) {
  switch (bits) {
    case 1:
      for (std::int64_t x = 0; x < width; ++x) {
        indices[x] = static_cast<std::uint8_t>((row[x / 8] >> (7 - x % 8)) & 1u);
      }
      return;
    case 4: {
      const std::int64_t pairs = width / 2;
      for (std::int64_t i = 0; i < pairs; ++i) {
        indices[2 * i] = static_cast<std::uint8_t>(row[i] >> 4);
        indices[2 * i + 1] = static_cast<std::uint8_t>(row[i] & 0x0F);
      }
      if (width % 2 != 0) indices[width - 1] = static_cast<std::uint8_t>(row[pairs] >> 4);
      return;
    }
    default:
      std::copy(row, row + width, indices);
      return;
  }
}

// Packs one index per byte into a row, cutting each index to the low bits the format holds. A
// 4-bit target turns index 18 into 2, so the caller must make sure beforehand that the indices
// fit.
void PackIndices(const std::uint8_t* indices, std::int64_t width, int bits, std::uint8_t* row) {
  switch (bits) {
    case 1: {
      const std::int64_t bytes = (width + 7) / 8;
      for (std::int64_t i = 0; i < bytes; ++i) {
        unsigned byte = 0;
        // The last byte may be only partly filled. For width 10 the second byte takes 2 pixels in
        // its top bits, and the other 6 bits stay 0.
        const std::int64_t count = std::min<std::int64_t>(8, width - 8 * i);
        for (std::int64_t k = 0; k < count; ++k) byte |= (indices[8 * i + k] & 1u) << (7 - k);
        row[i] = static_cast<std::uint8_t>(byte);
      }
      return;
    }
    case 4: {
      const std::int64_t pairs = width / 2;
      for (std::int64_t i = 0; i < pairs; ++i) {
        row[i] = static_cast<std::uint8_t>(((indices[2 * i] & 0x0Fu) << 4) |
                                           (indices[2 * i + 1] & 0x0Fu));
      }
      if (width % 2 != 0) row[pairs] = static_cast<std::uint8_t>((indices[width - 1] & 0x0Fu) << 4);
      return;
    }
    default:
      std::copy(indices, indices + width, row);
      return;
  }
}

std::uint32_t ReadValue(const std::uint8_t* row, int x, int bits) {
  switch (bits) {
    case 1:
      return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 2:
      // Four pixels share a byte, the leftmost in the top two bits. Pixel 5 lies in byte 1 and is
      // shifted down by 6 - 2 * 1 = 4.
      return (row[x / 4] >> (6 - 2 * (x % 4))) & 3u;
    case 4:
      return (x % 2 == 0) ? (row[x / 2] >> 4) : (row[x / 2] & 0x0Fu);
    case 8:
      return row[x];
    case 16:
      return le::ReadU16(row + 2 * static_cast<std::ptrdiff_t>(x));
    case 24:
      return le::ReadU24(row + 3 * static_cast<std::ptrdiff_t>(x));
    default:
      return le::ReadU32(row + 4 * static_cast<std::ptrdiff_t>(x));
  }
}

// Stores one raw value without touching its neighbors. Below 8 bits the byte is read, changed and
// written back, so the row must already hold defined contents. Bit depths without a case here
// write nothing.
void WriteValue(std::uint8_t* row, int x, int bits, std::uint32_t value) {
  switch (bits) {
    case 1: {
      const auto bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
      row[x / 8] =
          static_cast<std::uint8_t>((value & 1u) != 0 ? (row[x / 8] | bit) : (row[x / 8] & ~bit));
      return;
    }
    case 4: {
      std::uint8_t& byte = row[x / 2];
      byte = (x % 2 == 0) ? static_cast<std::uint8_t>((byte & 0x0F) | ((value & 0x0F) << 4))
                          : static_cast<std::uint8_t>((byte & 0xF0) | (value & 0x0F));
      return;
    }
    case 8:
      row[x] = static_cast<std::uint8_t>(value);
      return;
    case 16:
      le::WriteU16(row + 2 * static_cast<std::ptrdiff_t>(x), static_cast<std::uint16_t>(value));
      return;
    case 24:
      le::WriteU24(row + 3 * static_cast<std::ptrdiff_t>(x), value);
      return;
    case 32:
      le::WriteU32(row + 4 * static_cast<std::ptrdiff_t>(x), value);
      return;
    default:
      return;
  }
}

TColor DecodeValue(std::uint32_t value, TPixelFormat format,
                   const std::vector<TPaletteEntry>& table) {
  switch (format) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: {
      // A pixel may hold an index past a short color table. It reads as black, and the conversions
      // and CreateMask rely on the same rule.
      if (value >= table.size()) return clBlack;
      const TPaletteEntry& e = table[value];
      return RGBColor(e.peRed, e.peGreen, e.peBlue);
    }
    case TPixelFormat::pf15bit:
      return RGBColor(ScaleTo8((value >> 10) & 31u, 31), ScaleTo8((value >> 5) & 31u, 31),
                      ScaleTo8(value & 31u, 31));
    case TPixelFormat::pf16bit:
      return RGBColor(ScaleTo8((value >> 11) & 31u, 31), ScaleTo8((value >> 5) & 63u, 63),
                      ScaleTo8(value & 31u, 31));
    default:
      // For 24 and 32 bits the value is 0xRRGGBB; bits above the lowest 24 are ignored, so the
      // fourth byte of a 32-bit pixel has no effect on the color.
      return RGBColor(static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value));
  }
}

// Turns a color into the raw value WriteValue stores. For paletted formats this is a nearest-color
// search over the table, so results are remembered by color, and a picture with many pixels of few
// colors searches once for each color. The remembered indices hold only for the table they were
// searched in.
std::uint32_t TColorEncoder::Encode(TColor color) {
  const std::uint8_t r = GetRValue(color);
  const std::uint8_t g = GetGValue(color);
  const std::uint8_t b = GetBValue(color);
  switch (FFormat) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: {
      const TColor key = color & 0xFFFFFFu;
      const auto found = FCache.find(key);
      if (found != FCache.end()) return found->second;
      const int index =
          NearestPaletteIndex(FTable.data(), static_cast<int>(FTable.size()), r, g, b);
      // A negative search result is turned into index 0, so it never becomes a huge unsigned
      // index.
      const auto value = static_cast<std::uint32_t>(std::max(index, 0));
      FCache.emplace(key, value);
      return value;
    }
    case TPixelFormat::pf15bit:
      return (ScaleFrom8(r, 31) << 10) | (ScaleFrom8(g, 31) << 5) | ScaleFrom8(b, 31);
    case TPixelFormat::pf16bit:
      // Red takes the top 5 bits, green the middle 6 and blue the low 5. Pure red scales to 31 and
      // gives 31 << 11 = 0xF800.
      return (ScaleFrom8(r, 31) << 11) | (ScaleFrom8(g, 63) << 5) | ScaleFrom8(b, 31);
    default:
      // Blue is the lowest byte, so writing the value low byte first gives the B, G, R order of
      // the rows. Red 0x11, green 0x22, blue 0x33 becomes 0x112233 and is stored as 33 22 11.
      return b | (std::uint32_t{g} << 8) | (std::uint32_t{r} << 16);
  }
}

}  // namespace bitmap_pixels

using bitmap_pixels::IsPaletted;
using bitmap_pixels::kMaxPixels;
using bitmap_pixels::RowBytesFor;
using bitmap_pixels::TColorEncoder;

namespace {

std::vector<TPaletteEntry> DefaultColorTable(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit:
      // Black must be index 0 and white index 1: CreateMask starts from zeroed memory and sets
      // bits to 1 for matching pixels.
      return {TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}};
    case TPixelFormat::pf4bit:
      return {kDefault16Colors.begin(), kDefault16Colors.end()};
    case TPixelFormat::pf8bit: {
      const auto colors = HalftoneColors();
      return {colors.begin(), colors.end()};
    }
    default:
      return {};
  }
}

// A block of pixel memory set to 0, for pixels that are written bit by bit.
TSharedPixels ZeroedPixels(std::int64_t size) {
  return TSharedPixels(TPixelBuffer::Zeroed(static_cast<std::size_t>(size)));
}

TPaletteEntry EntryOf(TColor color) {
  return TPaletteEntry{GetRValue(color), GetGValue(color), GetBValue(color), 0};
}

}  // namespace

// Writes every pixel of source into target (same size, target's format and table already
// set): indices as they are when keepIndices, else each pixel's color in the target format.
// The common conversions run as row loops; the rest go pixel by pixel.
void TBitmap::ConvertPixels(const TBitmapData& source, TBitmapData& target, bool keepIndices) {
  const int sourceBits = source.Bits();
  const int targetBits = target.Bits();
  const std::int64_t width = source.Width;
  const bool sourcePaletted = IsPaletted(source.Format);
  const bool targetPaletted = IsPaletted(target.Format);
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(sourcePaletted ? width : 0));

  // Needs a paletted source, as the index buffer is empty otherwise. PackIndices cuts indices to
  // the target's width, so SetPixelFormat asks for this path only when the target has at least as
  // many bits or the highest index used fits.
  if (keepIndices) {
    for (int y = 0; y < source.Height; ++y) {
      bitmap_pixels::UnpackIndices(source.Row(y), width, sourceBits, indices.data());
      bitmap_pixels::PackIndices(indices.data(), width, targetBits, target.Row(y));
    }
    return;
  }

  TColorEncoder encoder(target.Format, target.ColorTable);
  if (sourcePaletted && !targetPaletted) {
    // One encoded value per index; indices past the table are black, as a read shows them.
    std::array<std::uint32_t, 256> values{};
    // Covers every index the source format can hold, not just the table's entries, so the lookup
    // below finds a value for each pixel. A 4-bit source fills 16 values.
    const std::size_t count = std::size_t{1} << sourceBits;
    for (std::size_t i = 0; i < count; ++i) {
      values[i] = encoder.Encode(bitmap_pixels::DecodeValue(static_cast<std::uint32_t>(i),
                                                            source.Format, source.ColorTable));
    }
    const int pixelBytes = targetBits / 8;
    for (int y = 0; y < source.Height; ++y) {
      bitmap_pixels::UnpackIndices(source.Row(y), width, sourceBits, indices.data());
      std::uint8_t* out = target.Row(y);
      for (std::int64_t x = 0; x < width; ++x) {
        const std::uint32_t value = values[indices[static_cast<std::size_t>(x)]];
        // Writes the value low byte first: a 16-bit 0xF800 goes out as 00 F8. The padding at the
        // end of the row is not written and keeps the 0 it was allocated with.
        for (int b = 0; b < pixelBytes; ++b) *out++ = static_cast<std::uint8_t>(value >> (8 * b));
      }
    }
    return;
  }

  // Between 24 and 32 bits the blue, green and red bytes move over; the fourth byte
  // carries no color and is written as 0.
  if ((sourceBits == 24 || sourceBits == 32) && (targetBits == 24 || targetBits == 32)) {
    const int inStep = sourceBits / 8;
    const int outStep = targetBits / 8;
    for (int y = 0; y < source.Height; ++y) {
      const std::uint8_t* in = source.Row(y);
      std::uint8_t* out = target.Row(y);
      for (std::int64_t x = 0; x < width; ++x, in += inStep, out += outStep) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        if (outStep == 4) out[3] = 0;
      }
    }
    return;
  }

  // What remains are conversions with a 15- or 16-bit side between true-color formats, and those
  // to a paletted format whose indices cannot be kept. Each pixel is read as a color and encoded
  // again.
  for (int y = 0; y < source.Height; ++y) {
    std::uint8_t* row = target.Row(y);
    for (int x = 0; x < source.Width; ++x) {
      bitmap_pixels::WriteValue(row, x, targetBits, encoder.Encode(source.ColorAt(x, y)));
    }
  }
}

TBitmap::TBitmap() : FData(std::make_unique<TBitmapData>()) {}

// Defined here because deleting through the unique_ptr needs the complete TBitmapData, which the
// class declaration only names.
TBitmap::~TBitmap() = default;

// Destroys the previous block, so references and row pointers taken from the old data must not be
// used afterwards. FData must stay non-null, since the accessors read it without a check.
void TBitmap::ReplaceData(std::unique_ptr<TBitmapData> data) { FData = std::move(data); }

bool TBitmap::GetEmpty() const { return FData->Width == 0 || FData->Height == 0; }
int TBitmap::GetWidth() const { return FData->Width; }
int TBitmap::GetHeight() const { return FData->Height; }

// A size with one zero side is kept as given. On a new bitmap, setting the width to 10 and then
// the height to 5 goes through 10 x 0 and ends at 10 x 5.
void TBitmap::SetWidth(int value) { SetSize(value, FData->Height); }
void TBitmap::SetHeight(int value) { SetSize(FData->Width, value); }

// Builds the resized rows in a separate buffer and changes the bitmap only once they are complete.
// Format, color table, palette and transparency settings stay, because the data block itself is
// kept.
void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  TBitmapData& old = *FData;
  // Rows are read through a const reference, so pixel memory shared with another bitmap is not
  // copied just to be read.
  const TBitmapData& oldPixels = old;
  if (width == old.Width && height == old.Height) return;
  // The product is taken in 64 bits: 65536 x 65536 is 2^32, which would overflow an int before it
  // could be compared with the limit.
  if (std::int64_t{width} * height > kMaxPixels) {
    RaisePlatformError<EOutOfResources>(
        platform_msg::BitmapTooLarge,
        {std::to_string(width), std::to_string(height), std::to_string(kMaxPixels)});
  }

  const int bits = old.Bits();
  const std::int64_t rowBytes = RowBytesFor(width, bits);
  // Every byte of every row is written below: white, then what the old rows keep.
  TPixelBuffer pixels(static_cast<std::size_t>(rowBytes * height));
  if (width > 0 && height > 0) {
    TColorEncoder encoder(old.Format, old.ColorTable);
    const std::uint32_t white = encoder.Encode(clWhite);
    // Starts as zeros so that the padding after the last pixel has a defined value; the loop below
    // fills in only the pixels.
    std::vector<std::uint8_t> whiteRow(static_cast<std::size_t>(rowBytes), 0);
    for (int x = 0; x < width; ++x) bitmap_pixels::WriteValue(whiteRow.data(), x, bits, white);
    const int keepWidth = std::min(width, old.Width);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = pixels.data() + y * rowBytes;
      std::copy(whiteRow.begin(), whiteRow.end(), row);
      if (y >= old.Height) continue;
      const std::uint8_t* oldRow = oldPixels.Row(y);
      // Whole-byte pixels can be copied as a block. Smaller ones go one by one, because the last
      // kept byte may also hold new pixels: growing a 1-bit row from 3 to 8 pixels must leave the
      // last five white.
      if (bits >= 8) {
        std::copy(oldRow, oldRow + keepWidth * (bits / 8), row);
      } else {
        for (int x = 0; x < keepWidth; ++x) {
          bitmap_pixels::WriteValue(row, x, bits, bitmap_pixels::ReadValue(oldRow, x, bits));
        }
      }
    }
  }
  old.Width = width;
  old.Height = height;
  old.RowBytes = rowBytes;
  old.Pixels = TSharedPixels(std::move(pixels));
  Changed(this);
}

HPALETTE TBitmap::GetPalette() {
  if (!IsPaletted(FData->Format)) return FData->Palette;
  // The handle is built from the color table on first request and then kept. Code that changes the
  // table must reset it, as SetPalette does, or callers would go on getting the old colors.
  if (!FData->Palette) {
    std::vector<TPaletteEntry> entries = FData->ColorTable;
    for (TPaletteEntry& entry : entries) entry.peFlags = 0;
    FData->Palette = CreatePalette(std::move(entries));
  }
  return FData->Palette;
}

void TBitmap::SetPalette(HPALETTE palette) {
  if (!IsPaletted(FData->Format)) {
    if (palette == FData->Palette) return;
    FData->Palette = std::move(palette);
  } else {
    if (!palette) return;
    std::vector<TPaletteEntry> entries = palette->Entries;
    // Extra entries could not be reached by any index and are dropped, so a 4-bit bitmap takes at
    // most 16. The pixels are left alone, so with a shorter table the indices past its end read as
    // black.
    const std::size_t limit = std::size_t{1} << FData->Bits();
    if (entries.size() > limit) entries.resize(limit);
    for (TPaletteEntry& entry : entries) entry.peFlags = 0;
    FData->ColorTable = std::move(entries);
    FData->Palette.reset();
  }
  SetPaletteModified(true);
  Changed(this);
}

// Finds the bytes in the way that suits the stream, decodes them into a separate image, and only
// then replaces the bitmap's data. An error raised while decoding therefore leaves the old picture
// in place.
void TBitmap::LoadFromStream(TStream& stream) {
  // A pipe has no position and no size: it is read to its end.
  const auto* fileStream = dynamic_cast<const TFileStream*>(&stream);
  const bool seekable = fileStream == nullptr || fileStream->Seekable();
  const std::int64_t start = seekable ? stream.Position() : 0;
  const std::int64_t size = seekable ? stream.Size() : 0;
  const std::int64_t available = std::max<std::int64_t>(size - start, 0);
  TBmpImage image;
  std::int64_t declared = 0;
  {
    std::span<const std::uint8_t> bytes;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::optional<TFileBytes> fileBytes;
    // Streams over memory are read where they stand, files through a mapping; others are
    // read once into a buffer. A mapping ends with this block, before the picture is used.
    if (const auto* memory = dynamic_cast<const TMemoryStream*>(&stream)) {
      // The offset equals the position, but never exceeds the size. With 100 bytes and position 30
      // it is 30; with position 120 nothing is available and it is 100, which gives an empty span
      // instead of an invalid one.
      bytes = std::span<const std::uint8_t>(memory->Bytes())
                  .subspan(static_cast<std::size_t>(size - available));
    } else if (const auto* view = dynamic_cast<const TBytesStream*>(&stream)) {
      bytes = view->Data().subspan(static_cast<std::size_t>(size - available));
    } else if (auto* file = dynamic_cast<TFileStream*>(&stream)) {
      fileBytes.emplace(*file);
      bytes = fileBytes->Bytes();
    } else {
      buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(available));
      std::int64_t got = 0;
      // One Read may deliver less than was asked for, so reading goes on until everything has
      // arrived or the stream returns nothing more. After an early end only the bytes received are
      // decoded.
      while (got < available) {
        const std::int64_t n = stream.Read(buffer.get() + got, available - got);
        if (n <= 0) break;
        got += n;
      }
      bytes = std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(got));
    }
    const auto got = static_cast<std::int64_t>(bytes.size());
    // Past the picture, or past the whole file when its header names a larger size (data
    // such as a color profile may follow the pixels).
    declared = std::min<std::int64_t>(got >= 6 ? std::int64_t{le::ReadU32(bytes, 2)} : 0, got);
    // A mapped file's pages are given back as the rows are taken, so the file and the
    // picture are not both held whole.
    image = fileBytes ? ReadBmpImage(bytes, [&](std::size_t done) { fileBytes->Release(done); })
                      : ReadBmpImage(bytes);
  }

  auto data = std::make_unique<TBitmapData>();
  data->Width = image.Width;
  data->Height = image.Height;
  data->Format = image.Format;
  data->RowBytes = image.RowBytes;
  data->Pixels = TSharedPixels(std::move(image.Pixels));
  data->ColorTable = std::move(image.ColorTable);
  ReplaceData(std::move(data));
  // Leaves the stream just behind the picture, so data stored after it can be read next. If
  // decoding used 800 bytes and the header names 900, the position moves on by 900. A pipe cannot
  // be positioned and is skipped.
  if (seekable) stream.SetPosition(start + std::max(image.BytesUsed, declared));
  SetPaletteModified(true);
  Changed(this);
}

void TBitmap::LoadFromDIB(int width, int height, TPixelFormat format,
                          std::vector<TPaletteEntry> colorTable, std::vector<std::uint8_t> pixels) {
  LoadFromDIB(width, height, format, std::move(colorTable), TSharedPixels(PixelBufferFrom(pixels)));
}

// Checks everything before it touches the bitmap: first format and size, then the block's length,
// then the color table against the indices in use. Only a block that passed is turned top row
// first and swapped in.
void TBitmap::LoadFromDIB(int width, int height, TPixelFormat format,
                          std::vector<TPaletteEntry> colorTable, TSharedPixels pixels) {
  const auto invalid = [](std::string_view reason) {
    RaisePlatformError<EInvalidGraphic>(platform_msg::BitmapNotValid, {reason});
  };
  if (format == TPixelFormat::pfCustom)
    RaisePlatformError<EInvalidGraphic>(platform_msg::InvalidPixelFormat);
  format = bitmap_pixels::StoredFormat(format);
  const int bits = PixelFormatBits(format);
  // Widened before abs, because the lowest int has no positive counterpart in 32 bits; here it
  // becomes 2^31.
  std::int64_t rows = std::abs(std::int64_t{height});
  if (width < 0) invalid(platform_msg::bmp::NegativeWidth);
  // The row count needs its own test: with width 0 the product is 0 whatever the height, yet 2^31
  // rows would not fit the int Height.
  if (rows > std::numeric_limits<std::int32_t>::max() || std::int64_t{width} * rows > kMaxPixels) {
    invalid(FormatMessageText(platform_msg::bmp::PictureTooLarge,
                              {std::to_string(width), std::to_string(rows)}));
  }
  if (static_cast<std::int64_t>(pixels.size()) != RowBytesFor(width, bits) * rows) {
    invalid(platform_msg::bmp::PixelBlockDoesNotFit);
  }
  // As in a load, a picture without pixels is 0 x 0 (not 0 x 2^31 rows to walk over).
  if (width == 0 || rows == 0) {
    width = 0;
    rows = 0;
  }
  const std::int64_t rowBytes = RowBytesFor(width, bits);

  if (IsPaletted(format)) {
    if (colorTable.empty()) invalid(platform_msg::bmp::ColorTableEmpty);
    const std::size_t fullCount = std::size_t{1} << bits;
    if (colorTable.size() > fullCount) colorTable.resize(fullCount);
    for (TPaletteEntry& entry : colorTable) entry.peFlags = 0;
    // A full table has a color for every possible index, so the pixels are scanned only when it is
    // shorter. A 4-bit picture with 10 colors is refused if any pixel holds index 10 or more.
    if (colorTable.size() < fullCount) {
      const auto tableSize = static_cast<std::uint32_t>(colorTable.size());
      for (std::int64_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = pixels.data() + y * rowBytes;
        if (bitmap_pixels::HighestIndex(row, width, bits) >= tableSize) {
          invalid(platform_msg::bmp::MissingColor);
        }
      }
    }
  } else {
    colorTable.clear();
  }
  // Bottom-up rows change places pairwise, so the block becomes the bitmap's own.
  if (height > 0 && rows > 1) {
    std::uint8_t* block = pixels.Mutable();
    for (std::int64_t y = 0; y < rows / 2; ++y) {
      std::uint8_t* upper = block + y * rowBytes;
      std::uint8_t* lower = block + (rows - 1 - y) * rowBytes;
      std::swap_ranges(upper, upper + rowBytes, lower);
    }
  }

  auto data = std::make_unique<TBitmapData>();
  data->Width = width;
  data->Height = static_cast<int>(rows);
  data->Format = format;
  data->RowBytes = rowBytes;
  data->Pixels = std::move(pixels);
  data->ColorTable = std::move(colorTable);
  ReplaceData(std::move(data));
  SetPaletteModified(true);
  Changed(this);
}

void TBitmap::SaveToStream(TStream& stream) {
  const TBitmapData& d = *FData;
  WriteBmpImage(stream, d.Width, d.Height, d.Format, d.Pixels.data(), d.RowBytes, d.ColorTable);
}

TPixelFormat TBitmap::PixelFormat() const { return FData->Format; }

// Chooses a color table for the new format, converts the pixels into a fresh block and swaps it
// in. Asking for the format already in use returns early, without a change notification.
void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == TPixelFormat::pfCustom)
    RaisePlatformError<EInvalidGraphic>(platform_msg::InvalidPixelFormat);
  format = bitmap_pixels::StoredFormat(format);
  const TBitmapData& source = *FData;
  if (format == source.Format) return;

  auto target = std::make_unique<TBitmapData>();
  target->Width = source.Width;
  target->Height = source.Height;
  target->Format = format;
  target->RowBytes = RowBytesFor(source.Width, PixelFormatBits(format));
  target->Pixels = ZeroedPixels(target->RowBytes * source.Height);
  // The transparency settings live in the data block, so they must be carried over by hand or the
  // swap would reset them.
  target->TransparentMode = source.TransparentMode;
  target->FixedTransparentColor = source.FixedTransparentColor;
  const int sourceBits = source.Bits();
  const int targetBits = target->Bits();
  const std::size_t targetColors = std::size_t{1} << targetBits;
  const bool sourcePaletted = IsPaletted(source.Format);

  bool keepIndices = false;
  if (IsPaletted(format)) {
    if (sourcePaletted) {
      keepIndices = targetBits >= sourceBits;
      // Going to fewer bits, a table that fits is not enough, since a pixel may hold an index past
      // its end. From 8 to 4 bits, index 200 with a 16-entry table reads as black, but cut to 4
      // bits it would become 8, another color. The pixels are therefore scanned too.
      if (!keepIndices && source.ColorTable.size() <= targetColors) {
        std::uint32_t highest = 0;
        for (int y = 0; y < source.Height; ++y) {
          highest = std::max(highest,
                             bitmap_pixels::HighestIndex(source.Row(y), source.Width, sourceBits));
        }
        keepIndices = highest < targetColors;
      }
    }
    if (keepIndices) {
      target->ColorTable = source.ColorTable;
    } else {
      // The picture's own colors when they fit, else a fixed table.
      std::vector<TPaletteEntry> colors;
      std::unordered_set<TColor> seen;
      if (sourcePaletted) {
        // The extra last slot stands for all indices past the table. Decoding that slot's number
        // gives black, so black joins the new table when such pixels exist.
        std::vector<bool> used(source.ColorTable.size() + 1, false);
        for (int y = 0; y < source.Height; ++y) {
          for (int x = 0; x < source.Width; ++x) {
            used[std::min<std::size_t>(source.ValueAt(x, y), source.ColorTable.size())] = true;
          }
        }
        // Collecting stops once there is one color more than fits, for example the 17th for 4
        // bits; that is enough to know a fixed table is needed. Entries with equal colors count
        // once.
        for (std::size_t i = 0; i < used.size() && seen.size() <= targetColors; ++i) {
          if (!used[i]) continue;
          const TColor color = bitmap_pixels::DecodeValue(static_cast<std::uint32_t>(i),
                                                          source.Format, source.ColorTable);
          if (seen.insert(color).second) colors.push_back(EntryOf(color));
        }
      } else {
        for (int y = 0; y < source.Height && seen.size() <= targetColors; ++y) {
          for (int x = 0; x < source.Width && seen.size() <= targetColors; ++x) {
            const TColor color = source.ColorAt(x, y);
            if (seen.insert(color).second) colors.push_back(EntryOf(color));
          }
        }
      }
      // A picture without pixels yields no colors and also gets the fixed table, so a paletted
      // bitmap is not left with an empty one.
      target->ColorTable = (!colors.empty() && colors.size() <= targetColors)
                               ? std::move(colors)
                               : DefaultColorTable(format);
    }
  } else if (!sourcePaletted) {
    target->Palette = source.Palette;
  }

  // Must run before ReplaceData, because source refers to the block that ReplaceData destroys.
  ConvertPixels(source, *target, keepIndices);
  ReplaceData(std::move(target));
  SetPaletteModified(true);
  Changed(this);
}

bool TBitmap::Monochrome() const { return FData->Format == TPixelFormat::pf1bit; }

std::uint8_t* TBitmap::ScanLine(int row) {
  // The width is tested as well, since a bitmap may have rows but no columns, and such rows have
  // no pixels to point at.
  if (row < 0 || row >= FData->Height || FData->Width == 0) {
    RaisePlatformError<EInvalidGraphicOperation>(platform_msg::ScanLineOutOfRange);
  }
  return FData->Row(row);
}

const std::uint8_t* TBitmap::ScanLine(int row) const {
  if (row < 0 || row >= FData->Height || FData->Width == 0) {
    RaisePlatformError<EInvalidGraphicOperation>(platform_msg::ScanLineOutOfRange);
  }
  // Read through the const row: shared pixels stay shared.
  return std::as_const(*FData).Row(row);
}

int TBitmap::RowBytes() const { return static_cast<int>(FData->RowBytes); }

const TSharedPixels& TBitmap::PixelMemory() const { return FData->Pixels; }

const std::vector<TPaletteEntry>& TBitmap::ColorTable() const { return FData->ColorTable; }

TColor TBitmap::TransparentColor() const {
  if (FData->TransparentMode == TTransparentMode::tmFixed) return FData->FixedTransparentColor;
  // Tested before emptiness, so an empty monochrome bitmap still answers white. The emptiness test
  // then keeps ColorAt from being asked for row -1.
  if (Monochrome()) return clWhite;
  if (GetEmpty()) return clNone;
  return FData->ColorAt(0, FData->Height - 1);
}

void TBitmap::SetTransparentColor(TColor color) {
  FData->FixedTransparentColor = color;
  FData->TransparentMode =
      color == clDefault ? TTransparentMode::tmAuto : TTransparentMode::tmFixed;
  Changed(this);
}

TTransparentMode TBitmap::TransparentMode() const { return FData->TransparentMode; }

void TBitmap::SetTransparentMode(TTransparentMode mode) {
  if (mode == FData->TransparentMode) return;
  // TransparentColor is evaluated while the mode is still automatic, so the color picked at this
  // moment becomes the fixed one and later changes to the bottom-left pixel no longer affect it.
  SetTransparentColor(mode == TTransparentMode::tmFixed ? TransparentColor() : clDefault);
}

std::unique_ptr<TBitmap> TBitmap::CreateMask(TColor transparentColor) const {
  auto mask = std::make_unique<TBitmap>();
  TBitmapData& m = *mask->FData;
  const TBitmapData& d = *FData;
  m.Width = d.Width;
  m.Height = d.Height;
  m.Format = TPixelFormat::pf1bit;
  m.ColorTable = DefaultColorTable(TPixelFormat::pf1bit);
  m.RowBytes = RowBytesFor(d.Width, 1);
  m.Pixels = ZeroedPixels(m.RowBytes * d.Height);
  // Must come before the color is cut to 24 bits, as afterwards clNone could not be told from a
  // real color. The mask is then entirely black.
  if (transparentColor == clNone) return mask;

  const TColor wanted = transparentColor & 0xFFFFFFu;
  std::vector<bool> indexMatches;
  if (IsPaletted(d.Format)) {
    // For paletted pictures the comparison is made once per index instead of once per pixel. The
    // list covers all 2^bits indices, so a pixel past the color table has an entry too and matches
    // black. For true color it stays empty, which selects the comparison by color below.
    indexMatches.resize(std::size_t{1} << d.Bits());
    for (std::size_t i = 0; i < indexMatches.size(); ++i) {
      indexMatches[i] = bitmap_pixels::DecodeValue(static_cast<std::uint32_t>(i), d.Format,
                                                   d.ColorTable) == wanted;
    }
  }
  for (int y = 0; y < d.Height; ++y) {
    std::uint8_t* row = m.Row(y);
    for (int x = 0; x < d.Width; ++x) {
      const bool match =
          indexMatches.empty() ? d.ColorAt(x, y) == wanted : indexMatches[d.ValueAt(x, y)];
      if (match) bitmap_pixels::WriteValue(row, x, 1, 1);
    }
  }
  return mask;
}

TCanvas& TBitmap::Canvas() {
  // Created on first use and kept. The canvas refers to the bitmap and not to its data block, so
  // it remains usable after ReplaceData.
  if (!FCanvas) FCanvas = std::make_unique<TCanvas>(*this);
  return *FCanvas;
}

void TBitmap::Assign(const TPersistent* source) {
  if (source == this) return;
  if (source == nullptr) {
    auto data = std::make_unique<TBitmapData>();
    data->Format = FData->Format;
    // Emptying keeps the format and the transparency settings, but a paletted bitmap goes back to
    // the default table, and the palette handle is dropped with the old block.
    data->ColorTable = DefaultColorTable(data->Format);
    data->TransparentMode = FData->TransparentMode;
    data->FixedTransparentColor = FData->FixedTransparentColor;
    ReplaceData(std::move(data));
    Changed(this);
    return;
  }
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
    auto data = std::make_unique<TBitmapData>(*bitmap->FData);
    // A paletted copy builds its own palette handle, so changing one bitmap's table never
    // shows through the other's handle.
    if (IsPaletted(data->Format)) data->Palette.reset();
    ReplaceData(std::move(data));
    FTransparent = bitmap->FTransparent;
    SetPaletteModified(true);
    Changed(this);
    return;
  }
  TPersistent::Assign(source);
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
  if (GetEmpty()) return;
  // clNone tells StretchCopy to skip no pixels, so an opaque bitmap is drawn in full.
  const TColor skip = GetTransparent() ? TransparentColor() : clNone;
  canvas.StretchCopy(rect, *this, Rect(0, 0, FData->Width, FData->Height), canvas.CopyMode, skip);
}

}  // namespace tolvo
