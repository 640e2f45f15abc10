// TFrameCompositor: what an animation shows, frame after frame. It keeps the logical screen
// as colors and takes frames one after another (their index pixels, rectangle, colors,
// transparent index and disposal); before a frame is drawn, the frame before it is disposed
// of as its disposal says. Pixels no frame has drawn, and the areas restored to the
// background, show a background screen given at the start (one color, or what a canvas
// showed before the animation). The compositor is pure: it knows no image, painter or
// canvas, so the painter, `tolvo-gif frames` and the optimizer's questions about what a frame
// shows all take the same rules from here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gif/gif_types.h"
#include "platform/types.h"

namespace tolvo {

class TGIFSubImage;

// What a disposal does to the screen once its frame has been shown. Unspecified (0), keep
// (1) and the values 4 to 7 that no rule names leave the frame's pixels where they are.
enum class TDisposalEffect : std::uint8_t { deKeep, deRestoreBackground, deRestorePrevious };

constexpr TDisposalEffect DisposalEffect(std::uint8_t disposal) {
  switch (disposal) {
    case static_cast<std::uint8_t>(TFrameDisposal::fdRestoreBackground):
      return TDisposalEffect::deRestoreBackground;
    case static_cast<std::uint8_t>(TFrameDisposal::fdRestorePrevious):
      return TDisposalEffect::deRestorePrevious;
    default:
      return TDisposalEffect::deKeep;
  }
}

// The raw disposal of a frame: that of its last graphic control extension (a damaged frame
// may carry several), keep without one.
std::uint8_t FrameDisposal(const TGIFSubImage& frame);

// One frame as the compositor takes it. Indices hold Width x Height values, row after row, or
// nothing (a frame without pixels draws nothing but is disposed of as any other). An index
// at or past the end of Colors shows black, as a frame's rendering does.
struct TCompositorFrame {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  std::span<const std::uint8_t> Indices;
  std::span<const TColor> Colors;
  int TransparentIndex = -1;  // -1: every index is drawn
  std::uint8_t Disposal = static_cast<std::uint8_t>(TFrameDisposal::fdKeep);
};

// The 256 colors a frame's indices show: its palette (the effective color table), black
// past its end.
using TFrameColors = std::array<TColor, 256>;

// A model frame for the compositor: pixels, rectangle, transparent index (when the frame is
// transparent and withTransparency holds) and disposal. colors receives the frame's colors
// and must outlive the result.
TCompositorFrame CompositorFrame(TGIFSubImage& frame, TFrameColors& colors,
                                 bool withTransparency = true);

class TFrameCompositor {
 public:
  // A screen of width x height showing background everywhere.
  TFrameCompositor(int width, int height, TColor background);
  // A screen that starts as background shows (width x height colors, row after row);
  // restoring to the background brings those colors back.
  TFrameCompositor(int width, int height, std::vector<TColor> background);
  // A screen that starts as start shows; restoring to the background fills with restore.
  TFrameCompositor(int width, int height, std::vector<TColor> start, TColor restore);

  // Disposes of the frame shown before (if any), then draws frame over the screen; the parts
  // of the frame outside the screen are left out.
  void Draw(const TCompositorFrame& frame);
  // Disposes of the frame shown last now rather than when the next one comes.
  void DisposeLast();
  // Restores the frame's rectangle to the background (the painter's clear-each-pass).
  void RestoreBackground(const TCompositorFrame& frame);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // The screen: Width x Height colors, row after row.
  std::span<const TColor> Screen() const { return FScreen; }
  const TColor* Row(int y) const { return FScreen.data() + static_cast<std::size_t>(y) * FWidth; }
  // Frames drawn so far.
  int FramesDrawn() const { return FFramesDrawn; }
  // The part of the screen that the last Draw (with the disposal before it) or
  // RestoreBackground changed, or may have changed; empty when nothing did.
  TRect Changed() const {
    return Rect(FChanged.Left, FChanged.Top, FChanged.Right, FChanged.Bottom);
  }

 private:
  struct TArea {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool Empty() const { return Left >= Right || Top >= Bottom; }
  };
  TArea Clip(const TCompositorFrame& frame) const;
  void CopyArea(const TArea& area, const std::vector<TColor>& from, std::vector<TColor>& to) const;

  int FWidth;
  int FHeight;
  std::vector<TColor> FScreen;
  std::vector<TColor> FBackground;  // empty: one color, FBackgroundColor
  TColor FBackgroundColor = 0;
  // What the last frame's disposal still has to do.
  TDisposalEffect FPending = TDisposalEffect::deKeep;
  TArea FPendingArea;
  std::vector<TColor> FPrevious;  // restore-previous: the screen under the last frame
  int FFramesDrawn = 0;
  TArea FChanged;
};

}  // namespace tolvo
