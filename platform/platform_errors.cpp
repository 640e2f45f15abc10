/*
 * Fills message patterns in one left-to-right pass and turns a zero graphics result into an
 * exception.
 */
#include "platform/platform_errors.h"

#include <cerrno>
#include <cstring>

namespace tolvo {

std::string FormatMessageText(std::string_view pattern, std::span<const std::string_view> values) {
  std::string text;
  text.reserve(pattern.size());
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The length test comes first, so a pattern ending in '%' is not read past its end.
    const bool placeholder = pattern[i] == '%' && i + 1 < pattern.size() &&
                             (pattern[i + 1] == 's' || pattern[i + 1] == 'd');
    if (placeholder && value != values.end()) {
      text += *value++;
      // Steps onto the letter; the loop's own increment then passes it.
      ++i;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

std::intptr_t CheckGdiResult(std::intptr_t result) {
  if (result != 0) return result;
  const int error = errno;
  if (error != 0) RaisePlatformError<EOutOfResources>(std::strerror(error));
  RaisePlatformError<EOutOfResources>(platform_msg::OutOfSystemResources);
}

}  // namespace tolvo
