// Loads a GIF with the installed codec and writes it again as a one-frame GIF, as the
// README's "Using the codec" shows: consumer IN.gif OUT.gif. Prints the loaded image's
// size and frame count; exits 1 with the codec's message on failure.
#include <cstdio>
#include <exception>

#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "render/registration.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer IN.gif OUT.gif\n");
    return 2;
  }
  GIFImageStartup();
  int status = 0;
  try {
    TGIFImage image;
    image.MaxFramePixels = 1 << 24;
    image.LoadFromFile(argv[1]);
    TBitmap bitmap;
    bitmap.Assign(&image);
    std::printf("%dx%d, %d frame(s)\n", bitmap.Width(), bitmap.Height(), image.Images().Count());
    TGIFImage copy;
    copy.Assign(&bitmap);
    copy.SaveToFile(argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "consumer: %s\n", error.what());
    status = 1;
  }
  GIFImageShutdown();
  return status;
}
