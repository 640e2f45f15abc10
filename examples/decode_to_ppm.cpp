// Decodes a GIF into its frames as shown, one binary PPM picture each:
//   decode_to_ppm IN.gif OUT_FOLDER
// writes OUT_FOLDER/frame-0001.ppm ... and prints one line per frame: its file, its delay in
// milliseconds and the frame's rectangle in the file. Pixels no frame has drawn show the
// screen's background color. Exits 1 with the codec's message when the file cannot be read.
#include <tolvo/gif/codec.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: decode_to_ppm IN.gif OUT_FOLDER\n");
    return 2;
  }
  try {
    tolvo::GifDecodeOptions limits;
    limits.MaxImagePixels = std::int64_t{1} << 26;  // an untrusted file claims no more
    limits.OnWarning = [](std::string_view text) {
      std::fprintf(stderr, "warning: %.*s\n", static_cast<int>(text.size()), text.data());
    };
    const tolvo::GifAnimation animation = tolvo::DecodeGifFile(argv[1], limits);
    const std::vector<tolvo::RgbaPicture> pictures = tolvo::ComposeGif(animation);
    std::filesystem::create_directories(argv[2]);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const tolvo::RgbaPicture& picture = pictures[i];
      char name[32];
      std::snprintf(name, sizeof name, "frame-%04zu.ppm", i + 1);
      const std::filesystem::path path = std::filesystem::path(argv[2]) / name;
      std::ofstream out(path, std::ios::binary);
      out << "P6\n" << picture.Width << ' ' << picture.Height << "\n255\n";
      for (std::size_t p = 0; p < picture.Rgba.size(); p += 4)
        out.write(reinterpret_cast<const char*>(&picture.Rgba[p]), 3);
      if (!out.flush()) {
        std::fprintf(stderr, "decode_to_ppm: cannot write %s\n", path.c_str());
        return 1;
      }
      const tolvo::GifFrame& frame = animation.Frames[i];
      std::printf("%s\t%d ms\t%dx%d at %d,%d\n", name, picture.DelayMs, frame.Width,
                  frame.Height, frame.Left, frame.Top);
    }
  } catch (const tolvo::GifError& error) {
    std::fprintf(stderr, "decode_to_ppm: %s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
