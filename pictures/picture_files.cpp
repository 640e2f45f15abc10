/*
 * Tells a picture file's format from its leading bytes, then hands the whole content to the
 * matching decoder, ending in a TRgbaPicture, a size or a raised error. That RGBA picture is the
 * hub: BitmapToPicture and FirstFramePicture build one, while WritePngFile, UnusedColor and
 * PictureToBitmap take one. For a picture with transparency, UnusedColor comes first to find a key
 * color, and PictureToBitmap then paints the clear pixels with it. Both split pixels at alpha 128,
 * so that threshold has to change in both together.
 */
#include "pictures/picture_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "gif/gif_image.h"
#include "pictures/picture_errors.h"
#include "platform/atomic_file.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/file_bytes.h"
#include "platform/platform_errors.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

// Compares raw bytes, so zero bytes inside a signature count. A head shorter than offset plus
// signature is no match: WEBP at offset 8 needs 12 bytes.
bool StartsWith(std::span<const std::uint8_t> head, std::string_view signature,
                std::size_t offset = 0) {
  if (head.size() < offset + signature.size()) return false;
  return std::memcmp(head.data() + offset, signature.data(), signature.size()) == 0;
}

struct TFormatName {
  TPictureFileFormat Format;
  std::string_view Name;
};

// Searched by Format, so the order of the rows is free. A new format needs its own row and a
// larger array size, or its name falls back to "unknown".
constexpr std::array<TFormatName, 13> kFormatNames{{
    {TPictureFileFormat::ffUnknown, "unknown"},
    {TPictureFileFormat::ffBmp, "BMP"},
    {TPictureFileFormat::ffGif, "GIF"},
    {TPictureFileFormat::ffPng, "PNG"},
    {TPictureFileFormat::ffJpeg, "JPEG"},
    {TPictureFileFormat::ffTiff, "TIFF"},
    {TPictureFileFormat::ffWebp, "WebP"},
    {TPictureFileFormat::ffHeif, "HEIF/AVIF"},
    {TPictureFileFormat::ffJpeg2000, "JPEG 2000"},
    {TPictureFileFormat::ffJpegXl, "JPEG XL"},
    {TPictureFileFormat::ffIcon, "icon"},
    {TPictureFileFormat::ffPdf, "PDF"},
    {TPictureFileFormat::ffQoi, "QOI"},
}};

std::uint8_t* PixelAt(TRgbaPicture& picture, std::size_t index) { return &picture.Rgba[index * 4]; }

}  // namespace

TPictureFileFormat DetectPictureFormat(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes of a signature. A plain literal would end at its first
  // zero, so the icon and JPEG 2000 signatures would be empty and match every head.
  if (StartsWith(head, "\x89PNG\r\n\x1A\n"sv)) return TPictureFileFormat::ffPng;
  if (StartsWith(head, "\xFF\xD8\xFF"sv)) return TPictureFileFormat::ffJpeg;
  if (StartsWith(head, "GIF"sv)) return TPictureFileFormat::ffGif;
  if (StartsWith(head, "BM"sv)) return TPictureFileFormat::ffBmp;
  if (StartsWith(head, "II*\0"sv) || StartsWith(head, "MM\0*"sv))
    return TPictureFileFormat::ffTiff;
  if (StartsWith(head, "RIFF"sv) && StartsWith(head, "WEBP"sv, 8))
    return TPictureFileFormat::ffWebp;
  // Has to come before the icon test: the four bytes ahead of ftyp are a box length, and a length
  // of 256 is 00 00 01 00, the same bytes as the icon signature.
  if (StartsWith(head, "ftyp"sv, 4)) return TPictureFileFormat::ffHeif;
  if (StartsWith(head, "\0\0\0\x0CjP  "sv)) return TPictureFileFormat::ffJpeg2000;
  if (StartsWith(head, "\xFF\x0A"sv) || StartsWith(head, "\0\0\0\x0CJXL "sv))
    return TPictureFileFormat::ffJpegXl;
  if (StartsWith(head, "\0\0\1\0"sv)) return TPictureFileFormat::ffIcon;
  if (StartsWith(head, "%PDF"sv)) return TPictureFileFormat::ffPdf;
  if (StartsWith(head, "qoif"sv)) return TPictureFileFormat::ffQoi;
  return TPictureFileFormat::ffUnknown;
}

TPictureFileFormat PictureFileFormat(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  std::array<std::uint8_t, 16> head{};
  const std::int64_t read = file.Read(head.data(), static_cast<std::int64_t>(head.size()));
  // Only the bytes actually read are passed on. With the zero padding of head included, a
  // three-byte file "II*" would pass for a TIFF. An empty file gives ffUnknown.
  return DetectPictureFormat(
      std::span(head.data(), static_cast<std::size_t>(std::max<std::int64_t>(read, 0))));
}

std::string_view PictureFormatName(TPictureFileFormat format) {
  for (const TFormatName& entry : kFormatNames)
    if (entry.Format == format) return entry.Name;
  return "unknown";
}

TPictureSize ReadPictureSize(const std::string& fileName, std::string_view gifText) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  const TFileBytes contents(file);
  // This is only a view, so contents has to outlive every use of it, decoding included.
  const std::span<const std::uint8_t> bytes = contents.Bytes();
  if (bytes.empty()) RaisePlatformError<EInvalidGraphic>(picture_msg::FileIsEmpty);
  const TPictureFileFormat format =
      DetectPictureFormat(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
  switch (format) {
    case TPictureFileFormat::ffPng: {
      // The signature, then the IHDR chunk: length, type, width and height big-endian.
      if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        // libpng names what is wrong.
        const TRgbaPicture picture = DecodePng(bytes);
        return {picture.Width, picture.Height};
      }
      // Each byte is widened to unsigned 32 bits before its shift, since 0x80 or more moved up 24
      // places does not fit an int. For example, 00 00 01 2C gives 256 + 44 = 300.
      const auto bigEndian = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
               std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
      };
      const std::uint32_t width = bigEndian(16);
      const std::uint32_t height = bigEndian(20);
      // The upper limit of 2^31 - 1 keeps the casts to int below lossless.
      if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        RaisePlatformError<EInvalidGraphic>(picture_msg::DamagedPng, {"invalid image size"});
      return {static_cast<int>(width), static_cast<int>(height)};
    }
    case TPictureFileFormat::ffJpeg:
      return DecodeJpegSize(bytes);
    // The size comes from loading the whole bitmap out of a copy of the bytes, so the loader's own
    // errors can surface here.
    case TPictureFileFormat::ffBmp: {
      TBitmap bitmap;
      TMemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      bitmap.LoadFromStream(stream);
      return {bitmap.Width(), bitmap.Height()};
    }
    case TPictureFileFormat::ffGif:
      RaisePlatformError<EInvalidGraphic>(picture_msg::FormatNotWanted,
                                          {PictureFormatName(format), gifText});
    case TPictureFileFormat::ffUnknown:
      RaisePlatformError<EInvalidGraphic>(picture_msg::UnknownContent);
    // Formats recognised only for a refusal land here. RaiseFormatNotRead never returns, so no
    // return value is needed after it.
    default:
      RaiseFormatNotRead(format);
  }
}

TRgbaPicture ReadPictureFile(const std::string& fileName, std::string_view gifText) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  const TFileBytes contents(file);
  const std::span<const std::uint8_t> bytes = contents.Bytes();
  if (bytes.empty()) RaisePlatformError<EInvalidGraphic>(picture_msg::FileIsEmpty);
  const TPictureFileFormat format =
      DetectPictureFormat(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
  switch (format) {
    case TPictureFileFormat::ffPng:
      return DecodePng(bytes);
    case TPictureFileFormat::ffJpeg:
      return DecodeJpeg(bytes);
    case TPictureFileFormat::ffBmp: {
      TBitmap bitmap;
      TMemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      bitmap.LoadFromStream(stream);
      return BitmapToPicture(bitmap, clNone);
    }
    case TPictureFileFormat::ffGif:
      RaisePlatformError<EInvalidGraphic>(picture_msg::FormatNotWanted,
                                          {PictureFormatName(format), gifText});
    case TPictureFileFormat::ffUnknown:
      RaisePlatformError<EInvalidGraphic>(picture_msg::UnknownContent);
    default:
      RaiseFormatNotRead(format);
  }
}

void RaiseFormatNotRead(TPictureFileFormat format) {
  RaisePlatformError<EInvalidGraphic>(picture_msg::FormatNotRead, {PictureFormatName(format)});
}

void WritePngFile(const std::string& fileName, const TRgbaPicture& picture) {
  // Encoding comes first, so if it throws, the saving has not begun.
  const std::vector<std::uint8_t> bytes = EncodePng(picture);
  SaveFileAtomically(fileName, [&](TStream& stream) {
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  });
}

TColor UnusedColor(const TRgbaPicture& picture) {
  std::vector<bool> used(std::size_t{1} << 24);
  const std::size_t count = picture.Rgba.size() / 4;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &picture.Rgba[i * 4];
    // PictureToBitmap repaints pixels this clear with the key color, so their own color need not
    // rule out a candidate.
    if (p[3] < 128) continue;
    // Red takes the low byte, as in TColor: red 1, green 2, blue 3 sets flag 0x030201.
    used[std::size_t{p[0]} | std::size_t{p[1]} << 8 | std::size_t{p[2]} << 16] = true;
  }
  // Starting from a color pictures rarely hold keeps the usual result stable.
  constexpr std::size_t kFirstTry = 0xFF00FF;
  for (std::size_t k = 0; k < used.size(); ++k) {
    // The mask wraps the search past 0xFFFFFF to 0, so each color is tried once. When 0xFF00FF is
    // taken, 0xFF0100 is next.
    const std::size_t color = (kFirstTry + k) & 0xFFFFFF;
    if (!used[color]) return static_cast<TColor>(color);
  }
  return clNone;
}

void PictureToBitmap(const TRgbaPicture& picture, TBitmap& bitmap, TColor keyColor) {
  const int width = picture.Width;
  const int height = picture.Height;
  if (!picture.Palette.empty()) {
    // DIB rows are padded to a multiple of 4 bytes: a width of 5 gives (5 + 3) / 4 * 4 = 8.
    // Indices has no padding, hence the copy row by row.
    const int rowBytes = (width + 3) / 4 * 4;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowBytes) * height);
    for (int y = 0; y < height; ++y)
      std::memcpy(&rows[static_cast<std::size_t>(y) * rowBytes],
                  &picture.Indices[static_cast<std::size_t>(y) * width],
                  static_cast<std::size_t>(width));
    // The negative height marks the rows as top-down, the picture's own order; a positive one
    // would turn it upside down.
    bitmap.LoadFromDIB(width, -height, TPixelFormat::pf8bit, picture.Palette, std::move(rows));
    return;
  }
  // Up to 256 colors: an 8-bit bitmap of exactly those.
  std::vector<TPaletteEntry> table;
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  std::vector<std::uint8_t> indices(count);
  // Gives each new color the next table position and stops at a 257th, which an 8-bit index cannot
  // express. The indices are then incomplete and go unused.
  for (std::size_t i = 0; i < count && table.size() <= 256; ++i) {
    const std::uint8_t* p = &picture.Rgba[i * 4];
    TColor color = RGBColor(p[0], p[1], p[2]);
    // Clear pixels become the key color before the colors are counted, so together they take one
    // entry however many colors they held.
    if (p[3] < 128 && keyColor != clNone) color = keyColor & 0xFFFFFF;
    // For a known color emplace returns the existing entry, so at->second is its first position.
    // At 256 entries the cast wraps to 0, but the loop is left before that value is used.
    const auto [at, added] = index.emplace(color, static_cast<std::uint8_t>(table.size()));
    if (added) {
      if (table.size() == 256) {
        // The blank 257th entry only makes the size test after the loop fail, which leads to the
        // 24-bit bitmap.
        table.push_back({});
        break;
      }
      table.push_back({GetRValue(color), GetGValue(color), GetBValue(color), 0});
    }
    indices[i] = at->second;
  }
  if (table.size() <= 256) {
    const int indexRowBytes = (width + 3) / 4 * 4;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(indexRowBytes) * height);
    for (int y = 0; y < height; ++y)
      std::memcpy(&rows[static_cast<std::size_t>(y) * indexRowBytes],
                  &indices[static_cast<std::size_t>(y) * width], static_cast<std::size_t>(width));
    bitmap.LoadFromDIB(width, -height, TPixelFormat::pf8bit, std::move(table), std::move(rows));
    return;
  }
  const int rowBytes = (width * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowBytes) * height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = &picture.Rgba[static_cast<std::size_t>(y) * width * 4];
    std::uint8_t* target = &rows[static_cast<std::size_t>(y) * rowBytes];
    for (int x = 0; x < width; ++x, source += 4, target += 3) {
      if (source[3] < 128 && keyColor != clNone) {
        target[0] = GetBValue(keyColor);
        target[1] = GetGValue(keyColor);
        target[2] = GetRValue(keyColor);
      } else {
        // A 24-bit DIB stores blue, green, red, the reverse of Rgba. Alpha is dropped without
        // blending.
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
      }
    }
  }
  bitmap.LoadFromDIB(width, -height, TPixelFormat::pf24bit, {}, std::move(rows));
}

TRgbaPicture BitmapToPicture(const TBitmap& source, TColor transparentColor) {
  // The canvas reads any pixel format as a color; a 24-bit copy gives the rows directly.
  TBitmap bitmap;
  bitmap.Assign(&source);
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  TRgbaPicture picture;
  picture.Width = bitmap.Width();
  picture.Height = bitmap.Height();
  picture.Rgba.resize(static_cast<std::size_t>(picture.Width) * picture.Height * 4);
  for (int y = 0; y < picture.Height; ++y) {
    const std::uint8_t* row = std::as_const(bitmap).ScanLine(y);
    for (int x = 0; x < picture.Width; ++x) {
      std::uint8_t* p = PixelAt(picture, static_cast<std::size_t>(y) * picture.Width + x);
      p[0] = row[x * 3 + 2];
      p[1] = row[x * 3 + 1];
      p[2] = row[x * 3];
      // Transparency goes by color alone: pixels of that color turn clear wherever they stand, and
      // their color bytes stay.
      const bool clear = transparentColor != clNone && p[0] == GetRValue(transparentColor) &&
                         p[1] == GetGValue(transparentColor) &&
                         p[2] == GetBValue(transparentColor);
      p[3] = clear ? 0 : 0xFF;
      if (clear) picture.HasAlpha = true;
    }
  }
  return picture;
}

TRgbaPicture FirstFramePicture(const TGIFImage& image) {
  if (image.Images().Count() == 0)
    RaisePlatformError<EInvalidGraphic>(picture_msg::GifHasNoFrames);
  const TGIFSubImage& frame = image.Images().Frames(0);
  TRgbaPicture picture;
  picture.Width = image.Width();
  picture.Height = image.Height();
  // Starts as transparent black, so whatever the frame does not cover or skips below stays clear.
  picture.Rgba.assign(static_cast<std::size_t>(picture.Width) * picture.Height * 4, 0);
  const std::span<const std::uint8_t> table = frame.EffectiveColorMap().Entries();
  const int entries = static_cast<int>(table.size() / 3);
  // Pixel indices run from 0 to 255, so -1 matches none of them and no pixel is skipped as
  // transparent.
  const int transparent = frame.HasTransparency() && frame.ControlExtension() != nullptr
                              ? frame.ControlExtension()->TransparentIndex()
                              : -1;
  const std::uint8_t* pixels = frame.PixelData();
  const std::int64_t available = frame.PixelDataSize();
  for (int y = 0; y < frame.Height(); ++y) {
    const int screenY = frame.Top() + y;
    if (screenY >= picture.Height) break;
    for (int x = 0; x < frame.Width(); ++x) {
      const int screenX = frame.Left() + x;
      const std::int64_t k = std::int64_t{y} * frame.Width() + x;
      // Pixels beyond the right edge are clipped, and missing or short pixel data leaves the rest
      // clear instead of raising an error.
      if (screenX >= picture.Width || pixels == nullptr || k >= available) continue;
      const int index = pixels[k];
      if (index == transparent) continue;
      // An index past the table shows its first entry, as the renderer shows it.
      const int entry = index < entries ? index : 0;
      std::uint8_t* p =
          PixelAt(picture, static_cast<std::size_t>(screenY) * picture.Width + screenX);
      // With an empty color table the zeros stay and only alpha is set, which gives opaque black.
      if (entries > 0) std::memcpy(p, &table[static_cast<std::size_t>(entry) * 3], 3);
      p[3] = 0xFF;
    }
  }
  // Visits the alpha bytes at 3, 7, 11 and so on, stopping at the first below 255. A 20 x 10 frame
  // on a 100 x 100 screen leaves clear pixels around it, so HasAlpha becomes true.
  for (std::size_t i = 3; i < picture.Rgba.size() && !picture.HasAlpha; i += 4)
    picture.HasAlpha = picture.Rgba[i] != 0xFF;
  return picture;
}

}  // namespace tolvo
