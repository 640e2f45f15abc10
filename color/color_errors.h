// The color layer's error texts and the one function that raises them. The codec's errors
// are GIFException; memory and row access raise the platform's classes with these texts.
#pragma once

#include <string_view>

#include "platform/exceptions.h"
#include "platform/platform_errors.h"

namespace tolvo {

namespace color_msg {
inline constexpr std::string_view InvalidPixelCoordinates = "Invalid pixel coordinates";
inline constexpr std::string_view UnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr std::string_view InvalidImageDimensions = "Invalid image dimensions";
inline constexpr std::string_view ImageHasNoDIB = "Image has no DIB";
inline constexpr std::string_view FailedToAllocateDIB = "Failed to allocate memory for GIF DIB";
inline constexpr std::string_view OutOfMemory = "Out of memory";
}  // namespace color_msg

// Raises E (GIFException unless named) with the message.
template <class E = GIFException>
[[noreturn]] void RaiseColorError(std::string_view message) {
  RaisePlatformError<E>(message);
}

}  // namespace tolvo
