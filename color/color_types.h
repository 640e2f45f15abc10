// The options of color reduction, with the checked conversions from file bytes. Both
// enumerations keep their one-byte width and member order.
#pragma once

#include <cstdint>
#include <optional>

namespace tolvo {

enum class TReductionMethod : std::uint8_t {
  rdKeepColors,
  rdSystem20,
  rdHalftone256,
  rdSystemGray4,
  rdBlackWhite,
  rdGray256,
  rdWeb216,
  rdOctree,
  rdOctreeSystem,
  rdCustomPalette
};

enum class TDitherKind : std::uint8_t {
  dkNearestColor,
  dkFloydSteinberg,
  dkStucki,
  dkSierra,
  dkJarvisJudiceNinke,
  dkStevensonArce,
  dkBurkes
};

// The only ways from a byte to these enumerations: an unknown value gives nothing.
constexpr std::optional<TReductionMethod> ReductionMethodFromByte(std::uint8_t value) {
  if (value > static_cast<std::uint8_t>(TReductionMethod::rdCustomPalette)) return std::nullopt;
  return static_cast<TReductionMethod>(value);
}
constexpr std::optional<TDitherKind> DitherKindFromByte(std::uint8_t value) {
  if (value > static_cast<std::uint8_t>(TDitherKind::dkBurkes)) return std::nullopt;
  return static_cast<TDitherKind>(value);
}

}  // namespace tolvo
