// Small pictures and helpers shared by the color reduction tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "color/color_lookup.h"
#include "platform/bitmap.h"
#include "platform/types.h"
#include "support/error_text.h"

namespace tolvo {

namespace color_fixtures {

struct TRgb {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  friend bool operator==(const TRgb&, const TRgb&) = default;
};

// A 24-bit bitmap whose pixel (x, y) is pixel(x, y).
inline std::unique_ptr<TBitmap> MakeBitmap(int width, int height,
                                           const std::function<TRgb(int, int)>& pixel) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const TRgb color = pixel(x, y);
      row[3 * x] = color.B;
      row[3 * x + 1] = color.G;
      row[3 * x + 2] = color.R;
    }
  }
  return bitmap;
}

// A row-major list of colors as a bitmap.
inline std::unique_ptr<TBitmap> MakeBitmap(int width, int height, const std::vector<TRgb>& pixels) {
  return MakeBitmap(width, height,
                    [&](int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; });
}

// Smooth gradients with a little deterministic noise: many distinct colors, as in a photo.
inline std::unique_ptr<TBitmap> PhotoLike(int width, int height, std::uint32_t seed = 1) {
  std::uint32_t state = seed;
  return MakeBitmap(width, height, [&](int x, int y) {
    state = state * 1664525u + 1013904223u;
    const int noise = static_cast<int>((state >> 24) % 9) - 4;
    auto channel = [&](int value) {
      return static_cast<std::uint8_t>(std::clamp(value + noise, 0, 255));
    };
    return TRgb{channel(x * 255 / std::max(width - 1, 1)),
                channel(y * 255 / std::max(height - 1, 1)),
                channel(((x + y) * 97 / 3 + (x * y) % 61) % 256)};
  });
}

// The index bytes of an 8-bit bitmap, rows top to bottom, no padding.
inline std::vector<std::uint8_t> Indices(const TBitmap& bitmap) {
  std::vector<std::uint8_t> indices;
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    indices.insert(indices.end(), row, row + bitmap.GetWidth());
  }
  return indices;
}

inline HPALETTE PaletteOf(const std::vector<TRgb>& colors) {
  std::vector<TPaletteEntry> entries;
  for (const TRgb& color : colors) entries.push_back({color.R, color.G, color.B, 0});
  return CreatePalette(std::move(entries));
}

// A lookup that records every color it is asked for and answers what answer makes of it
// (index 0), so a test sees the adjusted colors a ditherer computes.
class TRecordingLookup final : public TColorLookup {
 public:
  explicit TRecordingLookup(std::function<TRgb(TRgb)> answer)
      : TColorLookup(nullptr), FAnswer(std::move(answer)) {
    FColorCount = 1;
  }
  // Always the same color.
  explicit TRecordingLookup(TRgb answer) : TRecordingLookup([answer](TRgb) { return answer; }) {}

  std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                          std::uint8_t& outRed, std::uint8_t& outGreen,
                          std::uint8_t& outBlue) override {
    Asked.push_back({red, green, blue});
    const TRgb out = FAnswer({red, green, blue});
    outRed = out.R;
    outGreen = out.G;
    outBlue = out.B;
    return 0;
  }
  std::vector<TRgb> Asked;

 private:
  std::function<TRgb(TRgb)> FAnswer;
};

using tolvo::MessageOf;

}  // namespace color_fixtures

}  // namespace tolvo
