// Loading a GIF file into the working bitmap and saving the working bitmap as a GIF file.
//
// Loading: set WorkingDir to the file's folder, hide the logo and set CurrentFile; create a
// TGIFImage (freed when the operation ends, whatever happens) and load the file, keeping
// the first frame's pixels alone (every frame is still read and checked); when any
// frame is transparent the color panel takes the first frame's control extension's
// TransparentColor; "Transparent" is checked exactly when a frame is transparent and
// "Interlaced" exactly when the first frame's rows are interlaced (an image without frames
// fails here with the frame list's index error); WorkBitmap takes the image (its first frame
// at the logical screen size); without transparency the panel takes WorkBitmap's
// TransparentColor; the caption becomes AppTitle, three blanks and CurrentFile; the picture
// view shows a copy and both save buttons are enabled.
//
// Saving: set WorkingDir to the file's folder; set GIFDefaults().ReductionMethod to rdOctreeSystem
// for the rest of the run, before the image is made; create a TGIFImage; with "Transparent"
// checked mark WorkBitmap transparent in fixed mode with the panel's color, otherwise not
// transparent; the image takes WorkBitmap; every frame's RowsInterlaced follows
// "Interlaced"; OptimizeColorTables; in every frame with HasTransparency the entry at the
// control extension's TransparentIndex of its EffectiveColorMap becomes the panel's color;
// the image writes the file (through a temporary file renamed over the destination); the
// caption becomes "GIF ", the name, " Saved.", two blanks and AppTitle. Everything before
// the writing is MakeGifImage, which copying to the clipboard shares.
#include "app/converter_model.h"
#include "app/path_utils.h"
#include "gif/gif_image.h"
#include "pictures/picture_files.h"

namespace tolvo {

namespace {

// The one process-wide setting a conversion changes: a bitmap of more than 256 colors is
// reduced by rdOctreeSystem in every GIF the converter writes. It is set on the process
// default, not only on the new image, because the converter has always left it so for the
// rest of the run: a TGIFImage takes its ReductionMethod from the default when it is made,
// so every image made later in the run starts from the same value.
void UseConverterReductionDefault() {
  GIFDefaults().ReductionMethod = TReductionMethod::rdOctreeSystem;
}

// The options of a GIF read from a file (anyTransparent: whether any of its frames is). The
// panel's color comes from the first frame's control extension even when another frame is
// the transparent one; without such an extension the panel keeps its color.
TPictureOptions GifFileOptions(const TGIFImage& image, bool anyTransparent, TColor panelColor) {
  TPictureOptions options;
  options.Transparent = anyTransparent;
  if (options.Transparent) {
    options.PanelColor = panelColor;
    if (const TGIFGraphicControlExtension* control = image.Images().Frames(0).ControlExtension())
      options.PanelColor = control->TransparentColor();
  }
  // Raises the frame list's index error for an image without frames.
  options.Interlaced = image.Images().Frames(0).RowsInterlaced();
  return options;
}

}  // namespace

void TConverterModel::LoadGifFile(const std::string& name) {
  FWorkingDir = ExtractFilePath(name);
  BeginPicture(name);
  TGIFImage image;
  image.OnProgress = OnOperationProgress;
  // Every frame is read and checked, but only the first is kept: the picture is the first
  // frame; of the others only their number and transparency count.
  int frameCount = 0;
  bool anyTransparent = false;
  image.OnFrameRead = [&](int index, std::unique_ptr<TGIFSubImage>& frame) {
    frameCount = index + 1;
    const TGIFGraphicControlExtension* control = frame->ControlExtension();
    anyTransparent = anyTransparent || (control != nullptr && control->IsTransparent());
    if (index > 0) frame.reset();
  };
  image.LoadFromFile(name);
  image.OnFrameRead = nullptr;
  TakePicture(image, GifFileOptions(image, anyTransparent, FState.panTransparentColor),
              FormatAppText(app_msg::GifLoadedCaption, {FAppTitle, name}));
  SetCurrentFrameCount(frameCount);
  if (FKeepGifAlpha) FGifAlpha = std::make_unique<TRgbaPicture>(FirstFramePicture(image));
}

std::unique_ptr<TGIFImage> TConverterModel::MakeGifImage() {
  UseConverterReductionDefault();
  auto owned = std::make_unique<TGIFImage>();
  TGIFImage& image = *owned;
  image.OnProgress = OnOperationProgress;

  TBitmap& bitmap = RequireWorkBitmap();
  const TColor transparentColor = FState.panTransparentColor;
  if (FState.chkTransparentChecked) {
    bitmap.SetTransparentMode(TTransparentMode::tmFixed);
    bitmap.SetTransparentColor(transparentColor);
    bitmap.SetTransparent(true);
  } else {
    bitmap.SetTransparent(false);
  }

  image.Assign(&bitmap);
  for (int i = 0; i < image.Images().Count(); ++i)
    image.Images().Frames(i).SetRowsInterlaced(FState.chkInterlacedChecked);
  image.OptimizeColorTables();
  for (int i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = image.Images().Frames(i);
    if (!frame.HasTransparency() || frame.ControlExtension() == nullptr) continue;
    frame.EffectiveColorMap().SetColorAt(frame.ControlExtension()->TransparentIndex(),
                                         transparentColor);
  }
  return owned;
}

void TConverterModel::SaveGifFile(const std::string& name) {
  FWorkingDir = ExtractFilePath(name);
  const std::unique_ptr<TGIFImage> image = MakeGifImage();
  // Written to a temporary file in the same folder and renamed over name when complete.
  image->SaveToFile(name);
  SetCaption(FormatAppText(app_msg::GifSavedCaption, {name, FAppTitle}));
}

}  // namespace tolvo
