// Loads a GIF with the installed codec and writes it again as a one-frame GIF, as the
// README's "Using the codec" shows: consumer IN.gif OUT.gif. Prints the loaded image's
// size and frame count; exits 1 with the codec's message on failure.
#include <cstdio>
#include <exception>

#include <tolvo/gif/gif_image.h>
#include <tolvo/platform/bitmap.h>
#include <tolvo/render/registration.h>

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer IN.gif OUT.gif\n");
    return 2;
  }
  tolvo::GIFImageStartup();
  int status = 0;
  try {
    tolvo::TGIFImage image;
    image.MaxFramePixels = 1 << 24;
    image.LoadFromFile(argv[1]);
    tolvo::TBitmap bitmap;
    bitmap.Assign(&image);
    std::printf("%dx%d, %d frame(s)\n", bitmap.Width(), bitmap.Height(), image.Images().Count());
    tolvo::TGIFImage copy;
    copy.Assign(&bitmap);
    copy.SaveToFile(argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "consumer: %s\n", error.what());
    status = 1;
  }
  tolvo::GIFImageShutdown();
  return status;
}
