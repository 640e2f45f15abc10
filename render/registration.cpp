/*
 * Makes TGIFImage known to the picture framework at start-up and withdraws it at the end, with one
 * counter deciding which of the nested calls do the work. GIFImageClass hands the same class
 * object to registration and removal, so both refer to one entry.
 */
#include "render/registration.h"

#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "render/clipboard.h"
#include "render/draw.h"

namespace tolvo {

TClipboardFormat GIFClipboardFormat = 0;

namespace {

std::unique_ptr<TGraphic> CreateGIFImage() { return std::make_unique<TGIFImage>(); }

int StartupCount = 0;

}  // namespace

const TGraphicClass& GIFImageClass() {
  static const TGraphicClass graphicClass("TGIFImage", &GraphicClass(), &CreateGIFImage);
  return graphicClass;
}

void GIFImageStartup(const TScreenDepthProbe& probe) {
  // Counts downward: the first call reaches -1 and goes on, a second reaches -2 and returns.
  if (--StartupCount != -1) return;
  // Stays installed after shutdown: images that still exist can go on drawing.
  SetGIFDisplay(&RenderDisplay());
  TPicture::RegisterFileFormat("GIF", gif_msg::GIFImageDescription, GIFImageClass());
  GIFClipboardFormat = RegisterClipboardFormatName(gif_msg::GIFImageDescription);
  TPicture::RegisterClipboardFormat(GIFClipboardFormat, GIFImageClass());
  const std::optional<int> depth = probe ? probe() : std::nullopt;
  GIFDefaults().PalettedDisplay = depth.has_value() && *depth <= 8;
}

void GIFImageShutdown() {
  // A shutdown without start-up has nothing to undo.
  if (StartupCount == 0) return;
  if (++StartupCount != 0) return;
  TPicture::UnregisterGraphicClass(GIFImageClass());
}

}  // namespace tolvo
