// The one adapter between the codec's bitmaps and Qt's images: every picture the window
// shows passes through BitmapToQImage.
#pragma once

#include <QImage>
#include <memory>

#include "platform/bitmap.h"

namespace tolvo {

// An opaque RGB32 image of the bitmap's size with its colors; a null QImage for an empty
// bitmap.
QImage BitmapToQImage(const TBitmap& bitmap);

// A 24-bit bitmap of the image's size. Translucent pixels are flattened onto white.
std::unique_ptr<TBitmap> QImageToBitmap(const QImage& image);

}  // namespace tolvo
