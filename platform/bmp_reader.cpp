/*
 * Decodes a BMP held in memory into rows stored top row first. ReadBmpImage works in stages that
 * must keep their order: header fields are read and range-checked, then bit masks and the color
 * table move one running file position forward, and that position settles where the pixels may
 * begin. Compressed pixels pass twice through WalkRle, first to check the stream and then to store
 * it. Uncompressed rows are copied whole when the file's layout is the stored one, and otherwise
 * rebuilt pixel by pixel through TChannel or the index helpers. Failed checks leave by exception,
 * so the arithmetic after a check relies on what it tested.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/bitmap_pixels.h"
#include "platform/bmp_format.h"
#include "platform/endian.h"
#include "platform/exceptions.h"
#include "platform/platform_errors.h"

namespace tolvo {

namespace {

using bitmap_pixels::kMaxPixels;
using bitmap_pixels::RowBytesFor;
using bitmap_pixels::ScaleTo8;
namespace bmp_msg = platform_msg::bmp;
using le::ReadI32;
using le::ReadU16;
using le::ReadU24;
using le::ReadU32;

constexpr std::int64_t kFileHeaderSize = 14;
// Printers and scanners stay far below this (it is about 25400 dots per inch); a larger
// value is a damaged header.
constexpr std::int32_t kMaxPixelsPerMetre = 1'000'000;

[[noreturn]] void Invalid(std::string_view reason) {
  RaisePlatformError<EInvalidGraphic>(platform_msg::BitmapNotValid, {reason});
}

[[noreturn]] void Unsupported(std::string_view what) {
  RaisePlatformError<EInvalidGraphic>(platform_msg::BitmapUnsupported, {what});
}

// The compression number alone is ambiguous: 3 and 4 depend on the kind of header, and both 3 and
// 6 end up as bcBitFields.
enum class TBmpCoding : std::uint8_t { bcRgb, bcRle8, bcRle4, bcRle24, bcBitFields };

// One channel of a bit-field layout.
struct TChannel {
  // Zero means the layout has no such channel.
  std::uint32_t Mask = 0;
  int Shift = 0;
  // The largest value the channel holds once shifted down: mask 0x07E0 gives Shift 5 and Max 0x3F.
  std::uint32_t Max = 0;

  explicit TChannel(std::uint32_t mask = 0) : Mask(mask) {
    // countr_zero of 0 is 32, and shifting a 32-bit value by 32 is undefined, so an absent channel
    // keeps Shift and Max at 0.
    if (mask != 0) {
      Shift = std::countr_zero(mask);
      Max = mask >> Shift;
    }
  }
  // Max has its lowest bit set, so for an unbroken run of ones Max + 1 shares no bit with it: 0x1F
  // & 0x20 is 0. Mask 0x05 has a gap and gives 5 & 6 = 4. A mask of all 32 bits wraps to 0 and
  // passes too.
  bool Contiguous() const { return Mask != 0 && (Max & (Max + 1)) == 0; }
  // An absent channel must not reach ScaleTo8, which would divide by its Max of 0. Example: under
  // mask 0x7C00 a stored 16 of 31 becomes (16 * 510 + 31) / 62 = 132.
  std::uint8_t Extract(std::uint32_t pixel) const {
    return Mask == 0 ? std::uint8_t{0} : ScaleTo8((pixel & Mask) >> Shift, Max);
  }
};

// Masks: red, green, blue, alpha.
using TMasks = std::array<std::uint32_t, 4>;

// Red, green and blue must be present, while alpha may be 0. Each mask given must be one run of
// bits, lie inside the pixel and share no bit with the masks before it, which are collected in
// seen.
void CheckMasks(const TMasks& masks, int bits) {
  const std::uint32_t limit = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < masks.size(); ++i) {
    const std::uint32_t mask = masks[i];
    if (i < 3 && mask == 0) Invalid(bmp_msg::EmptyChannelMask);
    if (mask == 0) continue;
    if (!TChannel(mask).Contiguous()) Invalid(bmp_msg::MaskNotContiguous);
    if ((mask & ~limit) != 0) Invalid(bmp_msg::MaskOutsidePixel);
    if ((mask & seen) != 0) Invalid(bmp_msg::MasksOverlap);
    seen |= mask;
  }
}

// Walks an RLE stream and calls put(x, row, value) for every defined pixel, row counted
// from the bottom. Runs and deltas that leave the image raise. Returns the bytes used.
template <typename Put>
std::int64_t WalkRle(std::span<const std::uint8_t> data, std::int64_t width, std::int64_t rows,
                     TBmpCoding coding, Put&& put) {
  std::size_t i = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  // Subtracting cannot wrap as long as i stays within data.size(). That holds because i moves only
  // over bytes already covered by this check or by the test at the top of the loop.
  const auto need = [&](std::size_t n) {
    if (data.size() - i < n) Invalid(bmp_msg::CompressedDataEndsEarly);
  };
  // An RLE4 run also carries a single byte, holding the two indices it alternates between.
  const std::size_t pixelBytes = coding == TBmpCoding::bcRle24 ? 3 : 1;
  for (;;) {
    if (i >= data.size()) {
      // A stream may end without its end-of-bitmap code once every row is complete.
      if (y >= rows || (y == rows - 1 && x >= width)) break;
      Invalid(bmp_msg::CompressedDataEndsEarly);
    }
    const std::uint8_t count = data[i++];
    if (count > 0) {
      need(pixelBytes);
      // Runs do not wrap into the next row. With width 10 and x at 7 a count of 3 fits and leaves
      // x at 10, while a count of 4 raises.
      if (y >= rows || x + count > width) Invalid(bmp_msg::RunPastRowEnd);
      std::uint32_t value = data[i];
      if (coding == TBmpCoding::bcRle24) {
        value = ReadU24(data, i);
      }
      for (int k = 0; k < count; ++k) {
        std::uint32_t pixel = value;
        // The high half comes first: count 3 with value 0x12 gives the indices 1, 2, 1.
        if (coding == TBmpCoding::bcRle4) pixel = (k % 2 == 0) ? (value >> 4) : (value & 0x0F);
        put(x + k, y, pixel);
      }
      i += pixelBytes;
      x += count;
      continue;
    }
    need(1);
    const std::uint8_t code = data[i++];
    if (code == 0) {
      x = 0;
      // Surplus end-of-line codes are tolerated: y stops at rows, where a further run of pixels
      // raises.
      if (y < rows) ++y;
    } else if (code == 1) {
      break;
    } else if (code == 2) {
      need(2);
      // The position moves without calling put, which is how a stream leaves pixels undefined.
      // Landing exactly on width or rows is allowed, since the next run there raises anyway unless
      // the position is moved back into a row first.
      x += data[i];
      y += data[i + 1];
      i += 2;
      if (x > width || y > rows) Invalid(bmp_msg::DeltaOutsideImage);
    } else {
      // Codes from 3 up are literal runs of that many pixels, padded to an even number of bytes.
      // RLE4 with code 5 takes 3 bytes and is padded to 4; RLE24 with code 3 takes 9 and is padded
      // to 10. The padding byte must be present as well.
      std::size_t bytes = coding == TBmpCoding::bcRle4 ? (code + 1u) / 2u : code * pixelBytes;
      bytes += bytes % 2;
      need(bytes);
      if (y >= rows || x + code > width) Invalid(bmp_msg::LiteralRunPastRowEnd);
      for (int k = 0; k < code; ++k) {
        std::uint32_t pixel = 0;
        if (coding == TBmpCoding::bcRle4) {
          const std::uint8_t byte = data[i + static_cast<std::size_t>(k / 2)];
          pixel = (k % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
        } else if (coding == TBmpCoding::bcRle24) {
          const std::size_t at = i + static_cast<std::size_t>(k) * 3;
          pixel = ReadU24(data, at);
        } else {
          pixel = data[i + static_cast<std::size_t>(k)];
        }
        put(x + k, y, pixel);
      }
      i += bytes;
      x += code;
    }
  }
  // Bytes behind the end-of-bitmap code are not counted, so the caller learns where the picture
  // really ends.
  return static_cast<std::int64_t>(i);
}

// Pixel memory set to 0, for rows written value by value.
TPixelBuffer ZeroedBlock(std::int64_t size) {
  return TPixelBuffer::Zeroed(static_cast<std::size_t>(size));
}

}  // namespace

TBmpImage ReadBmpImage(std::span<const std::uint8_t> file, const TBytesDone& bytesDone) {
  const auto fileSize = static_cast<std::int64_t>(file.size());
  // The 4 extra bytes are the info header's own size field, read below at offset 14.
  if (fileSize < kFileHeaderSize + 4) Invalid(bmp_msg::FileTooShort);
  if (file[0] != 'B' || file[1] != 'M') Invalid(bmp_msg::NoBmSignature);
  // Sizes and offsets are widened to 64 bits as they are read, so the sums and products of 32-bit
  // fields below cannot wrap.
  const std::int64_t declaredSize = ReadU32(file, 2);
  const std::int64_t pixelOffset = ReadU32(file, 10);
  // A smaller value is a known writer slip (some store the header size there); a larger
  // one means the file lost its end.
  if (declaredSize > fileSize) Invalid(bmp_msg::FileShorterThanHeader);

  const std::int64_t headerSize = ReadU32(file, 14);
  const bool core = headerSize == 12;
  const bool knownSize =
      core || (headerSize >= 16 && headerSize <= 64) || headerSize == 108 || headerSize == 124;
  if (!knownSize)
    Invalid(FormatMessageText(bmp_msg::UnknownHeaderSize, {std::to_string(headerSize)}));
  // Sizes 16 to 64 other than the Windows 40, 52 and 56 are OS/2 2.x headers, whose
  // compression codes 3 and 4 mean Huffman 1D and RLE24.
  const bool os2v2 = headerSize >= 16 && headerSize <= 64 && headerSize != 40 && headerSize != 52 &&
                     headerSize != 56;
  if (kFileHeaderSize + headerSize > fileSize) Invalid(bmp_msg::HeaderCutShort);
  const auto header =
      file.subspan(static_cast<std::size_t>(kFileHeaderSize), static_cast<std::size_t>(headerSize));

  std::int64_t width = 0;
  std::int64_t height = 0;
  int planes = 0;
  int bits = 0;
  std::uint32_t compression = 0;
  std::int64_t imageSize = 0;
  std::int32_t xDensity = 0;
  std::int32_t yDensity = 0;
  std::int64_t colorsUsed = 0;
  // The colors-used field fills header bytes 32 to 35.
  const bool hasColorsUsed = headerSize >= 36;
  // The 12-byte header has unsigned 16-bit sizes, so its rows are always bottom-up, and no
  // compression field, so compression stays 0.
  if (core) {
    width = ReadU16(header, 4);
    height = ReadU16(header, 6);
    planes = ReadU16(header, 8);
    bits = ReadU16(header, 10);
  } else {
    width = ReadI32(header, 4);
    height = ReadI32(header, 8);
    planes = ReadU16(header, 12);
    bits = ReadU16(header, 14);
    // Short headers may stop before any of these fields; one that is not wholly inside the header
    // keeps its 0, which the code below takes as not given.
    if (headerSize >= 20) compression = ReadU32(header, 16);
    if (headerSize >= 24) imageSize = ReadU32(header, 20);
    if (headerSize >= 32) {
      xDensity = ReadI32(header, 24);
      yDensity = ReadI32(header, 28);
    }
    if (hasColorsUsed) colorsUsed = ReadU32(header, 32);
  }

  if (planes != 1) Invalid(bmp_msg::PlaneCountNotOne);
  if (width < 0) Invalid(bmp_msg::NegativeWidth);
  const bool topDown = height < 0;
  // Negated in 64 bits, a height of -2^31 becomes 2^31 without overflow and is then refused as too
  // large.
  const std::int64_t rows = topDown ? -height : height;
  // Both sides are limited before they are multiplied, so the product stays below 2^62.
  if (width > std::numeric_limits<std::int32_t>::max() ||
      rows > std::numeric_limits<std::int32_t>::max() || width * rows > kMaxPixels) {
    Invalid(
        FormatMessageText(bmp_msg::PictureTooLarge, {std::to_string(width), std::to_string(rows)}));
  }
  // The densities are only checked; TBmpImage does not carry them.
  if (xDensity < 0 || yDensity < 0 || xDensity > kMaxPixelsPerMetre ||
      yDensity > kMaxPixelsPerMetre) {
    Invalid(bmp_msg::AbsurdDensity);
  }

  const bool validBits = core ? (bits == 1 || bits == 4 || bits == 8 || bits == 24)
                              : (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 ||
                                 bits == 24 || bits == 32);
  TBmpCoding coding = TBmpCoding::bcRgb;
  bool alphaMaskFollows = false;
  switch (compression) {
    case 0:
      break;
    case 1:
      coding = TBmpCoding::bcRle8;
      break;
    case 2:
      coding = TBmpCoding::bcRle4;
      break;
    case 3:
      if (os2v2) Unsupported(bmp_msg::Huffman1D);
      coding = TBmpCoding::bcBitFields;
      break;
    case 4:
      if (!os2v2) Unsupported(bmp_msg::EmbeddedJpeg);
      coding = TBmpCoding::bcRle24;
      break;
    case 5:
      // Unsupported does not return, so control cannot run on into case 6.
      Unsupported(bmp_msg::EmbeddedPng);
    case 6:
      coding = TBmpCoding::bcBitFields;
      alphaMaskFollows = true;
      break;
    default:
      Invalid(FormatMessageText(bmp_msg::UnknownCompression, {std::to_string(compression)}));
  }
  // Tested ahead of validBits so that 64-bit pictures get their own message and not the general
  // one about the bit count.
  if (bits == 64) Unsupported(bmp_msg::Bits64);
  if (!validBits) Invalid(FormatMessageText(bmp_msg::UnsupportedBitCount, {std::to_string(bits)}));
  // From here on an RLE coding fixes the bit count, so the RLE branch can choose the stored format
  // from the coding alone.
  if ((coding == TBmpCoding::bcRle8 && bits != 8) || (coding == TBmpCoding::bcRle4 && bits != 4) ||
      (coding == TBmpCoding::bcRle24 && bits != 24) ||
      (coding == TBmpCoding::bcBitFields && bits != 16 && bits != 32)) {
    Invalid(bmp_msg::CompressionDoesNotFitBits);
  }
  const bool rle =
      coding == TBmpCoding::bcRle8 || coding == TBmpCoding::bcRle4 || coding == TBmpCoding::bcRle24;
  // The RLE branch turns rows over unconditionally, as WalkRle counts them from the bottom.
  if (rle && topDown) Invalid(bmp_msg::CompressedTopDown);

  // Bit masks: in the header from 52 bytes on, else right after a 40-byte header.
  std::int64_t position = kFileHeaderSize + headerSize;
  TMasks masks{};
  if (coding == TBmpCoding::bcBitFields) {
    const int inHeader = headerSize >= 56 ? 4 : headerSize >= 52 ? 3 : 0;
    for (int m = 0; m < inHeader; ++m) {
      masks[static_cast<std::size_t>(m)] = ReadU32(header, static_cast<std::size_t>(40 + 4 * m));
    }
    // Masks still to be read behind the header. A 40-byte header has 3 there with compression 3
    // and 4 with compression 6; a 52-byte header with compression 6 lacks only alpha. A 56-byte
    // header with compression 3 gives -1, hence the test for more than 0.
    const int following = (alphaMaskFollows ? 4 : 3) - inHeader;
    if (following > 0) {
      if (position + 4 * following > fileSize) Invalid(bmp_msg::MasksCutShort);
      for (int m = inHeader; m < inHeader + following; ++m) {
        masks[static_cast<std::size_t>(m)] = ReadU32(file, static_cast<std::size_t>(position));
        position += 4;
      }
    }
    if (!alphaMaskFollows && headerSize < 56) masks[3] = 0;
    CheckMasks(masks, bits);
  } else if (compression == 0 && headerSize >= 52 && (bits == 16 || bits == 32)) {
    // Uncompressed 16- and 32-bit pixels have a fixed layout; a header that declares other
    // masks contradicts itself.
    const TMasks implied = bits == 16 ? TMasks{0x7C00, 0x03E0, 0x001F, 0x8000}
                                      : TMasks{0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
    const std::uint32_t r = ReadU32(header, 40);
    const std::uint32_t g = ReadU32(header, 44);
    const std::uint32_t b = ReadU32(header, 48);
    const std::uint32_t a = headerSize >= 56 ? ReadU32(header, 52) : 0;
    // Masks left at 0 count as not given. Red, green and blue are judged together, so a header
    // that fills in only some of them is refused; alpha is judged by itself.
    const bool rgbGiven = r != 0 || g != 0 || b != 0;
    if ((rgbGiven && (r != implied[0] || g != implied[1] || b != implied[2])) ||
        (a != 0 && a != implied[3])) {
      Invalid(bmp_msg::MasksContradictLayout);
    }
  }

  // Color table.
  const bool paletted = bits <= 8;
  const std::int64_t entrySize = core ? 3 : 4;
  std::vector<TPaletteEntry> table;
  if (paletted) {
    const std::int64_t fullCount = std::int64_t{1} << bits;
    std::int64_t count = (hasColorsUsed && colorsUsed != 0) ? colorsUsed : fullCount;
    // Headers without a colors-used field end their table where the pixels begin.
    if (!hasColorsUsed && pixelOffset > position && pixelOffset < position + count * entrySize) {
      // Example: a 12-byte header at 4 bits with pixels at offset 50 has its table at 26, so 24
      // bytes of 3-byte entries make 8 colors and not 16.
      count = (pixelOffset - position) / entrySize;
    }
    if (position + count * entrySize > fileSize) Invalid(bmp_msg::ColorTablePastEnd);
    // Entries no index can reach are dropped but still skipped in the file: at 8 bits a declared
    // 300 keeps 256, while position moves on by 1200 bytes.
    const std::int64_t kept = count < fullCount ? count : fullCount;
    // Happens when the gap before the pixels is smaller than one entry.
    if (kept <= 0) Invalid(bmp_msg::ColorTableEmpty);
    table.reserve(static_cast<std::size_t>(kept));
    for (std::int64_t e = 0; e < kept; ++e) {
      const auto at = static_cast<std::size_t>(position + e * entrySize);
      // The file stores blue first. A fourth byte, where entries have one, is not taken over.
      table.push_back(TPaletteEntry{file[at + 2], file[at + 1], file[at], 0});
    }
    position += count * entrySize;
  } else if (hasColorsUsed && pixelOffset == 0) {
    // True-color files may declare a color table too. Its length matters only when no pixel offset
    // is given and the pixels have to be found behind it.
    position += colorsUsed * entrySize;
  }

  // An offset of 0 means that the pixels follow directly. A larger offset than position is
  // accepted, and the gap is ignored.
  const std::int64_t dataStart = pixelOffset != 0 ? pixelOffset : position;
  if (pixelOffset != 0 && pixelOffset < position) Invalid(bmp_msg::PixelsOverlapHeader);
  if (dataStart > fileSize) Invalid(bmp_msg::PixelsPastEnd);
  if (imageSize != 0 && dataStart + imageSize > fileSize) {
    Invalid(bmp_msg::ImageSizeExceedsFile);
  }

  TBmpImage image;
  image.Width = static_cast<int>(width);
  image.Height = static_cast<int>(rows);
  // A picture without pixels loads as an empty bitmap: kept as 0 x 2^31 it would cost a
  // pass over two billion rows in every later load, save or conversion.
  if (width == 0 || rows == 0) {
    // The locals width and rows keep the declared values. Nothing is stored even so: the row loop
    // runs to image.Height, and in the RLE branch a run of any length raises before put is called.
    image.Width = 0;
    image.Height = 0;
  }
  image.ColorTable = std::move(table);
  const auto tableSize = static_cast<std::uint32_t>(image.ColorTable.size());

  if (rle) {
    image.Format = coding == TBmpCoding::bcRle8   ? TPixelFormat::pf8bit
                   : coding == TBmpCoding::bcRle4 ? TPixelFormat::pf4bit
                                                  : TPixelFormat::pf24bit;
    const int outBits = PixelFormatBits(image.Format);
    // With no image size given, the stream may extend to the end of the file, and its own end code
    // stops the walk.
    const std::int64_t end = imageSize != 0 ? dataStart + imageSize : fileSize;
    const auto data = file.subspan(static_cast<std::size_t>(dataStart),
                                   static_cast<std::size_t>(end - dataStart));
    // A first walk checks the whole stream, so a damaged one takes no pixel memory.
    const bool checkIndex = coding != TBmpCoding::bcRle24;
    const std::int64_t used =
        WalkRle(data, width, rows, coding, [&](std::int64_t, std::int64_t, std::uint32_t value) {
          // The table may be shorter than 2^bits. Index 0, which undefined pixels receive, always
          // exists because an empty table was refused above.
          if (checkIndex && value >= tableSize) Invalid(bmp_msg::MissingColor);
        });
    image.RowBytes = RowBytesFor(image.Width, outBits);
    image.Pixels = ZeroedBlock(image.RowBytes * image.Height);
    WalkRle(data, width, rows, coding, [&](std::int64_t x, std::int64_t y, std::uint32_t value) {
      // WalkRle's row 0 is the bottom one: in a picture of 10 rows it lands in stored row 9.
      std::uint8_t* row = image.Pixels.data() + (rows - 1 - y) * image.RowBytes;
      bitmap_pixels::WriteValue(row, static_cast<int>(x), outBits, value);
    });
    image.BytesUsed = dataStart + used;
    return image;
  }

  const std::int64_t fileRowBytes = RowBytesFor(width, bits);
  const std::int64_t pixelBytes = fileRowBytes * rows;
  // Checked before the pixel memory is taken, so a short file with a huge declared size costs
  // nothing.
  if (dataStart + pixelBytes > fileSize) Invalid(bmp_msg::PixelDataCutShort);
  image.BytesUsed = dataStart + pixelBytes;

  // Needed only for bit fields in an unusual layout. Without bit fields the masks are 0, and those
  // rows are copied or, at 2 bits, widened without any channel.
  const TChannel red(masks[0]);
  const TChannel green(masks[1]);
  const TChannel blue(masks[2]);
  const TChannel alpha(masks[3]);
  bool rawCopy = true;
  switch (bits) {
    case 1:
      image.Format = TPixelFormat::pf1bit;
      break;
    case 2:
    case 4:
      image.Format = TPixelFormat::pf4bit;
      // There is no stored 2-bit format, so each index is rewritten into 4 bits.
      rawCopy = bits == 4;
      break;
    case 8:
      image.Format = TPixelFormat::pf8bit;
      break;
    case 16:
      if (coding == TBmpCoding::bcRgb ||
          (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)) {
        image.Format = TPixelFormat::pf15bit;
      } else if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) {
        image.Format = TPixelFormat::pf16bit;
      } else {
        image.Format = TPixelFormat::pf24bit;
        rawCopy = false;
      }
      break;
    case 24:
      image.Format = TPixelFormat::pf24bit;
      break;
    default:
      image.Format = TPixelFormat::pf32bit;
      // With the plain color masks the fourth byte is copied as it stands, whatever the alpha mask
      // says.
      rawCopy = coding == TBmpCoding::bcRgb ||
                (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF);
      break;
  }
  const int outBits = PixelFormatBits(image.Format);
  image.RowBytes = RowBytesFor(image.Width, outBits);
  const auto totalBytes = static_cast<std::size_t>(image.RowBytes * image.Height);
  // A table smaller than 2^bits leaves indices that refer to no color.
  const bool checkIndices = paletted && tableSize < (std::uint32_t{1} << outBits);
  // The file's rows already in the stored layout are copied into a block that is never
  // cleared first; the others are written value by value into a cleared one.
  image.Pixels = rawCopy ? TPixelBuffer(totalBytes) : ZeroedBlock(image.RowBytes * image.Height);

  // Rows are taken in the file's order, so what lies behind is never read again.
  constexpr std::int64_t kDoneStep = std::int64_t{4} << 20;
  // File offset at the last report. Reports come at least kDoneStep apart, so narrow rows do not
  // cause a call each.
  std::int64_t doneReported = 0;
  for (std::int64_t fileRow = 0; fileRow < image.Height; ++fileRow) {
    const std::int64_t y = topDown ? fileRow : rows - 1 - fileRow;
    const std::uint8_t* source = file.data() + dataStart + fileRow * fileRowBytes;
    const std::int64_t done = dataStart + (fileRow + 1) * fileRowBytes;
    if (bytesDone && done - doneReported >= kDoneStep) {
      // Reports the start of the current row and not its end, because this row is still to be
      // read.
      bytesDone(static_cast<std::size_t>(dataStart + fileRow * fileRowBytes));
      doneReported = done;
    }
    if (rawCopy) {
      // Format and width agree on both sides here, so fileRowBytes equals image.RowBytes. The copy
      // includes the row's padding and leaves no byte of the uncleared block unset.
      std::memcpy(image.Pixels.data() + y * image.RowBytes, source,
                  static_cast<std::size_t>(fileRowBytes));
    } else {
      std::uint8_t* target = image.Pixels.data() + y * image.RowBytes;
      for (std::int64_t x = 0; x < width; ++x) {
        const int column = static_cast<int>(x);
        const std::uint32_t pixel = bitmap_pixels::ReadValue(source, column, bits);
        if (bits == 2) {
          bitmap_pixels::WriteValue(target, column, 4, pixel);
          continue;
        }
        // Only 24- and 32-bit output gets here, so a pixel is a whole number of bytes.
        std::uint8_t* out = target + x * (outBits / 8);
        out[0] = blue.Extract(pixel);
        out[1] = green.Extract(pixel);
        out[2] = red.Extract(pixel);
        // Without an alpha mask Extract gives 0.
        if (outBits == 32) out[3] = alpha.Extract(pixel);
      }
    }
    // The stored row is examined, not the file's: 2-bit rows have become 4-bit ones by now, a
    // width HighestIndex accepts. Their table has at most 4 of 16 colors, so they are always
    // checked.
    if (checkIndices && bitmap_pixels::HighestIndex(image.Pixels.data() + y * image.RowBytes, width,
                                                    outBits) >= tableSize) {
      Invalid(bmp_msg::MissingColor);
    }
  }
  return image;
}

}  // namespace tolvo
