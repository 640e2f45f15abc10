/*
 * Turns a message into a raised GIFException through RaisePlatformError.
 */
#include "gif/gif_errors.h"

namespace tolvo {

void RaiseGifError(std::string_view message) { RaisePlatformError<GIFException>(message); }

}  // namespace tolvo
