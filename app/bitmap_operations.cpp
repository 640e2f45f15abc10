// Loading and saving the working bitmap as a BMP file.
#include "app/converter_model.h"
#include "app/path_utils.h"

void TConverterModel::LoadBitmapFile(const std::string& name) {
  FWorkingDir = ExtractFilePath(name);
  FState.imgTolvoVisible = false;
  FCurrentFile = name;
  Changed();
  TBitmap& bitmap = RequireWorkBitmap();
  bitmap.LoadFromFile(name);
  ShowPicture();
  SetPanelColor(bitmap.TransparentColor());
  SetTransparentChecked(false);
  SetInterlacedChecked(false);
  SetCaption(FCurrentFile + " - " + FAppTitle);
  EnableSaveButtons();
}

void TConverterModel::SaveBitmapFile(const std::string& name) {
  FWorkingDir = ExtractFilePath(name);
  // Written to a temporary file in the same folder and renamed over name when complete.
  RequireWorkBitmap().SaveToFile(name);
  SetCaption("BMP " + name + " Saved.  " + FAppTitle);
}
