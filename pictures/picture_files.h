// Picture files other than GIF, through the system's PNG and JPEG libraries: what format a
// file holds (told by its first bytes, never by its name), reading PNG, JPEG and BMP files
// into one in-memory picture, writing a picture as PNG, and the ways between such a picture,
// a bitmap and a GIF image's first frame. The codec below knows nothing of these formats.
//
// Every error is an EInvalidGraphic with a clear text (picture_errors.h), or the stream
// errors of opening and reading the file (which name it); the caller names the file in
// front of a message that does not (the programs print "FILE: message").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace tolvo {

class TBitmap;
class TGIFImage;

enum class TPictureFileFormat : std::uint8_t {
  ffUnknown,
  ffBmp,
  ffGif,
  ffPng,
  ffJpeg,
  // Formats recognised only to name them in a refusal.
  ffTiff,
  ffWebp,
  ffHeif,
  ffJpeg2000,
  ffJpegXl,
  ffIcon,
  ffPdf,
  ffQoi
};

// The format whose signature head starts with; ffUnknown when none matches.
[[nodiscard]] TPictureFileFormat DetectPictureFormat(std::span<const std::uint8_t> head);
// The format of the file's first bytes. A file that cannot be opened or read raises the
// stream's EFOpenError / EReadError (a folder: "Is a directory").
[[nodiscard]] TPictureFileFormat PictureFileFormat(const std::string& fileName);
// "BMP", "GIF", "PNG", "JPEG", ...; "unknown" for ffUnknown.
[[nodiscard]] std::string_view PictureFormatName(TPictureFileFormat format);

// A picture in memory: Width x Height pixels of red, green, blue, alpha (8 bits each), the
// top row first. Palette-based files also keep their color table and one index per pixel,
// so that a bitmap made from them keeps the table as a paletted BMP would.
struct TRgbaPicture {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Rgba;
  // Some pixel has an alpha below 255.
  bool HasAlpha = false;
  // Only for files with a color table and no transparency; Indices holds Width x Height
  // entries into Palette.
  std::vector<TPaletteEntry> Palette;
  std::vector<std::uint8_t> Indices;
};

// The most pixels a picture read from a file may have: what a bitmap may hold.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 28;

// Decodes a PNG file held in memory: every bit depth and color type, interlaced or not,
// with tRNS transparency as alpha. 16-bit channels keep their high byte. Damaged or
// truncated data raises "Damaged PNG file: <reason>"; more than kMaxPicturePixels pixels
// raise "The picture is too large (W x H)".
[[nodiscard]] TRgbaPicture DecodePng(std::span<const std::uint8_t> bytes);
// Decodes a baseline or progressive JPEG held in memory (grey, YCbCr, RGB, CMYK) to RGB.
// Data that ends early or is corrupt raises "Damaged JPEG file: <reason>". The orientation
// a camera recorded in the metadata is applied, so the picture stands as it is meant to.
[[nodiscard]] TRgbaPicture DecodeJpeg(std::span<const std::uint8_t> bytes);
// Encodes a picture as an 8-bit PNG: RGBA when it has alpha, else RGB.
[[nodiscard]] std::vector<std::uint8_t> EncodePng(const TRgbaPicture& picture);

// The width and height a BMP, PNG or JPEG file declares, read from its header alone; other
// content raises as ReadPictureFile does, a damaged header as decoding it would.
struct TPictureSize {
  int Width = 0;
  int Height = 0;
};
[[nodiscard]] TPictureSize ReadPictureSize(const std::string& fileName, std::string_view gifText);
// The size in the header of a JPEG held in memory, as its orientation turns it.
[[nodiscard]] TPictureSize DecodeJpegSize(std::span<const std::uint8_t> bytes);

// Reads a BMP, PNG or JPEG file, told by its content. Any other content raises
// "This is a <format> file; only BMP, GIF, PNG and JPEG files can be read" or, for GIF,
// what the caller wants instead (gifText); unknown content raises UnknownContent.
[[nodiscard]] TRgbaPicture ReadPictureFile(const std::string& fileName, std::string_view gifText);
// Raises "This is a <format> file; only BMP, GIF, PNG and JPEG files can be read".
[[noreturn]] void RaiseFormatNotRead(TPictureFileFormat format);
// Writes the picture as a PNG file through a temporary file renamed over fileName when
// complete (platform/atomic_file.h): a failed write leaves fileName as it was.
void WritePngFile(const std::string& fileName, const TRgbaPicture& picture);

// A color that no pixel with an alpha of 128 or more has, to stand for the transparent
// ones; clNone when the picture uses every one of the 2^24 colors.
[[nodiscard]] TColor UnusedColor(const TRgbaPicture& picture);
// The bitmap takes the picture: an 8-bit bitmap with the picture's color table when it has
// one, or with its colors in order of appearance when there are 256 or fewer (so that a
// GIF made of it keeps every color), else 24 bits per pixel. Pixels whose alpha is below
// 128 take keyColor (when it is not clNone), which the caller then makes the bitmap's
// transparent color.
void PictureToBitmap(const TRgbaPicture& picture, TBitmap& bitmap, TColor keyColor);
// The bitmap's pixels, opaque; where transparentColor (unless clNone) is, alpha 0.
[[nodiscard]] TRgbaPicture BitmapToPicture(const TBitmap& bitmap, TColor transparentColor);
// The image's first frame on its logical screen: the frame's colors where it has opaque
// pixels, alpha 0 where it is transparent and around it. An image without frames raises
// "The GIF file holds no frames".
[[nodiscard]] TRgbaPicture FirstFramePicture(const TGIFImage& image);

}  // namespace tolvo
