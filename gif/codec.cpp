#include "gif/codec.h"

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <cstring>
#include <exception>
#include <istream>
#include <iterator>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "color/nearest_color.h"
#include "color/octree.h"
#include "color/reduce.h"
#include "gif/frame_compositor.h"
#include "gif/gif_errors.h"
#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif/size_optimizer.h"
#include "platform/atomic_file.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/file_bytes.h"
#include "platform/palettes.h"
#include "platform/stream.h"
#include "platform/task_pool.h"

namespace tolvo {

namespace {

// ---- errors

// An exception of the caller's own (a handler, a frame source) on its way through the codec,
// which must not take it for one of its errors.
struct TCallerException {
  std::exception_ptr Error;
};

template <typename F>
decltype(auto) CallCaller(F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (...) {
    throw TCallerException{std::current_exception()};
  }
}

// Runs work and turns the codec's errors into GifError; otherKind is what a codec error
// that is neither a limit nor a file error means here.
template <typename F>
decltype(auto) Guarded(GifError::Kind otherKind, F&& work) {
  try {
    return std::forward<F>(work)();
  } catch (const TCallerException& caller) {
    std::rethrow_exception(caller.Error);
  } catch (const GifError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const EOutOfMemory& e) {
    throw GifError(GifError::Kind::Limit, e.what());
  } catch (const EStreamError& e) {
    throw GifError(GifError::Kind::File, e.what());
  } catch (const std::exception& e) {
    throw GifError(otherKind, e.what());
  }
}

[[noreturn]] void ArgumentError(const std::string& message) {
  throw GifError(GifError::Kind::Argument, message);
}

// ---- reading

std::vector<Rgb> TableColors(const TGIFColorMap& table) {
  const std::span<const std::uint8_t> bytes = table.Entries();
  std::vector<Rgb> colors(bytes.size() / 3);
  for (std::size_t i = 0; i < colors.size(); ++i)
    colors[i] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
  return colors;
}

// The frame's values into value (a new element of the animation's frames: filled where it
// stands, not moved there).
void FillFrameValue(const TGIFSubImage& frame, GifFrame& value) {
  value.Left = frame.Left();
  value.Top = frame.Top();
  value.Width = frame.Width();
  value.Height = frame.Height();
  const std::size_t pixels = static_cast<std::size_t>(value.Width) * value.Height;
  if (!frame.IsEmpty() && frame.PixelData() != nullptr &&
      static_cast<std::size_t>(frame.PixelDataSize()) >= pixels)
    value.Indices.assign(frame.PixelData(), frame.PixelData() + pixels);
  value.LocalColors = TableColors(frame.LocalColorTable());
  if (const TGIFGraphicControlExtension* control = frame.ControlExtension()) {
    value.DelayMs = control->Delay() * 10;
    if (frame.HasTransparency()) value.TransparentIndex = control->TransparentIndex();
  }
  value.Disposal = static_cast<GifDisposal>(FrameDisposal(frame));
  value.Interlaced = frame.RowsInterlaced();
}

std::optional<int> FrameLoopCount(const TGIFSubImage& frame) {
  const TGIFExtensionList& extensions = frame.FrameExtensions();
  for (int i = 0; i < extensions.Count(); ++i) {
    if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(&extensions.Extensions(i)))
      return loop->LoopCount();
  }
  return std::nullopt;
}

// Every frame becomes a value as soon as it is read and leaves the image, so the file's
// pixels are held once; what the released frames held still counts against the limit of
// all frames together.
GifAnimation Decode(TStream& stream, const GifDecodeOptions& options) {
  GifAnimation animation;
  TGIFImage image;
  image.MaxFramePixels = options.MaxFramePixels;
  image.MaxImagePixels = options.MaxImagePixels;
  if (options.OnWarning) {
    image.OnCodecWarning = [&](TObject*, std::uint8_t, const std::string& message) {
      CallCaller([&] { options.OnWarning(message); });
    };
  }
  // What the handler works on, behind one pointer: the handler then fits in the function
  // object itself, without an allocation of its own.
  struct TReading {
    GifAnimation& Animation;
    TGIFImage& Image;
    std::int64_t Limit;
    std::int64_t Released = 0;
  } reading{animation, image, options.MaxImagePixels};
  image.OnFrameRead = [state = &reading](int index, std::unique_ptr<TGIFSubImage>& frame) {
    if (index == 0) state->Animation.LoopCount = FrameLoopCount(*frame);
    FillFrameValue(*frame, state->Animation.Frames.emplace_back());
    state->Released += std::int64_t{frame->Width()} * frame->Height();
    frame.reset();
    state->Image.MaxImagePixels = std::max<std::int64_t>(0, state->Limit - state->Released);
  };
  image.LoadFromStream(stream);
  animation.Width = image.Width();
  animation.Height = image.Height();
  animation.GlobalColors = TableColors(image.GlobalColorTable());
  animation.BackgroundIndex = image.Header().ScreenDescriptor().BackgroundIndex();
  return animation;
}

}  // namespace

GifAnimation DecodeGif(std::span<const std::uint8_t> bytes, const GifDecodeOptions& options) {
  return Guarded(GifError::Kind::Data, [&] {
    TBytesStream stream(bytes);
    return Decode(stream, options);
  });
}

GifAnimation DecodeGif(std::istream& stream, const GifDecodeOptions& options) {
  std::vector<std::uint8_t> bytes;
  char buffer[1 << 16];
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + stream.gcount());
    if (stream.eof()) break;
  }
  if (stream.bad()) throw GifError(GifError::Kind::File, "Cannot read the stream");
  return DecodeGif(std::span<const std::uint8_t>(bytes), options);
}

GifAnimation DecodeGifFile(const std::string& path, const GifDecodeOptions& options) {
  return Guarded(GifError::Kind::Data, [&] {
    // Read where it lies (mapped), as the object model reads a file.
    TFileStream file(path, TFileMode::fmOpenRead);
    const TFileBytes contents(file);
    TBytesStream stream(contents.Bytes());
    return Decode(stream, options);
  });
}

// ---- composing

namespace {

// No color of a table has bits above the 24 of red, green and blue: this one stands for a
// transparent background.
constexpr TColor kClearBackground = static_cast<TColor>(0x01000000);

}  // namespace

std::vector<RgbaPicture> ComposeGif(const GifAnimation& animation,
                                    const GifComposeOptions& options) {
  return Guarded(GifError::Kind::Argument, [&] {
    TColor background = clWhite;
    if (options.TransparentBackground) {
      background = kClearBackground;
    } else if (!animation.GlobalColors.empty()) {
      // An index past the table shows its first entry, as the file model reads it.
      const std::size_t index = static_cast<std::size_t>(animation.BackgroundIndex);
      const Rgb color = animation.GlobalColors[index < animation.GlobalColors.size() ? index : 0];
      background = RGBColor(color.Red, color.Green, color.Blue);
    }
    const int width = std::max(animation.Width, 0);
    const int height = std::max(animation.Height, 0);
    // The compositor's own screens count too: one, and one more for restore-previous.
    const std::int64_t screens = static_cast<std::int64_t>(animation.Frames.size()) + 2;
    const std::int64_t screenPixels = std::int64_t{width} * height;
    if (screenPixels > 0 && screens > options.MaxPixels / screenPixels) {
      throw GifError(GifError::Kind::Limit,
                     std::to_string(animation.Frames.size()) + " frames of " +
                         std::to_string(width) + " x " + std::to_string(height) +
                         " pixels need more than the " + std::to_string(options.MaxPixels) +
                         " pixels allowed");
    }
    TFrameCompositor compositor(width, height, background);
    std::vector<RgbaPicture> pictures;
    pictures.reserve(animation.Frames.size());
    TFrameColors colors;
    for (const GifFrame& frame : animation.Frames) {
      colors.fill(clBlack);
      const std::vector<Rgb>& table = animation.ColorsOf(frame);
      for (std::size_t i = 0; i < std::min(table.size(), colors.size()); ++i)
        colors[i] = RGBColor(table[i].Red, table[i].Green, table[i].Blue);
      TCompositorFrame drawn;
      drawn.Left = frame.Left;
      drawn.Top = frame.Top;
      drawn.Width = std::max(frame.Width, 0);
      drawn.Height = std::max(frame.Height, 0);
      const std::size_t pixels = static_cast<std::size_t>(drawn.Width) * drawn.Height;
      // Indices that do not fill the rectangle draw nothing, as a frame without pixels.
      if (frame.Indices.size() >= pixels) drawn.Indices = {frame.Indices.data(), pixels};
      drawn.Colors = colors;
      drawn.TransparentIndex = frame.TransparentIndex;
      drawn.Disposal = static_cast<std::uint8_t>(frame.Disposal);
      compositor.Draw(drawn);

      RgbaPicture& picture = pictures.emplace_back();
      picture.Width = width;
      picture.Height = height;
      picture.DelayMs = frame.DelayMs;
      const std::span<const TColor> screen = compositor.Screen();
      picture.Rgba.resize(screen.size() * 4);
      std::uint8_t* out = picture.Rgba.data();
      for (const TColor color : screen) {
        if (color == kClearBackground) {
          out[0] = out[1] = out[2] = out[3] = 0;
        } else {
          out[0] = GetRValue(color);
          out[1] = GetGValue(color);
          out[2] = GetBValue(color);
          out[3] = 255;
        }
        out += 4;
      }
    }
    return pictures;
  });
}

// ---- writing RGBA frames

namespace {

// After the whole-image optimizer, the size optimizer's choices: one global table where the
// frames' colors fit it, frames that change nothing folded into the one before, and pixels
// that the screen already shows made transparent where that codes shorter, and transparent
// indices that no pixel took dropped.
void ChooseSmallerForms(TGIFImage& image) {
  PreferGlobalTable(image, nullptr);
  MergeUnchangedFrames(image);
  ChooseTransparentPixels(image, nullptr);
  DropUnusedTransparency(image);
}

// The settings of one encoding, in the codec's own terms.
struct TEncodeSettings {
  int Colors = 256;
  TReductionMethod Method = TReductionMethod::rdOctree;
  TDitherKind Dither = TDitherKind::dkNearestColor;
  bool GlobalPalette = false;
  std::optional<TColor> Transparent;
  std::optional<int> Loop = 0;
  bool Optimize = true;
};

constexpr std::uint8_t kKeep = 1;
constexpr std::uint8_t kRestoreBackground = 2;
// The step set of the whole-image optimizer: every step.
constexpr TGIFOptimizeSet kAllSteps = 0x1F;
// Above this many pixels over all frames, the global table is built from every fourth
// pixel of each row; fewer make the table from every pixel.
constexpr std::int64_t kGlobalSampleAbove = std::int64_t{1} << 25;

// ---- The frames on the screen

// A frame centred on the screen, as red, green, blue and a flag per pixel: opaque or not.
struct TScreenFrame {
  std::vector<std::uint8_t> Rgb;
  std::vector<std::uint8_t> Opaque;
  bool AnyClear = false;
};

TScreenFrame PlaceOnScreen(const RgbaFrame& picture, int width, int height,
                           std::optional<TColor> transparent) {
  TScreenFrame frame;
  const std::size_t count = std::size_t(width) * height;
  frame.Rgb.assign(count * 3, 0);
  frame.Opaque.assign(count, 0);
  const int left = (width - picture.Width) / 2;
  const int top = (height - picture.Height) / 2;
  for (int y = 0; y < picture.Height; ++y) {
    const std::uint8_t* source = &picture.Rgba[std::size_t(y) * picture.Width * 4];
    const std::size_t at = std::size_t(top + y) * width + left;
    for (int x = 0; x < picture.Width; ++x, source += 4) {
      std::uint8_t* target = &frame.Rgb[(at + x) * 3];
      target[0] = source[0];
      target[1] = source[1];
      target[2] = source[2];
      bool opaque = source[3] >= 128;
      if (opaque && transparent && source[0] == GetRValue(*transparent) &&
          source[1] == GetGValue(*transparent) && source[2] == GetBValue(*transparent))
        opaque = false;
      frame.Opaque[at + x] = opaque ? 1 : 0;
    }
  }
  frame.AnyClear = std::find(frame.Opaque.begin(), frame.Opaque.end(), 0) != frame.Opaque.end();
  return frame;
}

struct TRegion {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

// What one frame stores: the region, and per pixel of it whether it is drawn.
struct TFramePlan {
  TRegion Region;
  std::vector<std::uint8_t> Drawn;
  bool AnySkipped = false;
};

TFramePlan PlanFrame(const TScreenFrame& frame, const TScreenFrame* previous, int width,
                     int height) {
  // A pixel is drawn when it is opaque and, after an opaque frame, when it changed.
  const auto drawn = [&](std::size_t i) {
    if (!frame.Opaque[i]) return false;
    if (previous == nullptr) return true;
    return std::memcmp(&frame.Rgb[i * 3], &previous->Rgb[i * 3], 3) != 0;
  };
  int left = width, right = -1, top = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const std::size_t row = std::size_t(y) * width;
    int first = 0;
    while (first < width && !drawn(row + first)) ++first;
    if (first == width) continue;
    int last = width - 1;
    while (!drawn(row + last)) --last;
    left = std::min(left, first);
    right = std::max(right, last);
    if (top < 0) top = y;
    bottom = y;
  }
  TFramePlan plan;
  if (right < 0) {
    // Nothing to draw: one pixel keeps the frame (and its delay). After an opaque frame it
    // shows what is there; otherwise it is transparent.
    plan.Region = {0, 0, 1, 1};
    plan.Drawn.assign(1, previous != nullptr && frame.Opaque[0] ? 1 : 0);
    plan.AnySkipped = plan.Drawn[0] == 0;
    return plan;
  }
  plan.Region = {left, top, right - left + 1, bottom - top + 1};
  plan.Drawn.resize(std::size_t(plan.Region.Width) * plan.Region.Height);
  for (int y = 0; y < plan.Region.Height; ++y) {
    for (int x = 0; x < plan.Region.Width; ++x) {
      const bool on = drawn(std::size_t(top + y) * width + left + x);
      plan.Drawn[std::size_t(y) * plan.Region.Width + x] = on ? 1 : 0;
      plan.AnySkipped = plan.AnySkipped || !on;
    }
  }
  return plan;
}

std::uint32_t Key(const std::uint8_t* rgb) {
  return std::uint32_t{rgb[0]} | std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[2]} << 16;
}

// The distinct colors of the drawn pixels, in order of appearance; stops after limit + 1.
std::vector<std::uint32_t> DistinctColors(const TScreenFrame& frame, const TFramePlan& plan,
                                          int width, std::size_t limit) {
  std::vector<std::uint32_t> colors;
  std::unordered_map<std::uint32_t, int> seen;
  std::uint32_t last = 0xFFFFFFFF;
  for (int y = 0; y < plan.Region.Height; ++y) {
    for (int x = 0; x < plan.Region.Width; ++x) {
      if (!plan.Drawn[std::size_t(y) * plan.Region.Width + x]) continue;
      const std::uint32_t key = Key(
          &frame.Rgb[(std::size_t(plan.Region.Top + y) * width + plan.Region.Left + x) * 3]);
      if (key == last) continue;
      last = key;
      if (seen.emplace(key, 0).second) {
        colors.push_back(key);
        if (colors.size() > limit) return colors;
      }
    }
  }
  return colors;
}

// The region as a 24-bit bitmap; pixels not drawn take their drawn left neighbour's color
// (or the nearest drawn one before them), so that they pull no color into the reduction.
std::unique_ptr<TBitmap> RegionBitmap(const TScreenFrame& frame, const TFramePlan& plan,
                                      int width) {
  const TRegion& r = plan.Region;
  const int rowBytes = (r.Width * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> rows(std::size_t(rowBytes) * r.Height);
  std::uint8_t fill[3] = {0, 0, 0};
  for (int y = 0; y < r.Height; ++y) {
    std::uint8_t* target = &rows[std::size_t(y) * rowBytes];
    for (int x = 0; x < r.Width; ++x, target += 3) {
      const std::uint8_t* source =
          &frame.Rgb[(std::size_t(r.Top + y) * width + r.Left + x) * 3];
      if (plan.Drawn[std::size_t(y) * r.Width + x]) std::memcpy(fill, source, 3);
      target[0] = fill[2];
      target[1] = fill[1];
      target[2] = fill[0];
    }
  }
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->LoadFromDIB(r.Width, -r.Height, TPixelFormat::pf24bit, {}, std::move(rows));
  return bitmap;
}

// Feeds the drawn pixels (every step-th of a row) to the quantizer.
void AddToQuantizer(TColorQuantizer& quantizer, const TScreenFrame& frame,
                    const TFramePlan& plan, int width, int step) {
  const TRegion& r = plan.Region;
  std::vector<std::uint8_t> bgr(std::size_t(r.Width) * 3);
  for (int y = 0; y < r.Height; ++y) {
    const std::uint8_t* drawn = &plan.Drawn[std::size_t(y) * r.Width];
    const std::uint8_t* row = &frame.Rgb[(std::size_t(r.Top + y) * width + r.Left) * 3];
    std::uint8_t* out = bgr.data();
    for (int x = 0; x < r.Width; x += step) {
      if (!drawn[x]) continue;
      const std::uint8_t* p = row + std::size_t(x) * 3;
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      out += 3;
    }
    const auto count = static_cast<int>((out - bgr.data()) / 3);
    if (count > 0) quantizer.AddPixels(bgr.data(), count);
  }
}

std::vector<TPaletteEntry> QuantizerColors(TColorQuantizer& quantizer) {
  std::array<TRGBQuad, 256> table{};
  const int count = quantizer.ExtractColorTable(table);
  std::vector<TPaletteEntry> colors;
  for (int i = 0; i < count; ++i)
    colors.push_back({table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0});
  return colors;
}

// Moves every entry to the mean of the drawn pixels mapped to it (one step of k-means);
// entries no pixel took stay.
void RefineColors(const TScreenFrame& frame, const TFramePlan& plan, int width,
                  const std::vector<std::uint8_t>& indices, std::vector<TPaletteEntry>& colors) {
  std::vector<std::array<std::int64_t, 4>> sums(colors.size(), {0, 0, 0, 0});
  const TRegion& r = plan.Region;
  for (int y = 0; y < r.Height; ++y) {
    for (int x = 0; x < r.Width; ++x) {
      const std::size_t k = std::size_t(y) * r.Width + x;
      if (!plan.Drawn[k]) continue;
      const std::uint8_t* p = &frame.Rgb[(std::size_t(r.Top + y) * width + r.Left + x) * 3];
      auto& sum = sums[indices[k]];
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
      ++sum[3];
    }
  }
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const auto& sum = sums[i];
    if (sum[3] == 0) continue;
    colors[i] = {static_cast<std::uint8_t>((sum[0] + sum[3] / 2) / sum[3]),
                 static_cast<std::uint8_t>((sum[1] + sum[3] / 2) / sum[3]),
                 static_cast<std::uint8_t>((sum[2] + sum[3] / 2) / sum[3]), 0};
  }
}

std::vector<std::uint8_t> MapNearest(const TScreenFrame& frame, const TFramePlan& plan, int width,
                                     const std::vector<TPaletteEntry>& colors) {
  const TRegion& r = plan.Region;
  std::vector<std::uint8_t> indices(std::size_t(r.Width) * r.Height, 0);
  TNearestColorSearch nearest(colors);
  for (int y = 0; y < r.Height; ++y) {
    for (int x = 0; x < r.Width; ++x) {
      const std::size_t k = std::size_t(y) * r.Width + x;
      if (!plan.Drawn[k]) continue;
      const std::uint8_t* p = &frame.Rgb[(std::size_t(r.Top + y) * width + r.Left + x) * 3];
      indices[k] = nearest.Find(p[0], p[1], p[2]);
    }
  }
  return indices;
}

// A frame's pixels as indices into colors: exact colors through a map when every drawn
// color is in the table; the nearest entry for the octree's table without dithering (after
// moving the table's entries to the means of their pixels, when refine); else the codec's
// reduction with the ditherer.
std::vector<std::uint8_t> MapPixels(const TScreenFrame& frame, const TFramePlan& plan, int width,
                                    std::vector<TPaletteEntry>& colors, bool exact,
                                    const TEncodeSettings& options, bool refine) {
  const TRegion& r = plan.Region;
  if (!exact && options.Method == TReductionMethod::rdOctree &&
      options.Dither == TDitherKind::dkNearestColor) {
    std::vector<std::uint8_t> indices = MapNearest(frame, plan, width, colors);
    if (!refine) return indices;
    RefineColors(frame, plan, width, indices, colors);
    return MapNearest(frame, plan, width, colors);
  }
  std::vector<std::uint8_t> indices(std::size_t(r.Width) * r.Height, 0);
  if (exact) {
    std::unordered_map<std::uint32_t, std::uint8_t> index;
    for (std::size_t i = 0; i < colors.size(); ++i) {
      const std::uint8_t rgb[3] = {colors[i].peRed, colors[i].peGreen, colors[i].peBlue};
      index.emplace(Key(rgb), static_cast<std::uint8_t>(i));
    }
    for (int y = 0; y < r.Height; ++y) {
      for (int x = 0; x < r.Width; ++x) {
        const std::size_t k = std::size_t(y) * r.Width + x;
        if (!plan.Drawn[k]) continue;
        const auto found =
            index.find(Key(&frame.Rgb[(std::size_t(r.Top + y) * width + r.Left + x) * 3]));
        if (found != index.end()) indices[k] = found->second;
      }
    }
    return indices;
  }
  const std::unique_ptr<TBitmap> source = RegionBitmap(frame, plan, width);
  const HPALETTE palette = CreatePalette(colors);
  const TReductionMethod method = options.Method == TReductionMethod::rdOctree
                                      ? TReductionMethod::rdCustomPalette
                                      : options.Method;
  const std::unique_ptr<TBitmap> reduced =
      ReduceBitmap(*source, method, options.Dither, palette, 8);
  for (int y = 0; y < r.Height; ++y)
    std::memcpy(&indices[std::size_t(y) * r.Width], std::as_const(*reduced).ScanLine(y),
                std::size_t(r.Width));
  return indices;
}

class TAnimationMaker {
 public:
  TAnimationMaker(const TEncodeSettings& options, RgbaFrameSource& source,
                  const std::function<void(std::size_t, std::size_t)>& progress, TTaskPool& pool)
      : FOptions(options), FSource(source), FCount(source.Count()), FProgress(progress),
        FPool(pool) {}

  // The animation in the file model, ready to be written.
  std::unique_ptr<TGIFImage> Make() {
    if (FCount == 0) ArgumentError("An animation needs at least one frame");
    MeasureScreen();
    // Opaque frames store what changed; the first frame with transparent pixels starts the
    // work again, storing every frame whole.
    if (!Encode(false)) Encode(true);
    // Tables that fit together become one global table, which each frame then need not
    // carry; more colors would be folded onto others, so then each frame keeps its own.
    if (FOptions.Optimize && FAllColors.size() < 256) FImage->OptimizeColorTables();
    if (FOptions.Optimize) {
      FImage->OptimizeImage(kAllSteps, TReductionMethod::rdKeepColors,
                            TDitherKind::dkNearestColor, 8);
      ChooseSmallerForms(*FImage);
    }
    return std::move(FImage);
  }

 private:
  void MeasureScreen() {
    for (std::size_t i = 0; i < FCount; ++i) {
      const auto [width, height] = CallCaller([&] { return FSource.FrameSize(i); });
      if (width < 1 || height < 1 || width > 65535 || height > 65535) {
        ArgumentError("Frame " + std::to_string(i + 1) + " is " + std::to_string(width) + " x " +
                      std::to_string(height) + " pixels; frames hold 1 to 65535 in each direction");
      }
      FWidth = std::max(FWidth, width);
      FHeight = std::max(FHeight, height);
    }
  }

  // The frame on the screen, and its delay in milliseconds.
  TScreenFrame ReadFrame(std::size_t index, int* delayMs = nullptr) {
    const RgbaFrame frame = CallCaller([&] { return FSource.Frame(index); });
    if (frame.Width < 1 || frame.Height < 1 || frame.Width > FWidth || frame.Height > FHeight)
      ArgumentError("Frame " + std::to_string(index + 1) + " changed its size");
    if (frame.Rgba.size() != std::size_t(frame.Width) * frame.Height * 4) {
      ArgumentError("Frame " + std::to_string(index + 1) +
                    " does not hold 4 bytes for each of its pixels");
    }
    if (frame.DelayMs < 0) ArgumentError("Frame " + std::to_string(index + 1) + " has a negative delay");
    if (delayMs != nullptr) *delayMs = frame.DelayMs;
    return PlaceOnScreen(frame, FWidth, FHeight, FOptions.Transparent);
  }

  void Report(std::size_t done, std::size_t total) {
    if (FProgress) CallCaller([&] { FProgress(done, total); });
  }

  // The one table of --palette global (octree and keepcolors; fixed tables are the same
  // in every frame anyway).
  void MakeGlobalTable(bool transparentMode) {
    FGlobalColors.clear();
    FGlobalExact = false;
    if (!FOptions.GlobalPalette) return;
    if (FOptions.Method != TReductionMethod::rdOctree &&
        FOptions.Method != TReductionMethod::rdKeepColors)
      return;
    // One entry stays free for the transparent index that unchanged pixels take.
    const int limit = FCount > 1 || transparentMode
                          ? std::min(FOptions.Colors, 255)
                          : FOptions.Colors;
    TColorQuantizer quantizer(256, 8);
    TColorQuantizer reduced(limit, 8);
    const std::int64_t total = std::int64_t{FWidth} * FHeight *
                               static_cast<std::int64_t>(FCount);
    const int step = total > kGlobalSampleAbove ? 4 : 1;
    bool fits = true;
    for (std::size_t i = 0; i < FCount; ++i) {
      const TScreenFrame frame = ReadFrame(i);
      TFramePlan plan;
      plan.Region = {0, 0, FWidth, FHeight};
      plan.Drawn = frame.Opaque;
      if (fits) {
        AddToQuantizer(quantizer, frame, plan, FWidth, step);
        fits = quantizer.LeafTotal() <= limit;
      }
      AddToQuantizer(reduced, frame, plan, FWidth, step);
    }
    // Up to the limit the first quantizer never merged: its leaves are the exact colors.
    FGlobalExact = fits && step == 1;
    if (FOptions.Method == TReductionMethod::rdKeepColors && !FGlobalExact)
      ArgumentError(std::string(gif_msg::TooManyColorsToKeep));
    FGlobalColors = QuantizerColors(reduced);
    if (FGlobalColors.empty()) FGlobalColors.push_back({0, 0, 0, 0});
  }

  // A frame's pixels as indices into its table (the global one, or a table of its own),
  // worked out on the pool; the plan may come back drawing every pixel.
  struct TReducedFrame {
    TFramePlan Plan;
    std::vector<TPaletteEntry> Colors;  // the frame's own table; empty on the global one
    std::vector<std::uint8_t> Indices;
  };

  bool Encode(bool transparentMode) {
    FMustClear = transparentMode;
    FAllColors.clear();
    FImage = std::make_unique<TGIFImage>();
    FImage->FramePool = &FPool;
    FImage->MaxImagePixels = std::max<std::int64_t>(
        FImage->MaxImagePixels,
        std::int64_t{FWidth} * FHeight * static_cast<std::int64_t>(FCount));
    FImage->SetWidth(FWidth);
    FImage->SetHeight(FHeight);
    MakeGlobalTable(transparentMode);
    const bool global = !FGlobalColors.empty();
    int globalClear = -1;
    if (global) {
      for (const TPaletteEntry& c : FGlobalColors)
        FImage->GlobalColorTable().AppendColor(RGBColor(c.peRed, c.peGreen, c.peBlue));
      if (FImage->GlobalColorTable().EntryCount() < 256)
        globalClear = FImage->GlobalColorTable().AppendColor(clBlack);
    }

    // Frames are read and planned here in order (a plan needs the frame before), and
    // reduced on the pool a few frames ahead of the one added to the image.
    struct TPending {
      int DelayMs = 0;
      std::future<TReducedFrame> Reduced;
      // The frame has transparent pixels where opaque frames were expected: the work
      // starts again once the frames before it are done (so that their errors come first).
      bool Restart = false;
      // Reading stops after this frame (it restarts the work or could not be read).
      bool Last = false;
    };
    std::deque<TPending> pending;
    const TWaitOnExit join(FPool, pending, [](const TPending& frame) -> const auto& { return frame.Reduced; });
    const std::size_t maxAhead = static_cast<std::size_t>(FPool.Threads()) * 2;
    std::shared_ptr<const TScreenFrame> previous;
    const std::size_t total = FCount;
    std::size_t next = 0;
    for (std::size_t i = 0; i < total; ++i) {
      // Reading stops at a frame that cannot be read or that restarts the work: what it
      // raises is raised when its turn comes.
      while (next < total && pending.size() < maxAhead &&
             (pending.empty() || !pending.back().Last)) {
        TPending entry;
        try {
          auto frame = std::make_shared<const TScreenFrame>(ReadFrame(next, &entry.DelayMs));
          if (frame->AnyClear && !transparentMode) {
            entry.Restart = true;
            entry.Last = true;
          } else {
            TFramePlan plan = PlanFrame(
                *frame, transparentMode || !previous ? nullptr : previous.get(), FWidth, FHeight);
            const auto work = static_cast<std::int64_t>(plan.Drawn.size());
            entry.Reduced =
                FPool.SubmitWork(work, [this, frame, plan = std::move(plan)]() mutable {
                  return Reduce(*frame, std::move(plan));
                });
            if (!transparentMode) previous = std::move(frame);
          }
        } catch (...) {
          std::promise<TReducedFrame> failed;
          failed.set_exception(std::current_exception());
          entry.Reduced = failed.get_future();
          entry.Last = true;
        }
        pending.push_back(std::move(entry));
        ++next;
      }
      if (pending.front().Restart) return false;
      const int delayMs = pending.front().DelayMs;
      TReducedFrame reduced = FPool.Wait(pending.front().Reduced);
      pending.pop_front();
      const TFramePlan& plan = reduced.Plan;
      std::vector<std::uint8_t>& indices = reduced.Indices;

      auto gifFrame = std::make_unique<TGIFSubImage>(FImage.get());
      gifFrame->SetFrameBounds(static_cast<std::uint16_t>(plan.Region.Left),
                               static_cast<std::uint16_t>(plan.Region.Top),
                               static_cast<std::uint16_t>(plan.Region.Width),
                               static_cast<std::uint16_t>(plan.Region.Height));
      int clear = -1;
      if (global) {
        clear = plan.AnySkipped ? globalClear : -1;
      } else {
        TGIFLocalColorMap& table = gifFrame->LocalColorTable();
        for (const TPaletteEntry& c : reduced.Colors) {
          table.AppendColor(RGBColor(c.peRed, c.peGreen, c.peBlue));
          if (FAllColors.size() < 256) FAllColors.insert(RGBColor(c.peRed, c.peGreen, c.peBlue));
        }
        clear = plan.AnySkipped ? table.AppendColor(clBlack) : -1;
      }
      if (clear >= 0) {
        for (std::size_t k = 0; k < indices.size(); ++k)
          if (!plan.Drawn[k]) indices[k] = static_cast<std::uint8_t>(clear);
      }
      gifFrame->AllocatePixels();
      std::memcpy(gifFrame->PixelData(), indices.data(), indices.size());

      if (i == 0 && FOptions.Loop && total > 1) {
        auto loop = std::make_unique<TGIFAppExtNSLoop>(gifFrame.get());
        loop->SetLoopCount(static_cast<std::uint16_t>(*FOptions.Loop));
        gifFrame->FrameExtensions().Add(std::move(loop));
      }
      auto control = std::make_unique<TGIFGraphicControlExtension>(gifFrame.get());
      control->SetDelay(static_cast<std::uint16_t>(std::min(65535, (delayMs + 5) / 10)));
      control->SetDisposalMethod(transparentMode ? kRestoreBackground : kKeep);
      if (clear >= 0) {
        control->SetTransparentIndex(static_cast<std::uint8_t>(clear));
        control->SetIsTransparent(true);
      }
      gifFrame->FrameExtensions().Add(std::move(control));
      FImage->AddFrame(std::move(gifFrame));
      Report(i + 1, total);
    }
    return true;
  }

  // The frame's drawn pixels as indices into the global table, or into a table of its own
  // (when a transparent index is needed, an entry stays free for it). Unchanged pixels may
  // instead be drawn in their own colors (the plan then draws every pixel), so that a frame
  // of exactly 256 colors keeps them all. Reads the maker's settings only.
  TReducedFrame Reduce(const TScreenFrame& frame, TFramePlan plan) const {
    TReducedFrame reduced;
    if (!FGlobalColors.empty()) {
      std::vector<TPaletteEntry> colors = FGlobalColors;
      reduced.Indices = MapPixels(frame, plan, FWidth, colors, FGlobalExact, FOptions, false);
      reduced.Plan = std::move(plan);
      return reduced;
    }
    std::vector<TPaletteEntry>& colors = reduced.Colors;
    std::vector<std::uint8_t>& indices = reduced.Indices;
    const bool octree = FOptions.Method == TReductionMethod::rdOctree ||
                        FOptions.Method == TReductionMethod::rdKeepColors;
    if (octree) {
      const auto limit = static_cast<std::size_t>(FOptions.Colors);
      std::vector<std::uint32_t> distinct = DistinctColors(frame, plan, FWidth, limit);
      bool exact = distinct.size() <= limit && (!plan.AnySkipped || distinct.size() < 256);
      if (!exact && distinct.size() <= limit && !FMustClear) {
        TFramePlan whole = DrawEverything(plan);
        std::vector<std::uint32_t> all = DistinctColors(frame, whole, FWidth, 256);
        if (all.size() <= limit) {
          plan = std::move(whole);
          distinct = std::move(all);
          exact = true;
        }
      }
      if (FOptions.Method == TReductionMethod::rdKeepColors && !exact)
        ArgumentError(std::string(gif_msg::TooManyColorsToKeep));
      if (exact) {
        for (const std::uint32_t key : distinct)
          colors.push_back({static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                            static_cast<std::uint8_t>(key >> 16), 0});
      } else {
        TColorQuantizer quantizer(plan.AnySkipped ? std::min(FOptions.Colors, 255)
                                                  : FOptions.Colors,
                                  8);
        AddToQuantizer(quantizer, frame, plan, FWidth, 1);
        colors = QuantizerColors(quantizer);
      }
      if (colors.empty()) colors.push_back({0, 0, 0, 0});
      indices = MapPixels(frame, plan, FWidth, colors, exact, FOptions, true);
    } else {
      // A fixed table may use all 256 entries: unchanged pixels are drawn, and transparent
      // ones take entry 255 when the table is full, whose pixels go to the nearest other.
      if (!FMustClear) plan = DrawEverything(plan);
      const std::unique_ptr<TBitmap> source = RegionBitmap(frame, plan, FWidth);
      const std::unique_ptr<TBitmap> reducedBitmap =
          ReduceBitmap(*source, FOptions.Method, FOptions.Dither, nullptr, 8);
      const TRegion& r = plan.Region;
      indices.resize(std::size_t(r.Width) * r.Height);
      for (int y = 0; y < r.Height; ++y)
        std::memcpy(&indices[std::size_t(y) * r.Width], std::as_const(*reducedBitmap).ScanLine(y),
                    std::size_t(r.Width));
      colors = reducedBitmap->ColorTable();
      const std::uint8_t highest = *std::max_element(indices.begin(), indices.end());
      colors.resize(std::min<std::size_t>(colors.size(), std::size_t{highest} + 1));
      if (plan.AnySkipped && colors.size() == 256) {
        const TPaletteEntry last = colors[255];
        const int other = NearestPaletteIndex(colors.data(), 255, last.peRed, last.peGreen,
                                              last.peBlue);
        for (std::uint8_t& index : indices)
          if (index == 255) index = static_cast<std::uint8_t>(other);
        colors.pop_back();
      }
    }
    reduced.Plan = std::move(plan);
    return reduced;
  }

  static TFramePlan DrawEverything(const TFramePlan& plan) {
    TFramePlan whole;
    whole.Region = plan.Region;
    whole.Drawn.assign(plan.Drawn.size(), 1);
    return whole;
  }

  const TEncodeSettings& FOptions;
  RgbaFrameSource& FSource;
  std::size_t FCount;
  const std::function<void(std::size_t, std::size_t)>& FProgress;
  TTaskPool& FPool;
  int FWidth = 0;
  int FHeight = 0;
  std::unique_ptr<TGIFImage> FImage;
  std::vector<TPaletteEntry> FGlobalColors;
  bool FGlobalExact = false;
  // The colors of all local tables, up to 256 of them.
  std::unordered_set<TColor> FAllColors;
  // Skipped pixels are transparent ones (not unchanged ones, which may show their color).
  bool FMustClear = false;
};

TEncodeSettings Settings(const GifEncodeOptions& options) {
  TEncodeSettings settings;
  if (options.Colors < 2 || options.Colors > 256)
    ArgumentError("Colors must be 2 to 256, not " + std::to_string(options.Colors));
  if (options.Threads < 0)
    ArgumentError("Threads must be 0 (the machine's) or more, not " + std::to_string(options.Threads));
  if (options.LoopCount && (*options.LoopCount < 0 || *options.LoopCount > 65535))
    ArgumentError("The loop count must be 0 to 65535, not " + std::to_string(*options.LoopCount));
  // The other methods make tables of their own; keepcolors keeps up to 256.
  settings.Colors = options.Reduction == GifReduction::Octree ? options.Colors : 256;
  switch (options.Reduction) {
    case GifReduction::Octree: settings.Method = TReductionMethod::rdOctree; break;
    case GifReduction::KeepColors: settings.Method = TReductionMethod::rdKeepColors; break;
    case GifReduction::OctreeSystem: settings.Method = TReductionMethod::rdOctreeSystem; break;
    case GifReduction::Web216: settings.Method = TReductionMethod::rdWeb216; break;
    case GifReduction::Gray256: settings.Method = TReductionMethod::rdGray256; break;
    case GifReduction::Halftone256: settings.Method = TReductionMethod::rdHalftone256; break;
    case GifReduction::System20: settings.Method = TReductionMethod::rdSystem20; break;
    case GifReduction::SystemGray4: settings.Method = TReductionMethod::rdSystemGray4; break;
    case GifReduction::BlackWhite: settings.Method = TReductionMethod::rdBlackWhite; break;
    default: ArgumentError("Unknown reduction method");
  }
  switch (options.Dither) {
    case GifDither::NearestColor: settings.Dither = TDitherKind::dkNearestColor; break;
    case GifDither::FloydSteinberg: settings.Dither = TDitherKind::dkFloydSteinberg; break;
    case GifDither::Stucki: settings.Dither = TDitherKind::dkStucki; break;
    case GifDither::Sierra: settings.Dither = TDitherKind::dkSierra; break;
    case GifDither::JarvisJudiceNinke: settings.Dither = TDitherKind::dkJarvisJudiceNinke; break;
    case GifDither::StevensonArce: settings.Dither = TDitherKind::dkStevensonArce; break;
    case GifDither::Burkes: settings.Dither = TDitherKind::dkBurkes; break;
    default: ArgumentError("Unknown ditherer");
  }
  settings.GlobalPalette = options.GlobalPalette;
  if (options.TransparentColor) {
    const Rgb color = *options.TransparentColor;
    settings.Transparent = RGBColor(color.Red, color.Green, color.Blue);
  }
  settings.Loop = options.LoopCount;
  settings.Optimize = options.Optimize;
  return settings;
}

class TSpanSource : public RgbaFrameSource {
 public:
  explicit TSpanSource(std::span<const RgbaFrame> frames) : FFrames(frames) {}
  std::size_t Count() const override { return FFrames.size(); }
  std::pair<int, int> FrameSize(std::size_t index) override {
    return {FFrames[index].Width, FFrames[index].Height};
  }
  RgbaFrame Frame(std::size_t index) override { return FFrames[index]; }

 private:
  std::span<const RgbaFrame> FFrames;
};

// The image's frames are worked on with pool, which must outlive the image.
std::unique_ptr<TGIFImage> MakeImage(RgbaFrameSource& frames, const GifEncodeOptions& options,
                                     TTaskPool& pool) {
  const TEncodeSettings settings = Settings(options);
  TAnimationMaker maker(settings, frames, options.OnProgress, pool);
  return maker.Make();
}

// An optimized image is written by the size optimizer: each frame's shortest coding, where
// frames of more than 65536 pixels take the plain coder's (the other coders then cost half
// the time of an encoding and gained under 0.03 % on photographic and gradient animations).
void SaveImage(TGIFImage& image, bool optimized, TStream& stream) {
  TSmallestSaveOptions options;
  options.MostPixelsForOtherCoders = 65536;
  if (optimized)
    SaveSmallest(image, stream, nullptr, options);
  else
    image.SaveToStream(stream);
}

std::vector<std::uint8_t> ImageBytes(TGIFImage& image, bool optimized) {
  TMemoryStream stream;
  SaveImage(image, optimized, stream);
  return stream.TakeBytes();
}

void WriteImage(const std::string& path, TGIFImage& image, bool optimized) {
  Guarded(GifError::Kind::File, [&] {
    SaveFileAtomically(path, [&](TStream& stream) { SaveImage(image, optimized, stream); });
  });
}

// ---- writing indexed frames

void CheckTable(const std::vector<Rgb>& colors, const std::string& what) {
  if (colors.size() > 256)
    ArgumentError(what + " holds " + std::to_string(colors.size()) + " colors; 256 at most");
}

std::unique_ptr<TGIFImage> IndexedImage(const GifAnimation& animation,
                                        const GifWriteOptions& options) {
  if (animation.Frames.empty()) ArgumentError("An animation needs at least one frame");
  if (animation.Width < 0 || animation.Width > 65535 || animation.Height < 0 ||
      animation.Height > 65535)
    ArgumentError(std::string(gif_msg::InvalidImageDimensions));
  if (animation.BackgroundIndex < 0 || animation.BackgroundIndex > 255)
    ArgumentError("The background index must be 0 to 255");
  if (animation.LoopCount && (*animation.LoopCount < 0 || *animation.LoopCount > 65535))
    ArgumentError("The loop count must be 0 to 65535");
  CheckTable(animation.GlobalColors, "The global color table");
  auto image = std::make_unique<TGIFImage>();
  std::int64_t pixels = 0;
  for (const GifFrame& frame : animation.Frames)
    pixels += std::int64_t{std::max(frame.Width, 0)} * std::max(frame.Height, 0);
  image->MaxImagePixels = std::max(image->MaxImagePixels, pixels);
  image->SetWidth(animation.Width);
  image->SetHeight(animation.Height);
  for (const Rgb& color : animation.GlobalColors)
    image->GlobalColorTable().AppendColor(RGBColor(color.Red, color.Green, color.Blue));
  image->Header().ScreenDescriptor().SetBackgroundIndex(
      static_cast<std::uint8_t>(animation.BackgroundIndex));
  for (std::size_t i = 0; i < animation.Frames.size(); ++i) {
    const GifFrame& frame = animation.Frames[i];
    const std::string name = "Frame " + std::to_string(i + 1);
    if (frame.Width < 1 || frame.Height < 1 || frame.Left < 0 || frame.Top < 0 ||
        frame.Left + frame.Width > animation.Width || frame.Top + frame.Height > animation.Height)
      ArgumentError(name + " does not lie on the screen");
    if (frame.Indices.size() != std::size_t(frame.Width) * frame.Height)
      ArgumentError(name + " does not hold one index for each of its pixels");
    CheckTable(frame.LocalColors, name + "'s color table");
    const std::vector<Rgb>& colors = animation.ColorsOf(frame);
    if (colors.empty()) ArgumentError(name + " has no color table, and there is no global one");
    if (frame.TransparentIndex < -1 || frame.TransparentIndex > 255)
      ArgumentError(name + "'s transparent index must be -1 to 255");
    for (const std::uint8_t index : frame.Indices) {
      if (index >= colors.size() && index != frame.TransparentIndex)
        ArgumentError(name + " uses an index past its color table");
    }
    if (frame.DelayMs < 0) ArgumentError(name + " has a negative delay");
    if (static_cast<std::uint8_t>(frame.Disposal) > 7)
      ArgumentError(name + "'s disposal must be 0 to 7");

    auto gifFrame = std::make_unique<TGIFSubImage>(image.get());
    gifFrame->SetFrameBounds(static_cast<std::uint16_t>(frame.Left),
                             static_cast<std::uint16_t>(frame.Top),
                             static_cast<std::uint16_t>(frame.Width),
                             static_cast<std::uint16_t>(frame.Height));
    for (const Rgb& color : frame.LocalColors)
      gifFrame->LocalColorTable().AppendColor(RGBColor(color.Red, color.Green, color.Blue));
    gifFrame->SetRowsInterlaced(frame.Interlaced);
    gifFrame->AllocatePixels();
    std::memcpy(gifFrame->PixelData(), frame.Indices.data(), frame.Indices.size());
    if (i == 0 && animation.LoopCount) {
      auto loop = std::make_unique<TGIFAppExtNSLoop>(gifFrame.get());
      loop->SetLoopCount(static_cast<std::uint16_t>(*animation.LoopCount));
      gifFrame->FrameExtensions().Add(std::move(loop));
    }
    if (frame.DelayMs != 0 || frame.TransparentIndex >= 0 ||
        frame.Disposal != GifDisposal::Unspecified) {
      auto control = std::make_unique<TGIFGraphicControlExtension>(gifFrame.get());
      control->SetDelay(static_cast<std::uint16_t>(std::min(65535, (frame.DelayMs + 5) / 10)));
      control->SetDisposalMethod(static_cast<std::uint8_t>(frame.Disposal));
      if (frame.TransparentIndex >= 0) {
        control->SetTransparentIndex(static_cast<std::uint8_t>(frame.TransparentIndex));
        control->SetIsTransparent(true);
      }
      gifFrame->FrameExtensions().Add(std::move(control));
    }
    image->AddFrame(std::move(gifFrame));
  }
  if (options.Optimize) {
    image->OptimizeImage(kAllSteps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
    ChooseSmallerForms(*image);
  }
  return image;
}

}  // namespace

std::vector<std::uint8_t> EncodeGif(RgbaFrameSource& frames, const GifEncodeOptions& options) {
  return Guarded(GifError::Kind::Argument, [&] {
    TTaskPool pool(options.Threads);
    const std::unique_ptr<TGIFImage> image = MakeImage(frames, options, pool);
    return ImageBytes(*image, options.Optimize);
  });
}

std::vector<std::uint8_t> EncodeGif(std::span<const RgbaFrame> frames,
                                    const GifEncodeOptions& options) {
  TSpanSource source(frames);
  return EncodeGif(source, options);
}

void WriteGifFile(const std::string& path, RgbaFrameSource& frames,
                  const GifEncodeOptions& options) {
  TTaskPool pool(options.Threads);
  const std::unique_ptr<TGIFImage> image =
      Guarded(GifError::Kind::Argument, [&] { return MakeImage(frames, options, pool); });
  WriteImage(path, *image, options.Optimize);
}

void WriteGifFile(const std::string& path, std::span<const RgbaFrame> frames,
                  const GifEncodeOptions& options) {
  TSpanSource source(frames);
  WriteGifFile(path, source, options);
}

std::vector<std::uint8_t> EncodeGif(const GifAnimation& animation, const GifWriteOptions& options) {
  return Guarded(GifError::Kind::Argument, [&] {
    const std::unique_ptr<TGIFImage> image = IndexedImage(animation, options);
    return ImageBytes(*image, options.Optimize);
  });
}

void WriteGifFile(const std::string& path, const GifAnimation& animation,
                  const GifWriteOptions& options) {
  const std::unique_ptr<TGIFImage> image =
      Guarded(GifError::Kind::Argument, [&] { return IndexedImage(animation, options); });
  WriteImage(path, *image, options.Optimize);
}

}  // namespace tolvo
