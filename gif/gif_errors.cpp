#include "gif/gif_errors.h"

void RaiseGifError(std::string_view message) { RaisePlatformError<GIFException>(message); }
