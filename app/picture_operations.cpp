// Loading a PNG or JPEG file into the working bitmap and saving the working picture as a
// PNG file. The formats themselves are the picture-file layer's (pictures/).
#include "app/converter_model.h"
#include "app/path_utils.h"
#include "pictures/picture_files.h"

namespace tolvo {

namespace {

bool HasClearPixels(const TRgbaPicture& picture) {
  if (!picture.HasAlpha) return false;
  for (std::size_t i = 3; i < picture.Rgba.size(); i += 4)
    if (picture.Rgba[i] < 128) return true;
  return false;
}

}  // namespace

void TConverterModel::LoadPictureFile(const std::string& name) {
  FWorkingDir = ExtractFilePath(name);
  BeginPicture(name);
  const TRgbaPicture picture =
      ReadPictureFile(name, "it is read as a GIF, not as a PNG or JPEG picture");
  TPictureOptions options;
  TColor keyColor = clNone;
  if (HasClearPixels(picture)) keyColor = UnusedColor(picture);
  if (keyColor != clNone) {
    options.Transparent = true;
    options.PanelColor = keyColor;
  }
  TBitmap& bitmap = RequireWorkBitmap();
  PictureToBitmap(picture, bitmap, keyColor);
  TakePicture(bitmap, options, FormatAppText(app_msg::BitmapLoadedCaption, {name, FAppTitle}));
  FFromPictureFile = true;
}

void TConverterModel::SavePngFile(const std::string& name) {
  FWorkingDir = ExtractFilePath(name);
  if (FGifAlpha) {
    WritePngFile(name, *FGifAlpha);
  } else {
    const TColor transparent = FState.chkTransparentChecked ? FState.panTransparentColor : clNone;
    WritePngFile(name, BitmapToPicture(RequireWorkBitmap(), transparent));
  }
  SetCaption(FormatAppText(app_msg::PngSavedCaption, {name, FAppTitle}));
}

}  // namespace tolvo
