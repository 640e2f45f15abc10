// A reference compositor, independent of the painters: what each screen of an animation
// shows, composed by the disposal rules from the frames' index pixels and tables. The
// optimizer's tests and its fuzz target compare the screens before and after optimizing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif/frame_compositor.h"
#include "gif/image_optimizer.h"

namespace tolvo {

namespace reference {

// The frame's index pixels, row after row.
inline std::vector<std::uint8_t> FrameIndices(const TGIFSubImage& frame) {
  if (frame.PixelData() == nullptr) return {};
  return {frame.PixelData(), frame.PixelData() + frame.PixelDataSize()};
}

struct RefFrame {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<std::uint8_t> Pixels;
  std::vector<std::uint32_t> Colors;  // the frame's effective table
  int Transparent = -1;
  int Disposal = 1;
  int Delay = 0;
};

struct RefImage {
  int Width = 0, Height = 0;
  std::vector<RefFrame> Frames;
};

// What the screen shows while one frame is up, and for how long.
struct Shown {
  std::vector<std::uint32_t> Screen;
  int Delay = 0;
  bool operator==(const Shown&) const = default;
};

constexpr std::uint32_t kBackground = 0x01000000;  // what the canvas showed before
// A value past the end of its frame's table shows black, as the renderer draws it.
constexpr std::uint32_t kOutsideTable = 0x000000;

inline RefImage FromModel(TGIFImage& image) {
  RefImage ref{image.GetWidth(), image.GetHeight(), {}};
  for (int i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = image.Images().Frames(i);
    if (frame.IsEmpty()) continue;
    RefFrame out{frame.Left(),
                 frame.Top(),
                 frame.Width(),
                 frame.Height(),
                 FrameIndices(frame),
                 {},
                 -1,
                 FrameDisposal(frame),
                 0};
    TGIFColorMap& table = frame.EffectiveColorMap();
    for (int k = 0; k < table.EntryCount(); ++k) out.Colors.push_back(table.ColorAt(k) & 0xFFFFFF);
    if (const TGIFGraphicControlExtension* control = frame.ControlExtension()) {
      out.Delay = control->Delay();
      if (frame.HasTransparency()) out.Transparent = control->TransparentIndex();
    }
    ref.Frames.push_back(std::move(out));
  }
  return ref;
}

// Every frame composed over the ones before by the disposal rules: keep (and unspecified),
// restore to background (what the canvas showed before the animation), restore to previous.
// Consecutive frames that show the same screen count as one, their delays added; frames that
// draw nothing on the untouched canvas and take no time, with more frames to come, show
// nothing.
inline std::vector<Shown> Compose(const RefImage& image) {
  std::vector<Shown> shown;
  std::vector<std::uint32_t> screen(static_cast<std::size_t>(image.Width) * image.Height,
                                    kBackground);
  for (const RefFrame& frame : image.Frames) {
    const std::vector<std::uint32_t> before = screen;
    for (int y = 0; y < frame.Height; ++y) {
      for (int x = 0; x < frame.Width; ++x) {
        const int sx = frame.Left + x, sy = frame.Top + y;
        if (sx >= image.Width || sy >= image.Height) continue;
        const std::uint8_t v = frame.Pixels[static_cast<std::size_t>(y) * frame.Width + x];
        if (v == frame.Transparent) continue;
        screen[static_cast<std::size_t>(sy) * image.Width + sx] =
            v < frame.Colors.size() ? frame.Colors[v] : kOutsideTable;
      }
    }
    const bool untouched =
        shown.empty() && std::all_of(screen.begin(), screen.end(),
                                     [](std::uint32_t pixel) { return pixel == kBackground; });
    if (untouched && frame.Delay == 0 && &frame != &image.Frames.back()) {
      // Nothing drawn yet, for no time: the canvas as it was before the animation.
    } else if (!shown.empty() && shown.back().Screen == screen) {
      shown.back().Delay += frame.Delay;
    } else {
      shown.push_back({screen, frame.Delay});
    }
    if (frame.Disposal == 2) {
      for (int y = frame.Top; y < std::min(image.Height, frame.Top + frame.Height); ++y)
        for (int x = frame.Left; x < std::min(image.Width, frame.Left + frame.Width); ++x)
          screen[static_cast<std::size_t>(y) * image.Width + x] = kBackground;
    } else if (frame.Disposal == 3) {
      screen = before;
    }
  }
  return shown;
}

inline std::vector<Shown> ComposeModel(TGIFImage& image) { return Compose(FromModel(image)); }

// The first difference, as a readable message.
inline std::string Difference(const std::vector<Shown>& a, const std::vector<Shown>& b) {
  if (a.size() != b.size())
    return "shows " + std::to_string(a.size()) + " screens before, " + std::to_string(b.size()) +
           " after";
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A still picture has no timing.
    if (a[i].Delay != b[i].Delay && a.size() > 1)
      return "screen " + std::to_string(i) + " delay " + std::to_string(a[i].Delay) + " became " +
             std::to_string(b[i].Delay);
    if (a[i].Screen != b[i].Screen) return "screen " + std::to_string(i) + " differs";
  }
  return "";
}

}  // namespace reference

}  // namespace tolvo
