// Percentages for progress reports.
#pragma once

#include <algorithm>
#include <cstdint>

// count * 100 / total rounded to the nearest integer, halves up; kept within 0..100.
inline std::uint8_t RoundedPercent(std::int64_t count, std::int64_t total) {
  if (total <= 0) return 0;
  const std::int64_t percent = (count * 200 + total) / (2 * total);
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 100));
}
