// Loading and saving the working bitmap as a BMP file.
#include "app/converter_model.h"
#include "app/path_utils.h"

namespace tolvo {

void TConverterModel::LoadBitmapFile(const std::string& name) {
  FWorkingDir = ExtractFilePath(name);
  BeginPicture(name);
  // Read straight into WorkBitmap, which then takes itself; a bitmap brings no GIF options.
  TBitmap& bitmap = RequireWorkBitmap();
  bitmap.LoadFromFile(name);
  TakePicture(bitmap, {}, FormatAppText(app_msg::BitmapLoadedCaption, {name, FAppTitle}));
}

void TConverterModel::SaveBitmapFile(const std::string& name) {
  FWorkingDir = ExtractFilePath(name);
  // Written to a temporary file in the same folder and renamed over name when complete.
  RequireWorkBitmap().SaveToFile(name);
  SetCaption(FormatAppText(app_msg::BitmapSavedCaption, {name, FAppTitle}));
}

}  // namespace tolvo
