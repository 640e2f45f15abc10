// The display side's texts and the one way it raises them. Texts of the codec and the
// platform that it also raises are theirs; the names here refer to them.
#pragma once

#include <string_view>

#include "gif/gif_errors.h"
#include "platform/platform_errors.h"

namespace tolvo {

namespace render_msg {
inline constexpr std::string_view UnsupportedClipboardFormat = gif_msg::UnsupportedClipboardFormat;
inline constexpr std::string_view FailedToStoreOnClipboard = gif_msg::FailedToStoreOnClipboard;
inline constexpr std::string_view OutOfSystemResources = platform_msg::OutOfSystemResources;
inline constexpr std::string_view ClipboardRefusedBitmap = "The clipboard did not take the bitmap";
}  // namespace render_msg

// Raises E (GIFException unless another class is named) with the message.
template <class E = GIFException>
[[noreturn]] void RaiseRenderError(std::string_view message) {
  RaisePlatformError<E>(message);
}

}  // namespace tolvo
