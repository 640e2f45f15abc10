// The fixed palettes of the color reduction methods. Every builder returns a new palette
// handle; the caller owns it.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace tolvo {

// Entry flag that keeps the graphics system from merging an entry with an equal one.
inline constexpr std::uint8_t kPaletteNoCollapse = 4;

// 216 entries: entry r * 36 + g * 6 + b is (r * 51, g * 51, b * 51) for r, g, b 0 to 5,
// flags 0.
[[nodiscard]] HPALETTE MakeWebPalette();
// 256 grays: entry i is (i, i, i), flags kPaletteNoCollapse.
[[nodiscard]] HPALETTE MakeGrayPalette();
// Entry 0 black, entry 1 white, flags kPaletteNoCollapse.
[[nodiscard]] HPALETTE MakeBlackWhitePalette();
// The four system grays 0, 128, 192, 255, flags kPaletteNoCollapse.
[[nodiscard]] HPALETTE MakeSystemGrayPalette();
// The system's 256-color halftone palette (platform/palettes.h).
[[nodiscard]] HPALETTE MakeHalftonePalette();

}  // namespace tolvo
