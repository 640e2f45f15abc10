/*
 * Paints frames onto an in-memory screen of colors. CompositorFrame reduces a model frame to spans
 * and numbers; Draw takes those, first carries out what the previous frame's disposal still owes,
 * then clips, saves and paints. FPending, FPendingArea and FPrevious carry that debt from one Draw
 * to the next, so frames have to be drawn in display order. The pixel loops run over areas cut to
 * the screen by Clip, which keeps their unchecked buffer accesses in range.
 */
#include "gif/frame_compositor.h"

#include <algorithm>
#include <utility>

#include "gif/gif_extensions.h"
#include "gif/gif_sub_image.h"

namespace tolvo {

std::uint8_t FrameDisposal(const TGIFSubImage& frame) {
  std::uint8_t disposal = static_cast<std::uint8_t>(TFrameDisposal::fdKeep);
  const TGIFExtensionList& extensions = frame.FrameExtensions();
  for (int i = 0; i < extensions.Count(); ++i) {
    if (const auto* control =
            dynamic_cast<const TGIFGraphicControlExtension*>(&extensions.Extensions(i)))
      disposal = control->DisposalMethod();
  }
  return disposal;
}

TCompositorFrame CompositorFrame(TGIFSubImage& frame, TFrameColors& colors,
                                 bool withTransparency) {
  // The array belongs to the caller and may still hold another frame's colors; a palette of 4
  // entries leaves 4 to 255 black.
  colors.fill(RGBColor(0, 0, 0));
  if (const HPALETTE palette = frame.FramePalette()) {
    const std::size_t count = std::min<std::size_t>(palette->Entries.size(), colors.size());
    for (std::size_t i = 0; i < count; ++i) {
      const TPaletteEntry& entry = palette->Entries[i];
      colors[i] = RGBColor(entry.peRed, entry.peGreen, entry.peBlue);
    }
  }
  TCompositorFrame out;
  out.Left = frame.Left();
  out.Top = frame.Top();
  out.Width = frame.Width();
  out.Height = frame.Height();
  const std::int64_t pixels = std::int64_t{out.Width} * out.Height;
  // A buffer shorter than the rectangle leaves Indices empty; Draw then paints nothing yet still
  // records the frame's disposal.
  if (!frame.IsEmpty() && frame.PixelData() != nullptr && frame.PixelDataSize() >= pixels)
    out.Indices = {std::as_const(frame).PixelData(), static_cast<std::size_t>(pixels)};
  out.Colors = colors;
  // Otherwise TransparentIndex stays -1, which no 8-bit index can equal.
  if (withTransparency && frame.HasTransparency() && frame.ControlExtension() != nullptr)
    out.TransparentIndex = frame.ControlExtension()->TransparentIndex();
  out.Disposal = FrameDisposal(frame);
  return out;
}

// ---- the compositor

TFrameCompositor::TFrameCompositor(int width, int height, TColor background)
    : FWidth(std::max(width, 0)),
      FHeight(std::max(height, 0)),
      FScreen(static_cast<std::size_t>(FWidth) * FHeight, background),
      FBackgroundColor(background) {}

TFrameCompositor::TFrameCompositor(int width, int height, std::vector<TColor> background)
    : FWidth(std::max(width, 0)), FHeight(std::max(height, 0)), FBackground(std::move(background)) {
  // CopyArea indexes without checks, so a vector of another length is cut or padded with zero
  // colors to exactly one screen.
  FBackground.resize(static_cast<std::size_t>(FWidth) * FHeight);
  FScreen = FBackground;
}

// FBackground stays empty here, which makes RestoreBackground fill with restore.
TFrameCompositor::TFrameCompositor(int width, int height, std::vector<TColor> start,
                                   TColor restore)
    : FWidth(std::max(width, 0)),
      FHeight(std::max(height, 0)),
      FScreen(std::move(start)),
      FBackgroundColor(restore) {
  FScreen.resize(static_cast<std::size_t>(FWidth) * FHeight);
}

// On a screen 100 wide, Left -10 and Width 30 give 0 to 20, and Left 120 with Width 10 gives 100
// to 100, which is empty. Negative sizes count as 0.
TFrameCompositor::TArea TFrameCompositor::Clip(const TCompositorFrame& frame) const {
  TArea area;
  area.Left = std::clamp(frame.Left, 0, FWidth);
  area.Top = std::clamp(frame.Top, 0, FHeight);
  area.Right = std::clamp(frame.Left + std::max(frame.Width, 0), 0, FWidth);
  area.Bottom = std::clamp(frame.Top + std::max(frame.Height, 0), 0, FHeight);
  return area;
}

void TFrameCompositor::CopyArea(const TArea& area, const std::vector<TColor>& from,
                                std::vector<TColor>& to) const {
  for (int y = area.Top; y < area.Bottom; ++y) {
    const std::size_t start = static_cast<std::size_t>(y) * FWidth + area.Left;
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(start), area.Right - area.Left,
                to.begin() + static_cast<std::ptrdiff_t>(start));
  }
}

void TFrameCompositor::RestoreBackground(const TCompositorFrame& frame) {
  const TArea area = Clip(frame);
  FChanged = area;
  if (area.Empty()) return;
  if (!FBackground.empty()) {
    CopyArea(area, FBackground, FScreen);
    return;
  }
  for (int y = area.Top; y < area.Bottom; ++y) {
    TColor* row = FScreen.data() + static_cast<std::size_t>(y) * FWidth;
    std::fill(row + area.Left, row + area.Right, FBackgroundColor);
  }
}

// Resetting FPending at the end makes a second call do nothing, so calling this early does not
// make the next Draw dispose twice.
void TFrameCompositor::DisposeLast() {
  const TArea area = FPendingArea;
  switch (FPending) {
    case TDisposalEffect::deKeep:
      break;
    case TDisposalEffect::deRestoreBackground: {
      TCompositorFrame whole;
      whole.Left = area.Left;
      whole.Top = area.Top;
      whole.Width = area.Right - area.Left;
      whole.Height = area.Bottom - area.Top;
      RestoreBackground(whole);
      break;
    }
    case TDisposalEffect::deRestorePrevious: {
      // FPrevious holds the area's rows as they were before the frame was drawn.
      const int width = area.Right - area.Left;
      for (int y = area.Top; y < area.Bottom; ++y) {
        std::copy_n(FPrevious.begin() + static_cast<std::ptrdiff_t>(y - area.Top) * width, width,
                    FScreen.begin() + static_cast<std::ptrdiff_t>(y) * FWidth + area.Left);
      }
      break;
    }
  }
  FPending = TDisposalEffect::deKeep;
  FPendingArea = {};
}

void TFrameCompositor::Draw(const TCompositorFrame& frame) {
  // Taken before DisposeLast, which clears both fields.
  const TArea disposed = FPending != TDisposalEffect::deKeep ? FPendingArea : TArea{};
  DisposeLast();
  const TArea area = Clip(frame);
  FChanged = area;
  if (!disposed.Empty()) {
    // The smallest rectangle around both: 0,0-10,10 and 20,5-30,15 give 0,0-30,15. An empty area
    // is kept out, since its clamped corner would stretch the result.
    FChanged =
        area.Empty()
            ? disposed
            : TArea{std::min(area.Left, disposed.Left), std::min(area.Top, disposed.Top),
                    std::max(area.Right, disposed.Right), std::max(area.Bottom, disposed.Bottom)};
  }
  FPending = DisposalEffect(frame.Disposal);
  FPendingArea = area;
  ++FFramesDrawn;
  if (area.Empty()) return;
  // The copy has to come after DisposeLast and before the pixels are written, so that it holds the
  // screen without this frame. Only the clipped area is stored, row y starting at (y - area.Top) *
  // width.
  if (FPending == TDisposalEffect::deRestorePrevious) {
    const int width = area.Right - area.Left;
    FPrevious.resize(static_cast<std::size_t>(width) * (area.Bottom - area.Top));
    for (int y = area.Top; y < area.Bottom; ++y) {
      std::copy_n(FScreen.begin() + static_cast<std::ptrdiff_t>(y) * FWidth + area.Left, width,
                  FPrevious.begin() + static_cast<std::ptrdiff_t>(y - area.Top) * width);
    }
  }
  if (frame.Indices.size() < static_cast<std::size_t>(frame.Width) * frame.Height) return;
  const std::size_t colorCount = frame.Colors.size();
  const TColor black = RGBColor(0, 0, 0);
  for (int y = area.Top; y < area.Bottom; ++y) {
    // Skips the rows and columns cut off by the clip: with Left -10, Top -2 and Width 30, screen
    // row 0 starts at index 2 * 30 + 10 = 70.
    const std::uint8_t* source = frame.Indices.data() +
                                 static_cast<std::size_t>(y - frame.Top) * frame.Width +
                                 (area.Left - frame.Left);
    TColor* target = FScreen.data() + static_cast<std::size_t>(y) * FWidth;
    for (int x = area.Left; x < area.Right; ++x, ++source) {
      const std::uint8_t index = *source;
      if (index == frame.TransparentIndex) continue;
      target[x] = index < colorCount ? frame.Colors[index] : black;
    }
  }
}

}  // namespace tolvo
