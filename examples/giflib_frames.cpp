// giflib as the judge of an animation: giflib_frames FILE RAW reads FILE with DGifSlurp and
// writes every frame as shown (RGBA, frame after frame) to RAW, composed here by the usual
// disposal rules: pixels no frame has drawn and those restored to the background are
// (0, 0, 0, 0). Prints "WIDTHxHEIGHT FRAMES"; exits 1 when giflib cannot read the file.
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char* argv[]) {
  if (argc != 3) return 2;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(argv[1], &error);
  if (gif == nullptr) {
    std::fprintf(stderr, "giflib: %s\n", GifErrorString(error));
    return 1;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    std::fprintf(stderr, "giflib: %s\n", GifErrorString(gif->Error));
    DGifCloseFile(gif, &error);
    return 1;
  }
  const int width = gif->SWidth, height = gif->SHeight;
  std::vector<unsigned char> screen(static_cast<std::size_t>(width) * height * 4, 0);
  std::FILE* raw = std::fopen(argv[2], "wb");
  if (raw == nullptr) return 1;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& frame = gif->SavedImages[i];
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &control);
    const ColorMapObject* map =
        frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
    const std::vector<unsigned char> before = screen;
    const GifImageDesc& d = frame.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int sx = d.Left + x, sy = d.Top + y;
        const int index = frame.RasterBits[y * d.Width + x];
        if (sx >= width || sy >= height || index == control.TransparentColor) continue;
        unsigned char* pixel = &screen[(static_cast<std::size_t>(sy) * width + sx) * 4];
        if (map == nullptr || index >= map->ColorCount) {
          pixel[0] = pixel[1] = pixel[2] = 0;
        } else {
          pixel[0] = map->Colors[index].Red;
          pixel[1] = map->Colors[index].Green;
          pixel[2] = map->Colors[index].Blue;
        }
        pixel[3] = 255;
      }
    }
    std::fwrite(screen.data(), 1, screen.size(), raw);
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = d.Top; y < d.Top + d.Height && y < height; ++y)
        for (int x = d.Left; x < d.Left + d.Width && x < width; ++x)
          std::memset(&screen[(static_cast<std::size_t>(y) * width + x) * 4], 0, 4);
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
      screen = before;
    }
  }
  std::printf("%dx%d %d\n", width, height, gif->ImageCount);
  const bool written = std::fclose(raw) == 0;
  DGifCloseFile(gif, &error);
  return written ? 0 : 1;
}
