// Makes an animation from RGBA pictures drawn here: a disc of 24 colors circling over a
// gradient of gray, one frame per 15 degrees.
//   make_animation OUT.gif [FRAMES]
// FRAMES (default 24) frames of 64 x 48 pixels, 40 ms each, looping forever; each frame
// has at most 256 colors, so the animation keeps them exactly. Exits 1 with the codec's
// message on failure.
#include <tolvo/gif/codec.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Frame n of count: the disc's center moves on a circle; its color changes with n.
std::vector<std::uint8_t> DrawFrame(int n, int count) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
  const double angle = 2 * 3.14159265358979 * n / count;
  const int cx = kWidth / 2 + static_cast<int>(std::lround(16 * std::cos(angle)));
  const int cy = kHeight / 2 + static_cast<int>(std::lround(12 * std::sin(angle)));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      const bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 64;
      const auto gray = static_cast<std::uint8_t>(x * 4);
      pixel[0] = disc ? static_cast<std::uint8_t>(255 - n * 10) : gray;
      pixel[1] = disc ? static_cast<std::uint8_t>(n * 10) : gray;
      pixel[2] = disc ? 40 : gray;
      pixel[3] = 255;
    }
  }
  return rgba;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_animation OUT.gif [FRAMES]\n");
    return 2;
  }
  const int count = argc == 3 ? std::atoi(argv[2]) : 24;
  if (count < 1 || count > 1000) {
    std::fprintf(stderr, "make_animation: FRAMES must be 1 to 1000\n");
    return 2;
  }
  std::vector<std::vector<std::uint8_t>> pixels;
  std::vector<tolvo::RgbaFrame> frames;
  for (int n = 0; n < count; ++n) pixels.push_back(DrawFrame(n, count));
  for (const auto& rgba : pixels) frames.push_back({kWidth, kHeight, rgba, 40});
  try {
    tolvo::GifEncodeOptions options;
    options.LoopCount = 0;
    tolvo::WriteGifFile(argv[1], frames, options);
  } catch (const tolvo::GifError& error) {
    std::fprintf(stderr, "make_animation: %s: %s\n", argv[1], error.what());
    return 1;
  }
  std::printf("%d frames written to %s\n", count, argv[1]);
  return 0;
}
