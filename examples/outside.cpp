// outside IN.gif OUT.gif RAW: IN's frames as shown to RAW (RGBA) and to a new OUT.gif.
#include <tolvo/gif/codec.h>
#include <fstream>
class TBitmap {}; class TStream {};
int main(int argc, char* argv[]) {
  if (argc != 4) return 2;
  const std::vector<tolvo::RgbaPicture> pictures = tolvo::ComposeGif(tolvo::DecodeGifFile(argv[1]));
  std::vector<tolvo::RgbaFrame> frames;
  std::ofstream raw(argv[3], std::ios::binary);
  for (const auto& p : pictures) {
    frames.push_back({p.Width, p.Height, p.Rgba, p.DelayMs});
    raw.write(reinterpret_cast<const char*>(p.Rgba.data()), static_cast<std::streamsize>(p.Rgba.size()));
  }
  tolvo::WriteGifFile(argv[2], frames);
}
