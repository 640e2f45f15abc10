// The text of what a test action raises, for comparing with the system's messages.
#pragma once

#include <exception>
#include <string>

#include "platform/exceptions.h"

namespace tolvo {

// The message of the platform or codec exception fn raises; "" when none.
template <class Fn>
std::string ErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const Exception& error) {
    return error.what();
  }
  return "";
}

// The message of any standard exception action raises; "(nothing raised)" when none.
template <class Action>
std::string MessageOf(Action&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing raised)";
}

}  // namespace tolvo
