// The codec's error and warning texts, and the one function that raises them. Texts the
// color layer or the platform also raise are theirs; the names here refer to them.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "color/color_errors.h"
#include "platform/platform_errors.h"

namespace tolvo {

namespace gif_msg {
inline constexpr std::string_view InvalidPixelCoordinates = color_msg::InvalidPixelCoordinates;
inline constexpr std::string_view UnsupportedPixelFormat = color_msg::UnsupportedPixelFormat;
inline constexpr std::string_view InvalidImageDimensions = color_msg::InvalidImageDimensions;
inline constexpr std::string_view ImageHasNoDIB = color_msg::ImageHasNoDIB;
inline constexpr std::string_view FailedToAllocateDIB = color_msg::FailedToAllocateDIB;
inline constexpr std::string_view OutOfMemory = color_msg::OutOfMemory;
inline constexpr std::string_view InvalidStreamOperation = platform_msg::InvalidStreamOperation;
inline constexpr std::string_view ListIndexOutOfBounds = "List index out of bounds (%d)";
inline constexpr std::string_view ColorNotInColorTable = "Color not in color table";
inline constexpr std::string_view ColorTableEmpty = "Color table is empty";
inline constexpr std::string_view ColorTableOverflow = "Color table overflow";
inline constexpr std::string_view InvalidColorIndex = "Invalid color index";
inline constexpr std::string_view ImageIsEmpty = "Image is empty";
inline constexpr std::string_view InvalidReductionMethod = "Invalid reduction method";
inline constexpr std::string_view UnknownExtensionType = "Unknown extension type";
inline constexpr std::string_view ExtensionInstanceMismatch =
    "Internal error: Extension Instance does not match Extension Label";
inline constexpr std::string_view UnsupportedApplicationBlockSize =
    "Unsupported Application Extension block size";
inline constexpr std::string_view InvalidGIFData = "Invalid GIF data";
inline constexpr std::string_view InvalidExtensionIntroducer = "Invalid extension introducer";
inline constexpr std::string_view CircularDecoderEntry = "Circular decoder table entry";
inline constexpr std::string_view DecoderBitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr std::string_view DecoderCodeBeyondTable = "Decoder code beyond the string table";
inline constexpr std::string_view InvalidImageTrailer = "Invalid Image trailer";
inline constexpr std::string_view UnknownGIFBlockType = "Unknown GIF block type";
inline constexpr std::string_view ObjectTypeNotSupported =
    "Object type not supported for operation";
inline constexpr std::string_view NoColorTable = "No global or local color table defined";
inline constexpr std::string_view ImageWidthTooSmall = "Image width too small for contained frames";
inline constexpr std::string_view ImageHeightTooSmall =
    "Image height too small for contained frames";
inline constexpr std::string_view ImageExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr std::string_view FailedToStoreOnClipboard = "Failed to store GIF on clipboard";
inline constexpr std::string_view UnsupportedClipboardFormat = "Unsupported clipboard format";
inline constexpr std::string_view PrematureEndOfData = "Premature end of data";
inline constexpr std::string_view UnsupportedGIFVersion = "Unsupported GIF version";
inline constexpr std::string_view InvalidGIFSignature = "Invalid GIF signature";
inline constexpr std::string_view TooManyColorsToKeep =
    "The frames have more than 256 colors, which keepcolors cannot keep";
// The description of the file and clipboard formats.
inline constexpr std::string_view GIFImageDescription = "GIF Image";
}  // namespace gif_msg

// The severity of every warning the codec reports.
inline constexpr std::uint8_t kWarningSeverity = 1;

// Receives the text of a warning (severity kWarningSeverity) on its way to the image's
// OnCodecWarning.
using TGIFWarningSink = std::function<void(std::string_view message)>;

// Raises GIFException with the message.
[[noreturn]] void RaiseGifError(std::string_view message);
// Raises another class with one of the codec's texts: RaiseGifError<EOutOfMemory>(...).
template <class E>
[[noreturn]] void RaiseGifError(std::string_view message) {
  RaisePlatformError<E>(message);
}
template <class E>
[[noreturn]] void RaiseGifError(std::string_view pattern,
                                std::initializer_list<std::string_view> values) {
  RaisePlatformError<E>(pattern, values);
}

}  // namespace tolvo
