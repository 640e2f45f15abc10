// Copying the working picture to the clipboard and taking a picture pasted from it.
#include "app/converter_model.h"
#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "render/clipboard.h"

namespace tolvo {

namespace {

// The options of a pasted GIF. Unlike a file's, an image without frames is refused by name,
// and the panel falls back to the bitmap's color when the first frame names none.
TPictureOptions PastedGifOptions(const TGIFImage& image) {
  if (image.Images().Count() == 0) RaiseGifError(gif_msg::ImageIsEmpty);
  const TGIFSubImage& first = image.Images().Frames(0);
  TPictureOptions options;
  options.Transparent = image.AnyFrameTransparent();
  options.Interlaced = first.RowsInterlaced();
  if (options.Transparent && first.ControlExtension() != nullptr) {
    const TColor color = first.ControlExtension()->TransparentColor();
    if (color != clNone) options.PanelColor = color;
  }
  return options;
}

}  // namespace

void TConverterModel::TakePastedGraphic(TGraphic& graphic) {
  BeginPicture({});
  RequireWorkBitmap();  // before start-up nothing is read
  TPictureOptions options;
  if (const auto* image = dynamic_cast<const TGIFImage*>(&graphic)) {
    options = PastedGifOptions(*image);
  }
  // Drawn aside first: a picture that cannot be drawn leaves the options as they were.
  TBitmap drawn;
  drawn.Assign(&graphic);
  TakePicture(drawn, options,
              FormatAppText(app_msg::BitmapLoadedCaption, {app_msg::PastedName, FAppTitle}));
}

void TConverterModel::CopyPicture(TClipboard& clipboard) {
  if (!FState.btnSaveGIFEnabled) return;
  const std::unique_ptr<TGIFImage> image = MakeGifImage();
  CopyToClipboard(clipboard, *image);
}

void TConverterModel::PastePicture(TClipboard& clipboard) {
  const std::unique_ptr<TGraphic> graphic = PasteFromClipboard(clipboard);
  if (!graphic) {
    FUI.ShowInformation(std::string(app_msg::NothingToPaste));
    return;
  }
  TakePastedGraphic(*graphic);
}

}  // namespace tolvo
