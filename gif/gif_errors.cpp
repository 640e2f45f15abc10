#include "gif/gif_errors.h"

#include <string>

#include "platform/exceptions.h"

void RaiseGifError(std::string_view message) { throw GIFException(std::string(message)); }
