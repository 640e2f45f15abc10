// The texts and percentages of progress reports.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tolvo {

// What an image or a frame reports as it works; the render side reports Rendering.
namespace progress_msg {
inline constexpr char Loading[] = "Loading...";
inline constexpr char Saving[] = "Saving...";
inline constexpr char Copying[] = "Copying...";
inline constexpr char Converting[] = "Converting...";
inline constexpr char Rendering[] = "Rendering...";
}  // namespace progress_msg

// count * 100 / total rounded to the nearest integer, halves up; kept within 0..100.
inline std::uint8_t RoundedPercent(std::int64_t count, std::int64_t total) {
  if (total <= 0) return 0;
  const std::int64_t percent = (count * 200 + total) / (2 * total);
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 100));
}

}  // namespace tolvo
