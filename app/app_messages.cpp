/*
 * Fills the "%s" places of message templates and raises the result as an exception, whose type
 * RaiseAppError picks from the error's Class after formatting.
 */
#include "app/app_messages.h"

#include "platform/exceptions.h"

namespace tolvo {

std::string FormatAppText(std::string_view text,
                          std::initializer_list<std::string_view> arguments) {
  constexpr std::string_view kPlaceholder = "%s";
  std::string formatted;
  const std::string_view* next = arguments.begin();
  // Each pass consumes text through one placeholder: "%s: %s" with "a" and "b" leaves ": %s" after
  // the first pass and ends as "a: b".
  while (true) {
    const std::size_t at = text.find(kPlaceholder);
    if (at == std::string_view::npos || next == arguments.end()) break;
    formatted.append(text.substr(0, at));
    formatted.append(*next++);
    text.remove_prefix(at + kPlaceholder.size());
  }
  formatted.append(text);
  return formatted;
}

void RaiseAppError(const TAppError& error, std::initializer_list<std::string_view> arguments) {
  std::string text = FormatAppText(error.Text, arguments);
  switch (error.Class) {
    case TAppError::TClass::ecInvalidGraphicOperation:
      throw EInvalidGraphicOperation(text);
    case TAppError::TClass::ecException:
      break;
  }
  throw Exception(text);
}

}  // namespace tolvo
