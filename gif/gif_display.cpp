#include "gif/gif_display.h"

#include <atomic>

namespace tolvo {

namespace {

// Set once at start-up and read from any thread that draws.
std::atomic<TGIFDisplay*> InstalledDisplay{nullptr};

}  // namespace

TGIFDisplay* GIFDisplay() { return InstalledDisplay.load(std::memory_order_acquire); }

void SetGIFDisplay(TGIFDisplay* display) {
  InstalledDisplay.store(display, std::memory_order_release);
}

}  // namespace tolvo
