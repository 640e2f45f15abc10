// Enumerations and option sets shared by the GIF image model, with the checked conversions
// from file bytes. Every enumeration keeps its one-byte width and member order.
#pragma once

#include <cstdint>
#include <optional>

#include "color/color_types.h"

namespace tolvo {

enum class TGIFFormatVersion : std::uint8_t { fvUnknown, fv87a, fv89a };

// The 3-bit disposal field of a graphic control extension. Values 4 to 7 can occur in files;
// they are kept as raw bits and have no member here.
enum class TFrameDisposal : std::uint8_t {
  fdUnspecified,
  fdKeep,
  fdRestoreBackground,
  fdRestorePrevious
};

enum class TCompressionKind : std::uint8_t { ckLZW, ckRunLength };

// Bit n of TGIFPaintOptions is member n.
enum class TGIFPaintOption : std::uint8_t {
  poThreaded,
  poTransparency,
  poAnimation,
  poRepeat,
  poRepeatForever,
  poWatchCanvas,
  poPaintOnTarget,
  poClearEachPass,
  poTiled,
  poDither,
  poDitherIfPaletted
};
using TGIFPaintOptions = std::uint16_t;

constexpr TGIFPaintOptions PaintOptionBit(TGIFPaintOption option) {
  return static_cast<TGIFPaintOptions>(1u << static_cast<unsigned>(option));
}
constexpr bool HasPaintOption(TGIFPaintOptions options, TGIFPaintOption option) {
  return (options & PaintOptionBit(option)) != 0;
}

// Bit n of TGIFOptimizeSet is member n.
enum class TGIFOptimizeStep : std::uint8_t {
  osCropFrames,
  osMergeFrames,
  osCleanup,
  osColorTables,
  osReduceColors
};
using TGIFOptimizeSet = std::uint8_t;

constexpr TGIFOptimizeSet OptimizeStepBit(TGIFOptimizeStep step) {
  return static_cast<TGIFOptimizeSet>(1u << static_cast<unsigned>(step));
}

// The only ways from a byte to these enumerations: an unknown value gives nothing. The
// reduction and dither options come with their own in color/color_types.h.
constexpr std::optional<TFrameDisposal> DisposalFromByte(std::uint8_t value) {
  if (value > static_cast<std::uint8_t>(TFrameDisposal::fdRestorePrevious)) return std::nullopt;
  return static_cast<TFrameDisposal>(value);
}
constexpr std::optional<TCompressionKind> CompressionKindFromByte(std::uint8_t value) {
  if (value > static_cast<std::uint8_t>(TCompressionKind::ckRunLength)) return std::nullopt;
  return static_cast<TCompressionKind>(value);
}

}  // namespace tolvo
