// The GIF codec's start-up and shutdown: TGIFImage becomes a graphic class of the picture
// framework (extension "gif", "GIF Image"; picture data naming "TGIFImage"), the clipboard
// format "GIF Image" is registered, PalettedDisplay is measured, and the display side is
// installed behind the file model (RenderDisplay of render/draw.h), so that images can draw
// themselves and become bitmaps.
//
// The program calls GIFImageStartup once before it creates its window and GIFImageShutdown
// at its end. Calls nest: only the first start-up and the matching last shutdown do the
// work (a counter goes from 0 to -1 and back). Threads on this platform need no hidden
// window, so no thread object is kept alive, and the extension registries live until the
// process ends.
#pragma once

#include <functional>
#include <optional>

#include "platform/picture.h"

namespace tolvo {

// TGIFImage as the picture framework knows it.
const TGraphicClass& GIFImageClass();

// The identifier of the "GIF Image" clipboard format; 0 before start-up.
extern TClipboardFormat GIFClipboardFormat;

// Bits per pixel times color planes of the screen, as the window layer measures it; none
// when the program runs without a display.
using TScreenDepthProbe = std::function<std::optional<int>()>;

// Registers the file and clipboard formats and sets PalettedDisplay to whether the probe
// reports 8 bits or fewer (false without a probe or a display).
void GIFImageStartup(const TScreenDepthProbe& probe = {});
// Withdraws TGIFImage from the picture framework; existing images are not touched.
void GIFImageShutdown();

}  // namespace tolvo
