// Temporary: the byte and sub-block helpers now live in gif/gif_stream_io.h. This header
// only forwards until the last includes of it are switched; it is then deleted.
#pragma once

#include "gif/gif_stream_io.h"
