// The platform layer's error texts and the one way it raises them. A text with %s or %d
// takes its values through FormatMessageText, in order; the raise functions take the
// exception class as their template argument.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/exceptions.h"

namespace tolvo {

namespace platform_msg {
// Graphics and bitmaps.
inline constexpr std::string_view OutOfSystemResources = "Out of system resources";
// A bitmap asked to hold more pixels than it may: width, height and the limit.
inline constexpr std::string_view BitmapTooLarge =
    "The picture is too large: %s x %s pixels, more than the limit of %s pixels";
inline constexpr std::string_view ScanLineOutOfRange = "Scan line index out of range";
inline constexpr std::string_view InvalidPixelFormat = "Invalid pixel format";
inline constexpr std::string_view CannotAssign = "Cannot assign a %s to a %s";
inline constexpr std::string_view NilClassName = "nil";
inline constexpr std::string_view AbstractClass =
    "Cannot create an object of the abstract class %s";
inline constexpr std::string_view UnknownPictureExtension = "Unknown picture file extension (.%s)";
inline constexpr std::string_view UnknownPictureClass = "Unknown picture class \"%s\"";
inline constexpr std::string_view ClassNameCannotBeStored = "Class name cannot be stored: %s";
inline constexpr std::string_view PictureIsEmpty = "The picture is empty";
inline constexpr std::string_view MetafileCannotBeRead = "Metafiles cannot be read from a stream";
inline constexpr std::string_view MetafileCannotBeWritten =
    "Metafiles cannot be written to a stream";
inline constexpr std::string_view IconNotValid = "Icon image is not valid";
inline constexpr std::string_view IconSizeFixed = "Cannot change the size of an icon";
inline constexpr std::string_view IconEmptyCannotBeSaved = "Cannot save an empty icon";

// Streams and files.
// A pipe opened for reading that no program writes into; the argument is the time waited.
inline constexpr std::string_view NobodyWritesToPipe =
    "nothing writes to this pipe (waited %s seconds)";
inline constexpr std::string_view StreamSizeFixed = "Stream size cannot be changed";
inline constexpr std::string_view StreamReadError = "Stream read error";
inline constexpr std::string_view StreamWriteError = "Stream write error";
inline constexpr std::string_view InvalidStreamPosition = "Invalid stream position";
inline constexpr std::string_view InvalidStreamSize = "Invalid stream size";
inline constexpr std::string_view InvalidStreamOperation = "Invalid stream operation";
inline constexpr std::string_view CannotOpenFile = "Cannot open file \"%s\". %s";
inline constexpr std::string_view CannotCreateFile = "Cannot create file \"%s\". %s";
// A save whose write, fsync or close failed.
inline constexpr std::string_view CannotWriteFile = "Cannot write file \"%s\". %s";
// The reason given for an empty file name.
inline constexpr std::string_view NoSuchFile = "No such file or directory";

// BMP files and device-independent pixel blocks: "Bitmap image is not valid: " or
// "Unsupported bitmap format: " followed by one of the reasons below.
inline constexpr std::string_view BitmapNotValid = "Bitmap image is not valid: %s";
inline constexpr std::string_view BitmapUnsupported = "Unsupported bitmap format: %s";
inline constexpr std::string_view BitmapTooLargeToSave = "Bitmap image is too large to save";
namespace bmp {
inline constexpr std::string_view EmptyChannelMask = "a color channel has an empty bit mask";
inline constexpr std::string_view MaskNotContiguous = "a bit mask is not contiguous";
inline constexpr std::string_view MaskOutsidePixel = "a bit mask lies outside the pixel";
inline constexpr std::string_view MasksOverlap = "bit masks overlap";
inline constexpr std::string_view CompressedDataEndsEarly = "the compressed pixel data ends early";
inline constexpr std::string_view RunPastRowEnd = "a run passes the end of a row";
inline constexpr std::string_view DeltaOutsideImage = "a delta code moves outside the image";
inline constexpr std::string_view LiteralRunPastRowEnd = "a literal run passes the end of a row";
inline constexpr std::string_view FileTooShort = "the file is too short";
inline constexpr std::string_view NoBmSignature = "the file does not start with \"BM\"";
inline constexpr std::string_view FileShorterThanHeader =
    "the file is shorter than its header says";
inline constexpr std::string_view UnknownHeaderSize = "unknown header size %d";
inline constexpr std::string_view HeaderCutShort = "the header is cut short";
inline constexpr std::string_view PlaneCountNotOne = "the plane count is not 1";
inline constexpr std::string_view NegativeWidth = "the width is negative";
inline constexpr std::string_view PictureTooLarge = "the picture is too large (%d x %d)";
inline constexpr std::string_view AbsurdDensity = "the pixel density is absurd";
inline constexpr std::string_view UnknownCompression = "unknown compression %d";
inline constexpr std::string_view UnsupportedBitCount = "unsupported bit count %d";
inline constexpr std::string_view CompressionDoesNotFitBits =
    "the compression does not fit the bit count";
inline constexpr std::string_view CompressedTopDown =
    "a compressed picture cannot be stored top-down";
inline constexpr std::string_view MasksCutShort = "the bit masks are cut short";
inline constexpr std::string_view MasksContradictLayout =
    "the bit masks contradict the uncompressed pixel layout";
inline constexpr std::string_view ColorTablePastEnd = "the color table runs past the end";
inline constexpr std::string_view ColorTableEmpty = "the color table is empty";
inline constexpr std::string_view PixelsOverlapHeader = "the pixel data overlaps the header";
inline constexpr std::string_view PixelsPastEnd = "the pixel data lies past the end of the file";
inline constexpr std::string_view ImageSizeExceedsFile = "the image size field exceeds the file";
inline constexpr std::string_view MissingColor = "a pixel refers to a missing color";
inline constexpr std::string_view PixelDataCutShort = "the pixel data is cut short";
inline constexpr std::string_view PixelBlockDoesNotFit =
    "the pixel block does not fit the picture's size";
// Unsupported codings.
inline constexpr std::string_view Huffman1D = "Huffman 1D compression";
inline constexpr std::string_view EmbeddedJpeg = "embedded JPEG data";
inline constexpr std::string_view EmbeddedPng = "embedded PNG data";
inline constexpr std::string_view Bits64 = "64 bits per pixel";
}  // namespace bmp
}  // namespace platform_msg

// The pattern with each %s or %d replaced by the next value, in order; a placeholder
// without a value, and every other character, stays as it is. Values are not scanned for
// placeholders.
[[nodiscard]] std::string FormatMessageText(std::string_view pattern,
                                            std::span<const std::string_view> values);
[[nodiscard]] inline std::string FormatMessageText(std::string_view pattern,
                                                   std::initializer_list<std::string_view> values) {
  return FormatMessageText(pattern,
                           std::span<const std::string_view>(values.begin(), values.size()));
}

template <class E>
[[noreturn]] void RaisePlatformError(std::string_view message) {
  static_assert(std::is_base_of_v<Exception, E>);
  throw E(std::string(message));
}

template <class E>
[[noreturn]] void RaisePlatformError(std::string_view pattern,
                                     std::initializer_list<std::string_view> values) {
  static_assert(std::is_base_of_v<Exception, E>);
  throw E(FormatMessageText(pattern, values));
}

// A non-zero result of a graphics call passes; zero raises EOutOfResources with the
// system's text for errno, else "Out of system resources".
std::intptr_t CheckGdiResult(std::intptr_t result);

}  // namespace tolvo
