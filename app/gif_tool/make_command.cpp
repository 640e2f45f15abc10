#include "app/gif_tool/make_command.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <deque>
#include <future>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "app/gif_tool/gif_tool.h"
#include "color/nearest_color.h"
#include "color/octree.h"
#include "color/reduce.h"
#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif/size_optimizer.h"
#include "platform/atomic_file.h"
#include "pictures/picture_files.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/palettes.h"
#include "platform/platform_errors.h"
#include "platform/stream.h"
#include "platform/task_pool.h"

namespace tolvo {

namespace {

constexpr std::string_view kFramesOnly = "frames must be BMP, PNG or JPEG pictures";
constexpr std::uint8_t kKeep = 1;
constexpr std::uint8_t kRestoreBackground = 2;
// The step set of the whole-image optimizer: every step.
constexpr TGIFOptimizeSet kAllSteps = 0x1F;
// Above this many pixels over all frames, the global table is built from every fourth
// pixel of each row; fewer make the table from every pixel.
constexpr std::int64_t kGlobalSampleAbove = std::int64_t{1} << 25;

struct TName {
  std::string_view Name;
  std::uint8_t Value;
};

constexpr TName kMethodNames[] = {
    {"keepcolors", 0}, {"system20", 1},    {"halftone256", 2},  {"systemgray4", 3},
    {"blackwhite", 4}, {"gray256", 5},     {"web216", 6},       {"octree", 7},
    {"octreesystem", 8},
};
constexpr TName kDitherNames[] = {
    {"nearestcolor", 0}, {"floydsteinberg", 1},     {"stucki", 2}, {"sierra", 3},
    {"jarvisjudiceninke", 4}, {"stevensonarce", 5}, {"burkes", 6},
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::optional<std::uint8_t> FindName(std::span<const TName> names, std::string_view prefix,
                                     const std::string& name) {
  std::string key = Lower(name);
  if (key.starts_with(prefix)) key.erase(0, prefix.size());
  for (const TName& entry : names)
    if (key == entry.Name) return entry.Value;
  return std::nullopt;
}

[[noreturn]] void Usage(std::string_view pattern, std::initializer_list<std::string_view> values) {
  throw EGifToolUsage(FormatMessageText(pattern, values));
}

int ParseInteger(const std::string& text, const std::string& option, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    Usage(gif_tool_msg::BadNumber,
          {option, text, std::to_string(low), std::to_string(high)});
  }
  return value;
}

std::vector<int> ParseDelays(const std::string& text) {
  std::vector<int> delays;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    delays.push_back(ParseInteger(text.substr(start, comma - start), "--delay", 0, 655350));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return delays;
}

TColor ParseColor(const std::string& text) {
  std::string digits = text.starts_with('#') ? text.substr(1) : text;
  unsigned value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.size() != 6 || error != std::errc() || end != digits.data() + digits.size())
    Usage(gif_tool_msg::BadColor, {text});
  // RRGGBB as written; a TColor holds red in its low byte.
  return static_cast<TColor>((value >> 16 & 0xFF) | (value & 0xFF00) | (value & 0xFF) << 16);
}

void ReadList(std::istream& input, std::vector<std::string>& frames) {
  std::string line;
  while (std::getline(input, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) frames.push_back(line);
  }
}

// ---- The frames on the screen

// A frame centred on the screen, as red, green, blue and a flag per pixel: opaque or not.
struct TScreenFrame {
  std::vector<std::uint8_t> Rgb;
  std::vector<std::uint8_t> Opaque;
  bool AnyClear = false;
};

TScreenFrame PlaceOnScreen(const TRgbaPicture& picture, int width, int height,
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
                                    const TMakeOptions& options, bool refine) {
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
  TAnimationMaker(const TMakeOptions& options, std::ostream* progress, TTaskPool* pool,
                  std::ostream* data)
      : FOptions(options), FProgress(progress), FPool(pool), FData(data) {}

  void Run() {
    if (FOptions.Frames.empty()) throw EGifToolUsage(std::string(gif_tool_msg::NoFrames));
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
      // Then the size optimizer's choices, as tolvo-gif optimize makes them.
      PreferGlobalTable(*FImage, nullptr);
      MergeUnchangedFrames(*FImage);
      ChooseTransparentPixels(*FImage, nullptr);
    }
    FImage->FramePool = FPool;
    const auto save = [&](TStream& stream) {
      if (FOptions.Optimize)
        SaveSmallest(*FImage, stream, nullptr);
      else
        FImage->SaveToStream(stream);
    };
    if (IsStandardStream(FOptions.Destination) && FData != nullptr) {
      TMemoryStream bytes;
      save(bytes);
      FData->write(reinterpret_cast<const char*>(bytes.Memory()),
                   static_cast<std::streamsize>(bytes.Size()));
      FData->flush();
    } else {
      WorkOnFile(FOptions.Destination,
                 [&] { SaveFileAtomically(FOptions.Destination, save); });
    }
  }

  int FrameCount() const { return FImage ? FImage->Images().Count() : 0; }

 private:
  void MeasureScreen() {
    for (const std::string& name : FOptions.Frames) {
      const TPictureSize size =
          WorkOnFileFor(name, [&] { return ReadPictureSize(name, kFramesOnly); });
      if (size.Width > 65535 || size.Height > 65535) {
        WorkOnFile(name, [&] {
          RaisePlatformError<EInvalidGraphic>(
              gif_tool_msg::FrameTooLarge,
              {std::to_string(size.Width), std::to_string(size.Height)});
        });
      }
      FWidth = std::max(FWidth, size.Width);
      FHeight = std::max(FHeight, size.Height);
    }
  }

  // The frames in order, each read (on the pool, a few ahead of the one taken) as Take
  // asks for it.
  class TFrameSource {
   public:
    explicit TFrameSource(TAnimationMaker& maker) : FMaker(maker) {}
    // The frames still being read refer to the maker: they end first.
    ~TFrameSource() {
      for (const auto& future : FAhead) FMaker.FPool->WaitReady(future);
    }
    TFrameSource(const TFrameSource&) = delete;
    TFrameSource& operator=(const TFrameSource&) = delete;

    TScreenFrame Take(std::size_t index) {
      if (FMaker.FPool == nullptr || FMaker.FPool->Threads() == 1) return FMaker.ReadFrame(index);
      const std::size_t ahead = static_cast<std::size_t>(FMaker.FPool->Threads()) + 1;
      const std::size_t total = FMaker.FOptions.Frames.size();
      while (FNext < total && FNext < index + ahead) {
        const std::size_t next = FNext++;
        FAhead.push_back(FMaker.FPool->Submit([this, next] { return FMaker.ReadFrame(next); }));
      }
      std::future<TScreenFrame> frame = std::move(FAhead.front());
      FAhead.pop_front();
      return FMaker.FPool->Wait(frame);
    }

   private:
    TAnimationMaker& FMaker;
    std::deque<std::future<TScreenFrame>> FAhead;
    std::size_t FNext = 0;
  };

  TScreenFrame ReadFrame(std::size_t index) {
    const std::string& name = FOptions.Frames[index];
    return WorkOnFileFor(name, [&] {
      const TRgbaPicture picture = ReadPictureFile(name, kFramesOnly);
      return PlaceOnScreen(picture, FWidth, FHeight, FOptions.Transparent);
    });
  }

  void Report(std::size_t done, std::size_t total) {
    if (FProgress == nullptr) return;
    *FProgress << "\rtolvo-gif make: " << done << " of " << total << " frames"
               << (done == total ? "\n" : "") << std::flush;
  }

  // The one table of --palette global (octree and keepcolors; fixed tables are the same
  // in every frame anyway).
  void MakeGlobalTable(bool transparentMode) {
    FGlobalColors.clear();
    FGlobalExact = false;
    if (FOptions.Palette != TPaletteMode::pmGlobal) return;
    if (FOptions.Method != TReductionMethod::rdOctree &&
        FOptions.Method != TReductionMethod::rdKeepColors)
      return;
    // One entry stays free for the transparent index that unchanged pixels take.
    const int limit = FOptions.Frames.size() > 1 || transparentMode
                          ? std::min(FOptions.Colors, 255)
                          : FOptions.Colors;
    TColorQuantizer quantizer(256, 8);
    TColorQuantizer reduced(limit, 8);
    const std::int64_t total = std::int64_t{FWidth} * FHeight *
                               static_cast<std::int64_t>(FOptions.Frames.size());
    const int step = total > kGlobalSampleAbove ? 4 : 1;
    bool fits = true;
    TFrameSource source(*this);
    for (std::size_t i = 0; i < FOptions.Frames.size(); ++i) {
      const TScreenFrame frame = source.Take(i);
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
      RaisePlatformError<EInvalidGraphic>(gif_tool_msg::TooManyColors);
    FGlobalColors = QuantizerColors(reduced);
    if (FGlobalColors.empty()) FGlobalColors.push_back({0, 0, 0, 0});
  }

  bool Encode(bool transparentMode) {
    FMustClear = transparentMode;
    FAllColors.clear();
    FImage = std::make_unique<TGIFImage>();
    FImage->MaxImagePixels = std::max<std::int64_t>(
        FImage->MaxImagePixels,
        std::int64_t{FWidth} * FHeight * static_cast<std::int64_t>(FOptions.Frames.size()));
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

    std::optional<TScreenFrame> previous;
    const std::size_t total = FOptions.Frames.size();
    TFrameSource source(*this);
    for (std::size_t i = 0; i < total; ++i) {
      TScreenFrame frame = source.Take(i);
      if (frame.AnyClear && !transparentMode) return false;
      TFramePlan plan =
          PlanFrame(frame, transparentMode || !previous ? nullptr : &*previous, FWidth, FHeight);

      auto gifFrame = std::make_unique<TGIFSubImage>(FImage.get());
      gifFrame->SetFrameBounds(static_cast<std::uint16_t>(plan.Region.Left),
                               static_cast<std::uint16_t>(plan.Region.Top),
                               static_cast<std::uint16_t>(plan.Region.Width),
                               static_cast<std::uint16_t>(plan.Region.Height));
      int clear = -1;
      std::vector<std::uint8_t> indices;
      if (global) {
        indices = MapPixels(frame, plan, FWidth, FGlobalColors, FGlobalExact, FOptions, false);
        clear = plan.AnySkipped ? globalClear : -1;
      } else {
        indices = LocalTable(*gifFrame, frame, plan, clear);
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
      control->SetDelay(static_cast<std::uint16_t>(std::min(65535, (DelayMs(i) + 5) / 10)));
      control->SetDisposalMethod(transparentMode ? kRestoreBackground : kKeep);
      if (clear >= 0) {
        control->SetTransparentIndex(static_cast<std::uint8_t>(clear));
        control->SetIsTransparent(true);
      }
      gifFrame->FrameExtensions().Add(std::move(control));
      FImage->AddFrame(std::move(gifFrame));
      if (!transparentMode) previous = std::move(frame);
      Report(i + 1, total);
    }
    return true;
  }

  // Reduces the frame's drawn pixels to a table of its own, which the frame takes; clear
  // becomes the transparent index when pixels of the region are not drawn. Unchanged pixels
  // may instead be drawn in their own colors (the plan then draws every pixel), so that a
  // frame of exactly 256 colors keeps them all.
  std::vector<std::uint8_t> LocalTable(TGIFSubImage& gifFrame, const TScreenFrame& frame,
                                       TFramePlan& plan, int& clear) {
    std::vector<TPaletteEntry> colors;
    std::vector<std::uint8_t> indices;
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
        RaisePlatformError<EInvalidGraphic>(gif_tool_msg::TooManyColors);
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
      const std::unique_ptr<TBitmap> reduced =
          ReduceBitmap(*source, FOptions.Method, FOptions.Dither, nullptr, 8);
      const TRegion& r = plan.Region;
      indices.resize(std::size_t(r.Width) * r.Height);
      for (int y = 0; y < r.Height; ++y)
        std::memcpy(&indices[std::size_t(y) * r.Width], std::as_const(*reduced).ScanLine(y),
                    std::size_t(r.Width));
      colors = reduced->ColorTable();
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
    TGIFLocalColorMap& table = gifFrame.LocalColorTable();
    for (const TPaletteEntry& c : colors) {
      table.AppendColor(RGBColor(c.peRed, c.peGreen, c.peBlue));
      if (FAllColors.size() < 256) FAllColors.insert(RGBColor(c.peRed, c.peGreen, c.peBlue));
    }
    clear = plan.AnySkipped ? table.AppendColor(clBlack) : -1;
    return indices;
  }

  static TFramePlan DrawEverything(const TFramePlan& plan) {
    TFramePlan whole;
    whole.Region = plan.Region;
    whole.Drawn.assign(plan.Drawn.size(), 1);
    return whole;
  }

  int DelayMs(std::size_t index) const {
    const std::vector<int>& delays = FOptions.DelaysMs;
    return delays[std::min(index, delays.size() - 1)];
  }

  const TMakeOptions& FOptions;
  std::ostream* FProgress;
  TTaskPool* FPool;
  std::ostream* FData;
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

}  // namespace

std::optional<TReductionMethod> ReductionMethodNamed(const std::string& name) {
  if (const auto value = FindName(kMethodNames, "rd", name)) return ReductionMethodFromByte(*value);
  return std::nullopt;
}

std::optional<TDitherKind> DitherKindNamed(const std::string& name) {
  if (const auto value = FindName(kDitherNames, "dk", name)) return DitherKindFromByte(*value);
  return std::nullopt;
}

TMakeOptions ParseMakeArguments(const std::vector<std::string>& args, std::istream& input) {
  TMakeOptions options;
  std::vector<std::string> files;
  bool colorsGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--no-optimize") {
      options.Optimize = false;
      continue;
    }
    if (arg == "--" ) {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (!arg.starts_with("--")) {
      files.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::string value;
    if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    } else {
      if (i + 1 == args.size()) Usage(gif_tool_msg::OptionNeedsValue, {arg});
      value = args[++i];
    }
    if (name == "--list") {
      if (value == "-") {
        ReadList(input, files);
      } else {
        std::ifstream list(value);
        if (!list) RaisePlatformError<EFOpenError>(platform_msg::CannotOpenFile, {value, std::strerror(errno)});
        ReadList(list, files);
        if (list.bad()) RaisePlatformError<EReadError>(platform_msg::CannotOpenFile, {value, std::strerror(errno)});
      }
    } else if (name == "--delay") {
      options.DelaysMs = ParseDelays(value);
    } else if (name == "--loop") {
      options.Loop = value == "none" ? std::nullopt : std::optional<int>(ParseInteger(value, name, 0, 65535));
    } else if (name == "--colors") {
      options.Colors = ParseInteger(value, name, 2, 256);
      colorsGiven = true;
    } else if (name == "--reduce") {
      const auto method = ReductionMethodNamed(value);
      if (!method) Usage(gif_tool_msg::UnknownMethod, {value});
      options.Method = *method;
    } else if (name == "--dither") {
      const auto kind = DitherKindNamed(value);
      if (!kind) Usage(gif_tool_msg::UnknownDither, {value});
      options.Dither = *kind;
    } else if (name == "--palette") {
      if (value == "frame") {
        options.Palette = TPaletteMode::pmFrame;
      } else if (value == "global") {
        options.Palette = TPaletteMode::pmGlobal;
      } else {
        Usage(gif_tool_msg::UnknownPaletteMode, {value});
      }
    } else if (name == "--transparent") {
      options.Transparent = ParseColor(value);
    } else {
      Usage(gif_tool_msg::UnknownOption, {arg});
    }
  }
  if (colorsGiven && options.Method != TReductionMethod::rdOctree)
    throw EGifToolUsage(std::string(gif_tool_msg::ColorsNeedOctree));
  if (files.empty()) throw EGifToolUsage(std::string(gif_tool_msg::MakeArguments));
  options.Destination = files.front();
  options.Frames.assign(files.begin() + 1, files.end());
  if (options.Frames.empty()) throw EGifToolUsage(std::string(gif_tool_msg::NoFrames));
  return options;
}

void MakeAnimation(const TMakeOptions& options, std::ostream* progress, TTaskPool* pool,
                   std::ostream* data) {
  TAnimationMaker maker(options, progress, pool, data);
  maker.Run();
}

void RunMakeCommand(const std::vector<std::string>& args, TGifToolRun& run) {
  const TMakeOptions options = ParseMakeArguments(args, std::cin);
  MakeAnimation(options, ::isatty(STDERR_FILENO) ? &std::cerr : nullptr, &run.Pool, &run.Out);
  // With the animation on standard output the count goes to the error output.
  std::ostream& out = IsStandardStream(options.Destination) ? run.Err : run.Out;
  out << options.Frames.size() << (options.Frames.size() == 1 ? " frame" : " frames")
      << " written to " << options.Destination << '\n';
}

}  // namespace tolvo
