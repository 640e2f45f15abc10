// Shared helpers of the rendering tests: images made from GIF bytes, progress records and
// pictures as rows of colors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "render/draw.h"
#include "support/error_text.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace render_test {

// Images draw themselves and become bitmaps through the display side, which the program's
// start-up installs; the tests install it once for the whole run.
class TDisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetGIFDisplay(&RenderDisplay()); }
};
inline ::testing::Environment* const kDisplayEnvironment =
    ::testing::AddGlobalTestEnvironment(new TDisplayEnvironment);

constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);
constexpr TColor kYellow = RGBColor(255, 255, 0);
constexpr TColor kWhite = clWhite;

using TPicture = std::vector<std::vector<TColor>>;

inline std::unique_ptr<TGIFImage> LoadGif(const std::vector<std::uint8_t>& bytes) {
  auto image = std::make_unique<TGIFImage>();
  TMemoryStream stream(bytes);
  image->LoadFromStream(stream);
  return image;
}

// A screen of the given size with a global table of red, green, blue, yellow.
inline GifBuilder FourColorScreen(std::uint16_t width, std::uint16_t height) {
  GifBuilder gif;
  gif.Header()
      .Screen(width, height, 0x81)
      .Colors({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}});
  return gif;
}

// One frame of the given bounds and pixels on a four-color screen; transparentIndex >= 0
// adds a control block with that index transparent.
inline std::unique_ptr<TGIFImage> OneFrameImage(std::uint16_t screenWidth,
                                                std::uint16_t screenHeight, std::uint16_t left,
                                                std::uint16_t top, std::uint16_t width,
                                                std::uint16_t height,
                                                const std::vector<std::uint8_t>& pixels,
                                                int transparentIndex = -1) {
  GifBuilder gif = FourColorScreen(screenWidth, screenHeight);
  if (transparentIndex >= 0)
    gif.GraphicControl(0x01, 0, static_cast<std::uint8_t>(transparentIndex));
  return LoadGif(gif.Descriptor(left, top, width, height).Pixels(2, pixels).Trailer().Bytes());
}

inline TPicture Colors(TBitmap& bitmap) {
  TPicture picture(static_cast<std::size_t>(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x)
      picture[static_cast<std::size_t>(y)].push_back(bitmap.Canvas().Pixel(x, y));
  }
  return picture;
}

// A 24-bit bitmap filled with one color.
inline std::unique_ptr<TBitmap> SolidBitmap(int width, int height, TColor color) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  bitmap->SetSize(width, height);
  bitmap->Canvas().BrushColor = color;
  bitmap->Canvas().FillRect(Rect(0, 0, width, height));
  return bitmap;
}

struct TProgressRecord {
  TObject* Sender;
  TProgressStage Stage;
  int Percent;
  bool Redraw;
  TRect Area;
  std::string Message;
};

// Records the image's progress reports; Abort, when set, is raised from the report it
// matches.
struct TProgressLog {
  std::vector<TProgressRecord> Records;
  bool AbortOnRunning = false;
  bool AbortOnEnding = false;

  void Attach(TGIFImage& image) {
    image.OnProgress = [this](TObject* sender, TProgressStage stage, std::uint8_t percent,
                              bool redraw, const TRect& rect, const std::string& message) {
      Records.push_back({sender, stage, percent, redraw, rect, message});
      if ((AbortOnRunning && stage == TProgressStage::psRunning) ||
          (AbortOnEnding && stage == TProgressStage::psEnding))
        throw EAbort();
    };
  }
  std::vector<std::pair<TProgressStage, int>> Stages() const {
    std::vector<std::pair<TProgressStage, int>> stages;
    for (const auto& r : Records) stages.emplace_back(r.Stage, r.Percent);
    return stages;
  }
};

using tolvo::ErrorOf;

}  // namespace render_test

}  // namespace tolvo
