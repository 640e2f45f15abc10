// Stand-in for giflib's gif2rgb in the conversion comparison: decodes a GIF file with giflib
// and writes the first frame as raw RGB bytes (rows top to bottom), which is the work
// gif2rgb does for a one-frame file.
//
//   gif_to_raw in.gif out.rgb
#include <gif_lib.h>

#include <cstdio>
#include <vector>

namespace tolvo {

int Main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gif_to_raw in.gif out.rgb\n");
    return 2;
  }
  int error = 0;
  GifFileType* gif = DGifOpenFileName(argv[1], &error);
  if (gif == nullptr) {
    std::fprintf(stderr, "gif_to_raw: %s\n", GifErrorString(error));
    return 1;
  }
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    std::fprintf(stderr, "gif_to_raw: %s\n", GifErrorString(gif->Error));
    DGifCloseFile(gif, &error);
    return 1;
  }
  const SavedImage& image = gif->SavedImages[0];
  const ColorMapObject* map =
      image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
  const std::size_t count = static_cast<std::size_t>(image.ImageDesc.Width) *
                            static_cast<std::size_t>(image.ImageDesc.Height);
  std::vector<unsigned char> rgb(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const int index = image.RasterBits[i];
    if (map == nullptr || index >= map->ColorCount) continue;
    rgb[i * 3] = map->Colors[index].Red;
    rgb[i * 3 + 1] = map->Colors[index].Green;
    rgb[i * 3 + 2] = map->Colors[index].Blue;
  }
  DGifCloseFile(gif, &error);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(rgb.data(), 1, rgb.size(), out) != rgb.size() ||
      std::fclose(out) != 0) {
    std::perror("gif_to_raw");
    return 1;
  }
  return 0;
}

}  // namespace tolvo

int main(int argc, char* argv[]) { return tolvo::Main(argc, argv); }
