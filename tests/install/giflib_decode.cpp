// giflib as the judge of a GIF file: giflib_decode FILE prints "WIDTHxHEIGHT" of the logical
// screen and the colors of the first frame's pixels as RRGGBB, row by row; exits 1 when
// giflib cannot read the file.
#include <gif_lib.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(argv[1], &error);
  if (gif == nullptr) {
    std::fprintf(stderr, "giflib: %s\n", GifErrorString(error));
    return 1;
  }
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1 ||
      (gif->SavedImages[0].ImageDesc.ColorMap == nullptr && gif->SColorMap == nullptr)) {
    std::fprintf(stderr, "giflib: %s\n", GifErrorString(gif->Error));
    DGifCloseFile(gif, &error);
    return 1;
  }
  const SavedImage& frame = gif->SavedImages[0];
  const ColorMapObject* map =
      frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
  std::printf("%dx%d\n", gif->SWidth, gif->SHeight);
  for (int y = 0; y < frame.ImageDesc.Height; ++y) {
    for (int x = 0; x < frame.ImageDesc.Width; ++x) {
      const GifColorType& c = map->Colors[frame.RasterBits[y * frame.ImageDesc.Width + x]];
      std::printf("%s%02X%02X%02X", x == 0 ? "" : " ", c.Red, c.Green, c.Blue);
    }
    std::printf("\n");
  }
  DGifCloseFile(gif, &error);
  return 0;
}
