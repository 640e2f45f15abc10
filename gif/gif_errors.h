// The codec's error and warning texts, and the one function that raises them.
#pragma once

#include <functional>
#include <string_view>

namespace gif_msg {
inline constexpr std::string_view InvalidPixelCoordinates = "Invalid pixel coordinates";
inline constexpr std::string_view UnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr std::string_view InvalidImageDimensions = "Invalid image dimensions";
inline constexpr std::string_view ImageHasNoDIB = "Image has no DIB";
inline constexpr std::string_view FailedToAllocateDIB = "Failed to allocate memory for GIF DIB";
inline constexpr std::string_view InvalidStreamOperation = "Invalid stream operation";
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
inline constexpr std::string_view InvalidImageTrailer = "Invalid Image trailer";
inline constexpr std::string_view UnknownGIFBlockType = "Unknown GIF block type";
inline constexpr std::string_view ObjectTypeNotSupported = "Object type not supported for operation";
inline constexpr std::string_view NoColorTable = "No global or local color table defined";
inline constexpr std::string_view ImageWidthTooSmall = "Image width too small for contained frames";
inline constexpr std::string_view ImageHeightTooSmall = "Image height too small for contained frames";
inline constexpr std::string_view ImageExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr std::string_view FailedToStoreOnClipboard = "Failed to store GIF on clipboard";
inline constexpr std::string_view UnsupportedClipboardFormat = "Unsupported clipboard format";
inline constexpr std::string_view PrematureEndOfData = "Premature end of data";
inline constexpr std::string_view UnsupportedGIFVersion = "Unsupported GIF version";
inline constexpr std::string_view InvalidGIFSignature = "Invalid GIF signature";
// The description of the file and clipboard formats.
inline constexpr std::string_view GIFImageDescription = "GIF Image";
}  // namespace gif_msg

// Receives the text of a warning (severity 1) on its way to the image's OnCodecWarning.
using TGIFWarningSink = std::function<void(std::string_view message)>;

// Raises GIFException with the message.
[[noreturn]] void RaiseGifError(std::string_view message);
