#include "gif/size_optimizer.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <unordered_map>

#include "gif/frame_compositor.h"
#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif/gif_records.h"
#include "gif/gif_stream_io.h"
#include "gif/gif_sub_image.h"
#include "gif/lzw_decoder.h"
#include "gif/lzw_encoder.h"
#include "gif/lossy_lzw.h"
#include "gif/lzw_policy_encoder.h"
#include "platform/task_pool.h"

namespace tolvo {

namespace {

// Where the blocks start: after the signature (which some containers precede with four
// bytes of their own, as the reader allows), the screen descriptor and the global table.
std::size_t FirstBlockOffset(std::span<const std::uint8_t> file) {
  auto isSignature = [&](std::size_t at) {
    return file.size() >= at + 6 && file[at] == 'G' && file[at + 1] == 'I' && file[at + 2] == 'F';
  };
  std::size_t at = isSignature(0) ? 0 : isSignature(4) ? 4 : file.size();
  if (at == file.size()) return at;
  at += 6;
  if (file.size() < at + TScreenDescriptorRec::Size) return file.size();
  const std::uint8_t packed = file[at + 4];
  at += TScreenDescriptorRec::Size;
  if ((packed & 0x80) != 0) at += std::size_t{3} << ((packed & 7) + 1);
  return std::min(at, file.size());
}

// The end of the sub-blocks starting at at (after their terminator), or npos when they run
// past the end of the file.
std::size_t SkipSubBlocks(std::span<const std::uint8_t> file, std::size_t at) {
  while (at < file.size()) {
    const std::size_t length = file[at];
    ++at;
    if (length == 0) return at;
    at += length;
  }
  return std::span<const std::uint8_t>::extent;
}

}  // namespace

std::uint64_t HashPixels(const std::uint8_t* pixels, std::size_t size) {
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, pixels + i, 8);
    hash = (hash ^ word) * 0x100000001B3ull;
    hash ^= hash >> 29;
  }
  for (; i < size; ++i) hash = (hash ^ pixels[i]) * 0x100000001B3ull;
  return hash ^ (hash >> 32);
}

std::vector<TFileFrameData> FindFrameData(std::span<const std::uint8_t> file) {
  std::vector<TFileFrameData> frames;
  constexpr std::size_t kNone = std::span<const std::uint8_t>::extent;
  std::size_t at = FirstBlockOffset(file);
  while (at < file.size()) {
    const std::uint8_t introducer = file[at];
    if (introducer == 0) {
      ++at;
    } else if (introducer == ExtensionIntroducer) {
      if (at + 2 > file.size()) break;
      at = SkipSubBlocks(file, at + 2);
      if (at == kNone) break;
    } else if (introducer == ImageIntroducer) {
      if (at + TFrameDescriptorRec::Size + 1 > file.size()) break;
      TFrameDescriptorRec descriptor;
      std::memcpy(descriptor.Bytes.data(), file.data() + at, TFrameDescriptorRec::Size);
      at += TFrameDescriptorRec::Size;
      if (descriptor.HasLocalTable()) at += std::size_t{3} * descriptor.LocalTableEntryCount();
      if (at >= file.size()) break;
      const std::size_t end = SkipSubBlocks(file, at + 1);
      if (end == kNone) break;
      frames.push_back({descriptor.Width(), descriptor.Height(), descriptor.Interlaced(),
                        file.subspan(at, end - at)});
      at = end;
    } else {
      break;
    }
  }
  return frames;
}

TOriginalFrameData::TOriginalFrameData(std::span<const std::uint8_t> file, const TGIFImage& image) {
  const std::vector<TFileFrameData> data = FindFrameData(file);
  // The reader makes one frame per image descriptor, in order, and frames without pixels
  // only for extensions that no image follows; a pairing that is wrong all the same only
  // costs the reuse, as DataFor decodes before it answers.
  TGIFGlobalColorMap& global = const_cast<TGIFImage&>(image).GlobalColorTable();
  for (int i = 0; i < global.EntryCount(); ++i) FGlobalColors.push_back(global.ColorAt(i));
  std::size_t next = 0;
  bool firstSeen = false;
  for (int i = 0; i < image.Images().Count(); ++i) {
    const TGIFSubImage& frame = image.Images().Frames(i);
    if (frame.IsEmpty()) continue;
    if (!firstSeen) {
      FFirstFrameTransparent = frame.HasTransparency();
      firstSeen = true;
    }
    if (next == data.size()) continue;
    const TFileFrameData& found = data[next++];
    if (found.Width != frame.Width() || found.Height != frame.Height() ||
        found.Interlaced != frame.RowsInterlaced())
      continue;
    TFrameData stored;
    stored.Width = found.Width;
    stored.Height = found.Height;
    stored.Interlaced = found.Interlaced;
    stored.PixelHash = HashPixels(frame.PixelData(), static_cast<std::size_t>(frame.PixelDataSize()));
    stored.Data = found.Data;
    stored.Left = frame.Left();
    stored.Top = frame.Top();
    const TGIFGraphicControlExtension* control = frame.ControlExtension();
    stored.Transparent =
        frame.HasTransparency() && control != nullptr ? control->TransparentIndex() : -1;
    TGIFColorMap& table = frame.EffectiveColorMap();
    for (int c = 0; c < table.EntryCount(); ++c) stored.Colors.push_back(table.ColorAt(c));
    FFrames.push_back(std::move(stored));
  }
}

std::span<const std::uint8_t> TOriginalFrameData::DataFor(const TGIFSubImage& frame) const {
  if (frame.IsEmpty()) return {};
  return DataFor(frame.PixelData(), frame);
}

std::span<const std::uint8_t> TOriginalFrameData::DataFor(const std::uint8_t* pixels,
                                                          const TGIFSubImage& frame) const {
  const auto size = static_cast<std::size_t>(frame.PixelDataSize());
  const std::uint64_t hash = HashPixels(pixels, size);
  for (const TFrameData& candidate : FFrames) {
    if (candidate.PixelHash != hash || candidate.Width != frame.Width() ||
        candidate.Height != frame.Height() || candidate.Interlaced != frame.RowsInterlaced())
      continue;
    // Codes sizes other decoders may not take are left alone.
    const std::uint8_t codeSize = candidate.Data[0];
    if (codeSize < 2 || codeSize > 8) continue;
    // The data must reach every pixel: an end code before the last one ends the frame
    // without a warning, leaving the rest at the fill, which a reader takes from the frame's
    // transparent index (that the steps may have changed). The last pixel the data writes
    // (rows go in order, interlaced ones pass by pass, the last pass taking the odd rows)
    // is filled with a value unlike the one wanted there, so data that stops early never
    // matches.
    const int width = frame.Width();
    const int height = frame.Height();
    if (size == 0 || size != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
      continue;
    const int lastRow = !frame.RowsInterlaced() || height < 2 || (height - 1) % 2 == 1
                            ? height - 1
                            : height - 2;
    const std::uint8_t fill = static_cast<std::uint8_t>(
        pixels[static_cast<std::size_t>(lastRow) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(width - 1)] ^ 1);
    bool warned = false;
    std::vector<std::uint8_t> decoded(size);
    TBytesStream stream(candidate.Data);
    try {
      DecodeLzwPixels(stream, decoded.data(), width, height, frame.RowsInterlaced(), fill,
                      [&warned](std::string_view) { warned = true; });
    } catch (const GIFException&) {
      continue;
    }
    if (warned || stream.Position() != static_cast<std::int64_t>(candidate.Data.size())) continue;
    if (std::memcmp(decoded.data(), pixels, size) != 0) continue;
    return candidate.Data;
  }
  return {};
}

bool TOriginalFrameData::PixelsShowingTheSame(const TGIFSubImage& frame,
                                              std::span<const TColor> colors, int transparent,
                                              const std::vector<std::int16_t>& alternatives,
                                              std::vector<std::uint8_t>& out) const {
  const auto size = static_cast<std::size_t>(frame.PixelDataSize());
  if (frame.IsEmpty() || alternatives.size() != size) return false;
  const std::uint8_t* pixels = frame.PixelData();
  std::vector<std::uint8_t> decoded(size);
  for (const TFrameData& candidate : FFrames) {
    if (candidate.Width != frame.Width() || candidate.Height != frame.Height() ||
        candidate.Interlaced != frame.RowsInterlaced() || candidate.Left != frame.Left() ||
        candidate.Top != frame.Top())
      continue;
    const std::uint8_t codeSize = candidate.Data[0];
    if (codeSize < 2 || codeSize > 8) continue;
    bool warned = false;
    TBytesStream stream(candidate.Data);
    try {
      DecodeLzwPixels(stream, decoded.data(), frame.Width(), frame.Height(), frame.RowsInterlaced(),
                      0, [&warned](std::string_view) { warned = true; });
    } catch (const GIFException&) {
      continue;
    }
    if (warned) continue;
    out.resize(size);
    bool same = true;
    for (std::size_t i = 0; i < size && same; ++i) {
      const int p = pixels[i];
      const int other = alternatives[i];
      const int q = decoded[i];
      if (q == candidate.Transparent) {
        // Shown as transparent there: the frame's pixel must be able to be.
        if (p == transparent) out[i] = static_cast<std::uint8_t>(p);
        else if (other >= 0 && other == transparent) out[i] = static_cast<std::uint8_t>(other);
        else same = false;
        continue;
      }
      if (static_cast<std::size_t>(q) >= candidate.Colors.size()) {
        same = false;
        continue;
      }
      const TColor color = candidate.Colors[static_cast<std::size_t>(q)];
      if (p != transparent && static_cast<std::size_t>(p) < colors.size() && colors[static_cast<std::size_t>(p)] == color)
        out[i] = static_cast<std::uint8_t>(p);
      else if (other >= 0 && other != transparent && static_cast<std::size_t>(other) < colors.size() &&
               colors[static_cast<std::size_t>(other)] == color)
        out[i] = static_cast<std::uint8_t>(other);
      else
        same = false;
    }
    if (same) return true;
  }
  return false;
}

bool KeepFirstFrameTransparency(TGIFImage& image) {
  TGIFSubImage* first = nullptr;
  for (int i = 0; i < image.Images().Count() && first == nullptr; ++i)
    if (!image.Images().Frames(i).IsEmpty()) first = &image.Images().Frames(i);
  if (first == nullptr) return false;
  // A damaged frame may have taken its transparency from a second control extension: it is
  // transparent all the same, and a transparent index set on the first would change which
  // pixels show.
  if (first->HasTransparency()) return true;

  std::bitset<256> used;
  const std::uint8_t* pixels = std::as_const(*first).PixelData();
  for (std::int32_t i = 0; i < first->PixelDataSize(); ++i) used.set(pixels[i]);
  TGIFColorMap& table = first->EffectiveColorMap();
  int index = -1;
  for (int i = 0; i < table.EntryCount() && index < 0; ++i)
    if (!used.test(static_cast<std::size_t>(i))) index = i;
  if (index < 0) {
    // An appended entry must be one that no pixel holds already (a value past the table).
    if (table.EntryCount() == 0 || table.EntryCount() >= 256 ||
        used.test(static_cast<std::size_t>(table.EntryCount())))
      return false;
    index = table.AppendColor(clBlack);
  }
  TGIFGraphicControlExtension* control = first->ControlExtension();
  if (control == nullptr) {
    auto added = std::make_unique<TGIFGraphicControlExtension>(first);
    control = added.get();
    first->FrameExtensions().Add(std::move(added));
  }
  control->SetTransparentIndex(static_cast<std::uint8_t>(index));
  control->SetIsTransparent(true);
  first->DiscardRender();
  first->DiscardMask();
  return true;
}

namespace {

// Whether every pixel is below 2^bits.
bool PixelsFit(const TGIFSubImage& frame, int bits) {
  if (bits >= 8) return true;
  const std::uint8_t* pixels = frame.PixelData();
  std::uint8_t all = 0;
  for (std::int32_t i = 0; i < frame.PixelDataSize(); ++i) all |= pixels[i];
  return (all >> bits) == 0;
}

std::size_t EncodedSize(const std::uint8_t* pixels, const TGIFSubImage& frame, int bits,
                        TMemoryStream& scratch) {
  scratch.Clear();
  TLZWEncoder encoder;
  encoder.Compress(scratch, bits, 1 << bits, frame.Width(), frame.Height(), frame.RowsInterlaced(),
                   pixels);
  return static_cast<std::size_t>(scratch.Size());
}

}  // namespace

namespace {

// The largest pixel value of the frame.
int LargestPixel(const TGIFSubImage& frame) {
  const std::uint8_t* pixels = frame.PixelData();
  std::uint8_t largest = 0;
  for (std::int32_t i = 0; i < frame.PixelDataSize(); ++i) largest = std::max(largest, pixels[i]);
  return largest;
}

// The code size the image's own writer gives the frame (CompressPixels), or that of the
// global table for a frame on it whose pixels fit.
int WriterCodeBits(const TGIFSubImage& frame) {
  if (frame.LocalColorTable().EntryCount() > 0) return frame.FrameDepthBits();
  TGIFImage* image = frame.OwnerImage();
  if (image == nullptr) return 8;
  const int bits = image->Header().BitsPerPixel();
  if (image->GlobalColorTable().EntryCount() > 0 && bits < image->MaxBitsPerPixel() &&
      PixelsFit(frame, bits))
    return bits;
  return image->MaxBitsPerPixel();
}

// The least code size that holds every pixel and value (at least 2, the least readers
// take), never above the writer's.
int LeastCodeBits(const TGIFSubImage& frame, int value = 0) {
  const int largest = std::max(LargestPixel(frame), value);
  return std::min(WriterCodeBits(frame), std::max(2, BitsForColors(largest + 1)));
}

}  // namespace

namespace {

// The code size EncodeFrameData gives the frame's new LZW data, or -1 when the frame's own
// writer (CompressPixels) codes it.
int NewDataCodeBits(const TGIFSubImage& frame) {
  TGIFImage* image = frame.OwnerImage();
  if (image == nullptr || image->CompressionKind != TCompressionKind::ckLZW || frame.IsEmpty() ||
      frame.EffectiveColorMap().EntryCount() == 0)
    return -1;
  // The code size is the least that holds the frame's pixels: a frame using the first few
  // entries of a large table codes with short codes.
  const int bits = LeastCodeBits(frame);
  if (bits >= WriterCodeBits(frame) && frame.LocalColorTable().EntryCount() > 0) return -1;
  return bits;
}

// EncodeFrameData with the code size NewDataCodeBits gave; reads the frame only.
void EncodeFrameDataWith(const TGIFSubImage& frame, int bits, TStream& stream,
                         const TGIFWarningSink& warn) {
  if (bits < 0) {
    frame.CompressPixels(stream, warn);
    return;
  }
  TLZWEncoder encoder;
  encoder.OnWarning = warn;
  encoder.Compress(stream, bits, 1 << bits, frame.Width(), frame.Height(), frame.RowsInterlaced(),
                   frame.PixelData());
}

}  // namespace

void EncodeFrameData(TGIFSubImage& frame, TStream& stream) {
  EncodeFrameDataWith(frame, NewDataCodeBits(frame), stream, [&frame](std::string_view message) {
    frame.ReportWarning(kWarningSeverity, message);
  });
}

namespace {

// Runs work(f) for every frame f of the image on its pool (in order without one), a few
// frames at a time. work may read any frame but write only what belongs to frame f.
template <class F>
void ForEachFrame(const TGIFImage& image, const F& work) {
  TTaskPool alone(1);
  TTaskPool& pool = image.FramePool != nullptr ? *image.FramePool : alone;
  std::deque<std::future<void>> running;
  const TWaitOnExit join(pool, running, [](const std::future<void>& task) -> const auto& { return task; });
  const auto maxAhead = static_cast<std::size_t>(pool.Threads()) * 2;
  const int count = image.Images().Count();
  for (int f = 0; f < count; ++f) {
    if (running.size() >= maxAhead) {
      pool.Wait(running.front());
      running.pop_front();
    }
    running.push_back(
        pool.SubmitWork(image.Images().Frames(f).PixelDataSize(), [&work, f] { work(f); }));
  }
  while (!running.empty()) {
    pool.Wait(running.front());
    running.pop_front();
  }
}

// The colors a frame shows (its table's entries that some pixel not transparent holds), or
// false for a frame without a table or with a shown pixel past its table.
bool ShownColors(const TGIFSubImage& frame, std::vector<TColor>& shown) {
  const TGIFColorMap& table = frame.EffectiveColorMap();
  if (frame.IsEmpty() || table.EntryCount() == 0) return false;
  const TGIFGraphicControlExtension* control = frame.ControlExtension();
  const int transparent =
      frame.HasTransparency() && control != nullptr ? control->TransparentIndex() : -1;
  std::bitset<256> used;
  const std::uint8_t* pixels = frame.PixelData();
  for (std::int32_t i = 0; i < frame.PixelDataSize(); ++i) used.set(pixels[i]);
  shown.clear();
  for (int i = 0; i < 256; ++i) {
    if (!used.test(static_cast<std::size_t>(i)) || i == transparent) continue;
    if (i >= table.EntryCount()) return false;
    shown.push_back(const_cast<TGIFColorMap&>(table).ColorAt(i));
  }
  return true;
}

// Without a global table: the local table that the most frames could take as theirs
// becomes the global one (the frames then give up theirs in PreferGlobalTable), when at
// least two frames could. The background index becomes the first frame's transparent index,
// so that what no frame covers stays transparent for viewers that fill with it.
void PromoteLocalTable(TGIFImage& image) {
  if (image.GlobalColorTable().EntryCount() > 0) return;
  const int count = image.Images().Count();
  std::vector<std::vector<TColor>> shown(static_cast<std::size_t>(count));
  std::vector<char> transparentFrame(static_cast<std::size_t>(count), 0);
  std::vector<char> unknown(static_cast<std::size_t>(count), 0);
  ForEachFrame(image, [&](int f) {
    const TGIFSubImage& frame = image.Images().Frames(f);
    if (frame.LocalColorTable().EntryCount() == 0) return;
    unknown[static_cast<std::size_t>(f)] = !ShownColors(frame, shown[static_cast<std::size_t>(f)]);
    transparentFrame[static_cast<std::size_t>(f)] = frame.HasTransparency();
  });
  if (std::find(unknown.begin(), unknown.end(), 1) != unknown.end()) return;
  int best = -1;
  int bestFits = 1;
  constexpr int kCandidates = 16;
  for (int c = 0, tried = 0; c < count && tried < kCandidates; ++c) {
    const TGIFLocalColorMap& candidate = image.Images().Frames(c).LocalColorTable();
    if (candidate.EntryCount() == 0) continue;
    ++tried;
    std::unordered_map<TColor, int> has;
    for (int i = 0; i < candidate.EntryCount(); ++i)
      has.emplace(const_cast<TGIFLocalColorMap&>(candidate).ColorAt(i), i);
    int fits = 0;
    for (int f = 0; f < count; ++f) {
      if (image.Images().Frames(f).LocalColorTable().EntryCount() == 0) continue;
      const std::vector<TColor>& colors = shown[static_cast<std::size_t>(f)];
      bool all = true;
      std::bitset<256> taken;
      for (const TColor color : colors) {
        const auto found = has.find(color);
        if (found == has.end()) {
          all = false;
          break;
        }
        taken.set(static_cast<std::size_t>(found->second));
      }
      if (all && transparentFrame[static_cast<std::size_t>(f)] &&
          static_cast<int>(taken.count()) >= candidate.EntryCount())
        all = false;
      if (all) ++fits;
    }
    if (fits > bestFits) {
      best = c;
      bestFits = fits;
    }
  }
  if (best < 0) return;
  TGIFLocalColorMap& chosen = image.Images().Frames(best).LocalColorTable();
  for (int i = 0; i < chosen.EntryCount(); ++i)
    image.GlobalColorTable().AppendColor(chosen.ColorAt(i));
}

}  // namespace

int PreferGlobalTable(TGIFImage& image, const TOriginalFrameData* original) {
  const bool hadGlobal = image.GlobalColorTable().EntryCount() > 0;
  if (image.CompressionKind == TCompressionKind::ckLZW) PromoteLocalTable(image);
  TGIFGlobalColorMap& global = image.GlobalColorTable();
  if (global.EntryCount() == 0 || image.CompressionKind != TCompressionKind::ckLZW) return 0;
  std::unordered_map<TColor, int> globalIndex;
  for (int i = global.EntryCount() - 1; i >= 0; --i) globalIndex[global.ColorAt(i)] = i;
  const int globalBits = global.DepthBits();
  // Each frame moves onto the global table on its own: the work goes on the frame pool.
  std::vector<char> moved(static_cast<std::size_t>(image.Images().Count()), 0);
  ForEachFrame(image, [&](int f) {
    TGIFSubImage& frame = image.Images().Frames(f);
    TGIFLocalColorMap& local = frame.LocalColorTable();
    if (frame.IsEmpty() || local.EntryCount() == 0) return;
    TGIFGraphicControlExtension* control = frame.ControlExtension();
    const int transparent =
        frame.HasTransparency() && control != nullptr ? control->TransparentIndex() : -1;
    const std::uint8_t* pixels = std::as_const(frame).PixelData();
    const auto size = static_cast<std::size_t>(frame.PixelDataSize());
    std::bitset<256> used;
    for (std::size_t i = 0; i < size; ++i) used.set(pixels[i]);
    // Every shown index must be a real entry whose color the global table has.
    std::array<int, 256> map{};
    std::bitset<256> taken;
    bool fits = true;
    for (int i = 0; i < 256 && fits; ++i) {
      if (!used.test(static_cast<std::size_t>(i)) || i == transparent) continue;
      const auto found = i < local.EntryCount() ? globalIndex.find(local.ColorAt(i)) : globalIndex.end();
      if (found == globalIndex.end()) {
        fits = false;
      } else {
        map[static_cast<std::size_t>(i)] = found->second;
        taken.set(static_cast<std::size_t>(found->second));
      }
    }
    if (!fits) return;
    int newTransparent = -1;
    if (transparent >= 0) {
      for (int g = 0; g < global.EntryCount() && newTransparent < 0; ++g)
        if (!taken.test(static_cast<std::size_t>(g))) newTransparent = g;
      if (newTransparent < 0) return;
      map[static_cast<std::size_t>(transparent)] = newTransparent;
    }
    std::vector<std::uint8_t> remapped(size);
    for (std::size_t i = 0; i < size; ++i)
      remapped[i] = static_cast<std::uint8_t>(map[pixels[i]]);

    TMemoryStream scratch;
    std::size_t present = EncodedSize(pixels, frame, LeastCodeBits(frame), scratch);
    if (original != nullptr) {
      const std::size_t kept = original->DataFor(frame).size();
      if (kept > 0) present = std::min(present, kept);
    }
    present += static_cast<std::size_t>(3) << local.DepthBits();
    const int largest = *std::max_element(remapped.begin(), remapped.end());
    const int remappedBits = std::min(globalBits, std::max(2, BitsForColors(largest + 1)));
    if (EncodedSize(remapped.data(), frame, remappedBits, scratch) >= present) return;

    std::copy(remapped.begin(), remapped.end(), frame.PixelData());
    local.Reset();
    if (newTransparent >= 0) control->SetTransparentIndex(static_cast<std::uint8_t>(newTransparent));
    frame.DiscardRender();
    frame.DiscardMask();
    moved[static_cast<std::size_t>(f)] = 1;
  });
  const auto changed = static_cast<int>(std::count(moved.begin(), moved.end(), 1));
  if (!hadGlobal) {
    if (changed == 0) {
      global.Reset();
    } else {
      for (int f = 0; f < image.Images().Count(); ++f) {
        const TGIFSubImage& first = image.Images().Frames(f);
        if (first.IsEmpty()) continue;
        if (first.HasTransparency() && first.ControlExtension() != nullptr &&
            first.LocalColorTable().EntryCount() == 0)
          image.Header().ScreenDescriptor().SetBackgroundIndex(
              first.ControlExtension()->TransparentIndex());
        break;
      }
    }
  }
  return changed;
}


int ShareOneGlobalTable(TGIFImage& image, const TOriginalFrameData* original) {
  if (image.CompressionKind != TCompressionKind::ckLZW) return 0;
  const int count = image.Images().Count();
  TGIFGlobalColorMap& global = image.GlobalColorTable();
  // Per color the number of frames that show it; the colors in the order first seen.
  std::unordered_map<TColor, int> uses;
  std::vector<TColor> order;
  std::vector<std::vector<TColor>> shown(static_cast<std::size_t>(count));
  auto note = [&](TColor color, int frames) {
    const auto [use, added] = uses.try_emplace(color, 0);
    if (added) order.push_back(color);
    use->second += frames;
  };
  int frames = 0;
  for (int f = 0; f < count; ++f) {
    const TGIFSubImage& frame = image.Images().Frames(f);
    if (frame.IsEmpty()) continue;
    std::vector<TColor>& colors = shown[static_cast<std::size_t>(f)];
    if (!ShownColors(frame, colors)) return 0;
    for (const TColor color : colors) note(color, 1);
    if (uses.size() > 256) return 0;
    ++frames;
  }
  if (frames == 0) return 0;
  // The background color stays in the table, at its new place.
  const bool hadGlobal = global.EntryCount() > 0;
  const int background = image.Header().ScreenDescriptor().BackgroundIndex();
  const bool keepBackground = hadGlobal && background < global.EntryCount();
  TColor backgroundColor = 0;
  if (keepBackground) {
    backgroundColor = global.ColorAt(background);
    note(backgroundColor, 0);
  }
  if (order.size() > 256) return 0;
  // The colors most frames show first, so that frames use the low indices and code short;
  // among equals the order of first appearance.
  std::stable_sort(order.begin(), order.end(), [&uses](TColor a, TColor b) {
    return uses.at(a) > uses.at(b);
  });

  // What each frame has now: its data (the shorter of a new encoding and the source's) and
  // its own table.
  TMemoryStream scratch;
  std::vector<std::size_t> present(static_cast<std::size_t>(count), 0);
  std::vector<std::size_t> presentCoded(static_cast<std::size_t>(count), 0);
  std::vector<int> presentBits(static_cast<std::size_t>(count), 0);
  std::size_t before = hadGlobal ? std::size_t{3} << global.DepthBits() : 0;
  for (int f = 0; f < count; ++f) {
    const TGIFSubImage& frame = image.Images().Frames(f);
    if (!frame.IsEmpty()) presentBits[static_cast<std::size_t>(f)] = LeastCodeBits(frame);
  }
  ForEachFrame(image, [&](int f) {
    const TGIFSubImage& frame = image.Images().Frames(f);
    if (frame.IsEmpty()) return;
    TMemoryStream coded;
    std::size_t size = EncodedSize(frame.PixelData(), frame, presentBits[static_cast<std::size_t>(f)], coded);
    presentCoded[static_cast<std::size_t>(f)] = size;
    if (original != nullptr) {
      const std::size_t kept = original->DataFor(frame).size();
      if (kept > 0) size = std::min(size, kept);
    }
    present[static_cast<std::size_t>(f)] = size;
  });
  for (int f = 0; f < count; ++f) {
    const TGIFSubImage& frame = image.Images().Frames(f);
    if (frame.IsEmpty()) continue;
    const int localBits = frame.LocalColorTable().DepthBits();
    if (localBits > 0) present[static_cast<std::size_t>(f)] += std::size_t{3} << localBits;
    before += present[static_cast<std::size_t>(f)];
  }

  // A new table, with per frame its pixels on it, its transparent index, whether it moves
  // onto it, and the bytes of the whole.
  struct TPlan {
    std::vector<TColor> Table;
    std::unordered_map<TColor, int> Index;
    std::vector<std::vector<std::uint8_t>> Pixels;
    std::vector<int> Transparent;
    std::vector<bool> Moves;
    std::size_t Bytes = 0;
  };
  auto plan = [&](std::vector<TColor> table, TPlan& out) {
    out.Table = std::move(table);
    out.Index.clear();
    for (std::size_t i = 0; i < out.Table.size(); ++i) out.Index.try_emplace(out.Table[i], static_cast<int>(i));
    for (const TColor color : order)
      if (out.Index.find(color) == out.Index.end()) return false;
    out.Pixels.assign(static_cast<std::size_t>(count), {});
    out.Transparent.assign(static_cast<std::size_t>(count), -1);
    out.Moves.assign(static_cast<std::size_t>(count), false);
    int entries = std::max<int>(2, static_cast<int>(out.Table.size()));
    std::size_t bytes = 0;
    for (int f = 0; f < count; ++f) {
      TGIFSubImage& frame = image.Images().Frames(f);
      if (frame.IsEmpty()) continue;
      const TGIFColorMap& own = frame.EffectiveColorMap();
      const TGIFGraphicControlExtension* control = frame.ControlExtension();
      const int transparent =
          frame.HasTransparency() && control != nullptr ? control->TransparentIndex() : -1;
      std::bitset<257> taken;
      std::array<int, 256> map{};
      for (int i = 0; i < own.EntryCount(); ++i) {
        const auto found = out.Index.find(const_cast<TGIFColorMap&>(own).ColorAt(i));
        map[static_cast<std::size_t>(i)] = found != out.Index.end() ? found->second : 0;
      }
      for (const TColor color : shown[static_cast<std::size_t>(f)])
        taken.set(static_cast<std::size_t>(out.Index[color]));
      // The lowest index none of the frame's colors takes.
      int t = -1;
      if (transparent >= 0) {
        t = 0;
        while (taken.test(static_cast<std::size_t>(t))) ++t;
        if (t > 255) return false;
        map[static_cast<std::size_t>(transparent)] = t;
      }
      const std::uint8_t* pixels = std::as_const(frame).PixelData();
      const auto size = static_cast<std::size_t>(frame.PixelDataSize());
      std::vector<std::uint8_t>& mine = out.Pixels[static_cast<std::size_t>(f)];
      mine.resize(size);
      int largest = 0;
      for (std::size_t i = 0; i < size; ++i) {
        mine[i] = static_cast<std::uint8_t>(map[pixels[i]]);
        largest = std::max<int>(largest, mine[i]);
      }
      // New indices for the same pixels leave the strings the coder finds as they were: at
      // the same code size the data is as long as before.
      const int bits = std::max(2, BitsForColors(largest + 1));
      std::size_t moved = bits == presentBits[static_cast<std::size_t>(f)]
                              ? presentCoded[static_cast<std::size_t>(f)]
                              : EncodedSize(mine.data(), frame, bits, scratch);
      if (original != nullptr) {
        const std::size_t kept = original->DataFor(mine.data(), frame).size();
        if (kept > 0) moved = std::min(moved, kept);
      }
      // A frame on the old global table has to move; one with its own table moves where
      // that is shorter.
      const bool move = frame.LocalColorTable().EntryCount() == 0 ||
                        moved < present[static_cast<std::size_t>(f)];
      out.Moves[static_cast<std::size_t>(f)] = move;
      out.Transparent[static_cast<std::size_t>(f)] = t;
      bytes += move ? moved : present[static_cast<std::size_t>(f)];
      if (move && t >= 0) entries = std::max(entries, t + 1);
    }
    while (static_cast<int>(out.Table.size()) < entries) out.Table.push_back(clBlack);
    out.Bytes = bytes + (std::size_t{3} << BitsForColors(entries));
    return true;
  };
  // The colors most frames show first, so that frames use the low indices and code short
  // (among equals the order of first appearance); or the source's global table, whose
  // order its frames' data may rely on; or the present global table.
  std::stable_sort(order.begin(), order.end(), [&uses](TColor a, TColor b) {
    return uses.at(a) > uses.at(b);
  });
  TPlan best;
  TPlan trial;
  if (!plan(order, best)) return 0;
  // Each different table once.
  std::vector<std::vector<TColor>> tables;
  if (original != nullptr && !original->GlobalColors().empty()) tables.push_back(original->GlobalColors());
  if (hadGlobal) {
    std::vector<TColor> current;
    for (int i = 0; i < global.EntryCount(); ++i) current.push_back(global.ColorAt(i));
    tables.push_back(std::move(current));
  }
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (tables[i] == best.Table || (i == 1 && tables[1] == tables[0])) continue;
    if (plan(tables[i], trial) && trial.Bytes < best.Bytes) std::swap(best, trial);
  }
  if (best.Bytes >= before) return 0;

  global.Reset();
  for (const TColor color : best.Table) global.AppendColor(color);
  const std::vector<int>& newTransparent = best.Transparent;
  const std::vector<bool>& moves = best.Moves;
  const std::vector<std::vector<std::uint8_t>>& remapped = best.Pixels;
  const std::unordered_map<TColor, int>& newIndex = best.Index;
  int changed = 0;
  int firstTransparent = -1;
  bool firstSeen = false;
  for (int f = 0; f < count; ++f) {
    TGIFSubImage& frame = image.Images().Frames(f);
    if (frame.IsEmpty()) continue;
    const bool move = moves[static_cast<std::size_t>(f)];
    if (!firstSeen) {
      firstSeen = true;
      if (move) firstTransparent = newTransparent[static_cast<std::size_t>(f)];
    }
    if (!move) continue;
    const std::vector<std::uint8_t>& mine = remapped[static_cast<std::size_t>(f)];
    std::copy(mine.begin(), mine.end(), frame.PixelData());
    frame.LocalColorTable().Reset();
    if (newTransparent[static_cast<std::size_t>(f)] >= 0)
      frame.ControlExtension()->SetTransparentIndex(
          static_cast<std::uint8_t>(newTransparent[static_cast<std::size_t>(f)]));
    frame.DiscardRender();
    frame.DiscardMask();
    ++changed;
  }
  image.Header().ScreenDescriptor().SetBackgroundIndex(static_cast<std::uint8_t>(
      keepBackground ? newIndex.at(backgroundColor) : std::max(firstTransparent, 0)));
  return changed;
}

namespace {

// The code size the writer uses for the frame (EncodeFrameData), raised where needed so that
// its transparent index is a code too (the pixels may then take it).
int FrameCodeBits(const TGIFSubImage& frame) {
  const TGIFGraphicControlExtension* control = frame.ControlExtension();
  const int transparent =
      frame.HasTransparency() && control != nullptr ? control->TransparentIndex() : 0;
  return LeastCodeBits(frame, transparent);
}

// What a screen pixel shows where no frame has drawn: no table color has these bits set, so
// no pixel ever counts as showing it already.
constexpr TColor kUnknownColor = 0xFF000000u;

}  // namespace

namespace {

// For each pixel of a transparent frame, the other value it may be written as without
// changing what the screen shows: the transparent index for a pixel whose color the screen
// (before the frame is drawn) already shows there, that color's first index for a
// transparent pixel over a screen color the table has; -1 for none. Returns whether any
// pixel has one. Interlaced frames and frames outside the screen get none, and so do frames
// whose transparent index is not below 2^codeBits (the data could not hold it).
bool PixelAlternatives(const TGIFSubImage& frame, const TCompositorFrame& drawn,
                       const TFrameColors& colors, const TFrameCompositor& screen, int codeBits,
                       std::vector<std::int16_t>& alternatives) {
  const int transparent = drawn.TransparentIndex;
  if (frame.IsEmpty() || transparent < 0 || transparent >= (1 << codeBits) ||
      frame.RowsInterlaced() ||
      frame.PixelDataSize() != frame.Width() * frame.Height())
    return false;
  const int entries = std::min({frame.EffectiveColorMap().EntryCount(), 256, 1 << codeBits});
  std::unordered_map<TColor, int> indexOf;
  for (int i = entries - 1; i >= 0; --i)
    if (i != transparent) indexOf[colors[static_cast<std::size_t>(i)]] = i;
  const std::uint8_t* pixels = frame.PixelData();
  alternatives.assign(static_cast<std::size_t>(frame.PixelDataSize()), -1);
  bool any = false;
  const int bottom = std::min<int>(frame.Height(), screen.Height() - frame.Top());
  const int right = std::min<int>(frame.Width(), screen.Width() - frame.Left());
  for (int y = 0; y < bottom; ++y) {
    const TColor* below = screen.Row(frame.Top() + y) + frame.Left();
    const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.Width());
    for (int x = 0; x < right; ++x) {
      const int p = pixels[rowStart + static_cast<std::size_t>(x)];
      int other = -1;
      if (p == transparent) {
        const auto found = indexOf.find(below[x]);
        if (found != indexOf.end()) other = found->second;
      } else if (p < entries && colors[static_cast<std::size_t>(p)] == below[x]) {
        other = transparent;
      }
      if (other >= 0) {
        alternatives[rowStart + static_cast<std::size_t>(x)] = static_cast<std::int16_t>(other);
        any = true;
      }
    }
  }
  return any;
}

// The most screen pixels the steps below follow (a compositor holds 4 bytes each, the lossy
// coder two of them): beyond it, or beyond the image's own limit, those steps leave the
// image as it is rather than take gigabytes for a screen that a tiny file may declare.
constexpr std::int64_t kMaxFollowedScreenPixels = std::int64_t{1} << 26;

// A compositor for the image's screen, where nothing is known before the first frame.
bool ScreenSize(const TGIFImage& image, int& width, int& height) {
  width = image.Header().ScreenDescriptor().LogicalWidth();
  height = image.Header().ScreenDescriptor().LogicalHeight();
  if (width == 0 || height == 0 || image.Images().Count() == 0) return false;
  const std::int64_t pixels = std::int64_t{width} * height;
  if (pixels > kMaxFollowedScreenPixels || pixels > image.MaxImagePixels) return false;
  // Frames without any color table show colors the file does not name; left as they are.
  for (int f = 0; f < image.Images().Count(); ++f)
    if (!image.Images().Frames(f).IsEmpty() &&
        image.Images().Frames(f).EffectiveColorMap().EntryCount() == 0)
      return false;
  return true;
}

}  // namespace

namespace {

// One transparent frame's choice for ChooseTransparentPixels, made on the pool; it reads the
// frame only.
struct TTransparentChoiceJob {
  const TGIFSubImage* Frame = nullptr;
  const TOriginalFrameData* Original = nullptr;
  TFrameColors Colors{};
  int Entries = 0;  // of Colors, the frame's table's (at most 256)
  int Transparent = -1;
  int FrameBits = 8;  // FrameCodeBits
  int LeastBits = 8;  // LeastCodeBits
  std::vector<std::int16_t> Alternatives;
};

// The pixels the frame codes shortest with, or none when its own are.
std::vector<std::uint8_t> ChooseFramePixels(const TTransparentChoiceJob& job) {
  const TGIFSubImage& frame = *job.Frame;
  const std::uint8_t* pixels = frame.PixelData();
  const auto size = static_cast<std::size_t>(frame.PixelDataSize());
  const int transparent = job.Transparent;
  TMemoryStream scratch;
  // Two ways to write the pixels that may take either value: following the pixel before
  // (else transparent), and all as their colors. (All transparent never won over the
  // corpus: the frames come from the whole-image optimizer mostly so.)
  std::vector<std::uint8_t> chosen(pixels, pixels + size);
  std::vector<std::uint8_t> opaque(pixels, pixels + size);
  std::vector<std::uint8_t> source;
  int previous = -1;
  for (std::size_t i = 0; i < size; ++i) {
    const int p = pixels[i];
    const int other = job.Alternatives[i];
    if (other >= 0) {
      chosen[i] = static_cast<std::uint8_t>(previous == other ? other
                                            : previous == p   ? p
                                                              : transparent);
      if (p == transparent) opaque[i] = static_cast<std::uint8_t>(other);
    }
    // A new row starts a new run as far as the choice is concerned only by its pixels.
    previous = chosen[i];
  }
  const TOriginalFrameData* original = job.Original;
  // The present pixels' length, measured when a way differs from them.
  std::optional<std::size_t> best;
  const auto present = [&] {
    std::size_t length = EncodedSize(pixels, frame, job.LeastBits, scratch);
    if (original != nullptr) {
      const std::size_t kept = original->DataFor(frame).size();
      if (kept > 0) length = std::min(length, kept);
    }
    return length;
  };
  // Or as the source file wrote them, where it has the frame.
  const bool fromSource =
      original != nullptr &&
      original->PixelsShowingTheSame(
          frame, std::span<const TColor>(job.Colors.data(), static_cast<std::size_t>(job.Entries)),
          transparent, job.Alternatives, source);
  std::vector<std::uint8_t>* pick = nullptr;
  const std::vector<std::uint8_t>* tried[3] = {};
  int triedCount = 0;
  for (std::vector<std::uint8_t>* candidate : {&chosen, &opaque, &source}) {
    if (candidate == &source && !fromSource) continue;
    if (std::equal(candidate->begin(), candidate->end(), pixels)) continue;
    // Each different way once.
    if (std::any_of(tried, tried + triedCount, [candidate](const std::vector<std::uint8_t>* other) {
          return *other == *candidate;
        }))
      continue;
    tried[triedCount++] = candidate;
    if (!best) best = present();
    const int largest = *std::max_element(candidate->begin(), candidate->end());
    const int bits = std::min(job.FrameBits, std::max(2, BitsForColors(largest + 1)));
    std::size_t coded = EncodedSize(candidate->data(), frame, bits, scratch);
    if (candidate == &source) {
      const std::size_t kept = original->DataFor(source.data(), frame).size();
      if (kept > 0) coded = std::min(coded, kept);
    }
    if (coded < *best) {
      best = coded;
      pick = candidate;
    }
  }
  return pick != nullptr ? std::move(*pick) : std::vector<std::uint8_t>{};
}

}  // namespace

int ChooseTransparentPixels(TGIFImage& image, const TOriginalFrameData* original) {
  int width = 0;
  int height = 0;
  if (image.CompressionKind != TCompressionKind::ckLZW || !ScreenSize(image, width, height))
    return 0;
  TFrameCompositor screen(width, height, kUnknownColor);
  TFrameColors colors;
  // The choices are made on the image's pool a few frames ahead of the one changed: the
  // screen is followed here in order. A frame shows the same whichever way it is written, so
  // the screen after it does not wait for its choice.
  TTaskPool alone(1);
  TTaskPool& pool = image.FramePool != nullptr ? *image.FramePool : alone;
  std::deque<std::pair<int, std::future<std::vector<std::uint8_t>>>> choosing;
  const TWaitOnExit join(pool, choosing, [](const auto& frame) -> const auto& { return frame.second; });
  const int count = image.Images().Count();
  const auto maxAhead = static_cast<std::size_t>(pool.Threads()) * 2;
  int changed = 0;
  const auto finishFirst = [&] {
    const int f = choosing.front().first;
    const std::vector<std::uint8_t> pick = pool.Wait(choosing.front().second);
    choosing.pop_front();
    if (pick.empty()) return;
    TGIFSubImage& frame = image.Images().Frames(f);
    std::copy(pick.begin(), pick.end(), frame.PixelData());
    frame.DiscardRender();
    frame.DiscardMask();
    ++changed;
  };
  std::vector<std::int16_t> alternatives;
  for (int f = 0; f < count; ++f) {
    TGIFSubImage& frame = image.Images().Frames(f);
    screen.DisposeLast();
    const TCompositorFrame drawn = CompositorFrame(frame, colors);
    if (!frame.IsEmpty() &&
        PixelAlternatives(frame, drawn, colors, screen, FrameCodeBits(frame), alternatives)) {
      TTransparentChoiceJob job;
      job.Frame = &frame;
      job.Original = original;
      job.Colors = colors;
      job.Entries = std::min(frame.EffectiveColorMap().EntryCount(), 256);
      job.Transparent = drawn.TransparentIndex;
      job.FrameBits = FrameCodeBits(frame);
      job.LeastBits = LeastCodeBits(frame);
      job.Alternatives = std::move(alternatives);
      while (choosing.size() >= maxAhead) finishFirst();
      choosing.emplace_back(f, pool.SubmitWork(frame.PixelDataSize(), [job = std::move(job)] {
                              return ChooseFramePixels(job);
                            }));
    }
    screen.Draw(drawn);
  }
  while (!choosing.empty()) finishFirst();
  return changed;
}

int ApplyLossyPixels(TGIFImage& image, int level) {
  const int maxDistance = LossyDistanceSquared(level);
  int width = 0;
  int height = 0;
  if (maxDistance <= 0 || image.CompressionKind != TCompressionKind::ckLZW ||
      !ScreenSize(image, width, height))
    return 0;
  // What the screen shows without the loss, and with it.
  TFrameCompositor truth(width, height, kUnknownColor);
  TFrameCompositor shown(width, height, kUnknownColor);
  TFrameColors colors;
  TLossyPixelChoice choice;
  std::vector<std::uint8_t> before;
  TMemoryStream scratch;
  int changed = 0;
  auto near = [maxDistance](TColor a, TColor b) {
    const int r = GetRValue(a) - GetRValue(b);
    const int g = GetGValue(a) - GetGValue(b);
    const int bl = GetBValue(a) - GetBValue(b);
    return r * r + g * g + bl * bl <= maxDistance;
  };
  for (int f = 0; f < image.Images().Count(); ++f) {
    TGIFSubImage& frame = image.Images().Frames(f);
    truth.DisposeLast();
    shown.DisposeLast();
    TCompositorFrame drawn = CompositorFrame(frame, colors);
    const int bits = FrameCodeBits(frame);
    if (frame.IsEmpty() || frame.PixelDataSize() != frame.Width() * frame.Height()) {
      truth.Draw(drawn);
      shown.Draw(drawn);
      continue;
    }
    const int fw = frame.Width();
    const int transparent = drawn.TransparentIndex < (1 << bits) ? drawn.TransparentIndex : -1;
    const int entries = std::min({frame.EffectiveColorMap().EntryCount(), 256, 1 << bits});
    choice.Palette.assign(colors.begin(), colors.begin() + entries);
    choice.Transparent = transparent;
    choice.Bits = bits;
    choice.MaxDistanceSquared = maxDistance;
    const std::uint8_t* pixels = std::as_const(frame).PixelData();
    before.assign(pixels, pixels + frame.PixelDataSize());
    const auto size = before.size();
    choice.Pixels.resize(size);
    choice.Target.assign(size, 0);
    choice.Fixed.assign(size, 1);
    choice.MayBeClear.assign(size, 0);
    std::vector<int> rows;
    if (frame.RowsInterlaced()) {
      rows = InterlacedRowOrder(frame.Height());
    } else {
      rows.resize(static_cast<std::size_t>(frame.Height()));
      for (int y = 0; y < frame.Height(); ++y) rows[static_cast<std::size_t>(y)] = y;
    }
    std::size_t k = 0;
    for (const int y : rows) {
      const int sy = frame.Top() + y;
      for (int x = 0; x < fw; ++x, ++k) {
        const int p = before[static_cast<std::size_t>(y) * static_cast<std::size_t>(fw) +
                             static_cast<std::size_t>(x)];
        choice.Pixels[k] = static_cast<std::uint8_t>(p);
        const int sx = frame.Left() + x;
        if (sy >= height || sx >= width) continue;
        const TColor under = truth.Row(sy)[sx];
        const TColor showing = shown.Row(sy)[sx];
        if (p == drawn.TransparentIndex) {
          if (p != transparent || under == kUnknownColor) continue;
          choice.Target[k] = under;
          choice.MayBeClear[k] = 1;
          choice.Fixed[k] = 0;
        } else if (p < entries) {
          const TColor color = colors[static_cast<std::size_t>(p)];
          choice.Target[k] = color;
          choice.Fixed[k] = 0;
          choice.MayBeClear[k] =
              transparent >= 0 && showing != kUnknownColor && near(showing, color) ? 1 : 0;
        }
      }
    }
    const std::vector<std::uint8_t> chosen = ChooseLossyPixels(choice);
    TCompositorFrame original = drawn;
    original.Indices = before;
    bool shorter = false;
    if (chosen != choice.Pixels) {
      std::vector<std::uint8_t> display(size);
      k = 0;
      for (const int y : rows)
        for (int x = 0; x < fw; ++x, ++k)
          display[static_cast<std::size_t>(y) * static_cast<std::size_t>(fw) +
                  static_cast<std::size_t>(x)] = chosen[k];
      // Kept only where it codes shorter than the frame's present pixels.
      shorter = EncodedSize(display.data(), frame, bits, scratch) <
                EncodedSize(before.data(), frame, bits, scratch);
    }
    if (shorter) {
      std::uint8_t* target = frame.PixelData();
      k = 0;
      for (const int y : rows)
        for (int x = 0; x < fw; ++x, ++k)
          target[static_cast<std::size_t>(y) * static_cast<std::size_t>(fw) +
                 static_cast<std::size_t>(x)] = chosen[k];
      frame.DiscardRender();
      frame.DiscardMask();
      drawn = CompositorFrame(frame, colors);
      ++changed;
    }
    truth.Draw(original);
    shown.Draw(drawn);
  }
  return changed;
}

int DropUnusedTransparency(TGIFImage& image) {
  const int count = image.Images().Count();
  int dropped = 0;
  for (int f = 1; f < count; ++f) {
    TGIFSubImage& frame = image.Images().Frames(f);
    TGIFGraphicControlExtension* control = frame.ControlExtension();
    if (frame.IsEmpty() || !frame.HasTransparency() || control == nullptr ||
        !control->IsTransparent())
      continue;
    const std::optional<TFrameDisposal> disposal = DisposalFromByte(control->DisposalMethod());
    if (!disposal || *disposal == TFrameDisposal::fdRestoreBackground) continue;
    const std::uint8_t* pixels = std::as_const(frame).PixelData();
    const auto size = static_cast<std::size_t>(frame.PixelDataSize());
    if (std::find(pixels, pixels + size, control->TransparentIndex()) != pixels + size) continue;
    control->SetIsTransparent(false);
    frame.DiscardRender();
    frame.DiscardMask();
    ++dropped;
  }

  // The global table's entries past every one still in use.
  TGIFGlobalColorMap& global = image.GlobalColorTable();
  if (global.EntryCount() == 0) return dropped;
  int needed = std::max(2, image.Header().ScreenDescriptor().BackgroundIndex() + 1);
  for (int f = 0; f < count && needed < global.EntryCount(); ++f) {
    const TGIFSubImage& frame = image.Images().Frames(f);
    if (frame.IsEmpty() || frame.LocalColorTable().EntryCount() > 0) continue;
    const TGIFGraphicControlExtension* control = frame.ControlExtension();
    if (frame.HasTransparency() && control != nullptr)
      needed = std::max(needed, control->TransparentIndex() + 1);
    needed = std::max(needed, LargestPixel(frame) + 1);
  }
  if (BitsForColors(needed) < global.DepthBits()) {
    std::vector<TColor> kept;
    for (int i = 0; i < needed; ++i) kept.push_back(global.ColorAt(i));
    global.Reset();
    for (const TColor color : kept) global.AppendColor(color);
  }
  return dropped;
}

int MergeUnchangedFrames(TGIFImage& image) {
  int width = 0;
  int height = 0;
  if (!ScreenSize(image, width, height)) return 0;
  TFrameCompositor screen(width, height, kUnknownColor);
  TFrameColors colors;
  std::vector<TColor> before;
  const int count = image.Images().Count();
  std::vector<bool> doomed(static_cast<std::size_t>(count), false);
  int kept = -1;  // the last frame that stays, when it has pixels
  int merged = 0;
  for (int f = 0; f < count; ++f) {
    TGIFSubImage& frame = image.Images().Frames(f);
    screen.DisposeLast();
    const TCompositorFrame drawn = CompositorFrame(frame, colors);
    bool candidate = !frame.IsEmpty() && kept >= 0;
    TGIFGraphicControlExtension* control = frame.ControlExtension();
    TGIFSubImage* previous = candidate ? &image.Images().Frames(kept) : nullptr;
    if (candidate) {
      const TGIFExtensionList& extensions = frame.FrameExtensions();
      for (int e = 0; e < extensions.Count() && candidate; ++e)
        if (dynamic_cast<const TGIFGraphicControlExtension*>(&extensions.Extensions(e)) == nullptr)
          candidate = false;
      const TGIFGraphicControlExtension* previousControl = previous->ControlExtension();
      const int delay = control != nullptr ? control->Delay() : 0;
      const int previousDelay = previousControl != nullptr ? previousControl->Delay() : 0;
      candidate = candidate && (control == nullptr || !control->WaitForInput()) &&
                  (previousControl == nullptr || !previousControl->WaitForInput()) &&
                  delay + previousDelay <= 0xFFFF &&
                  DisposalEffect(FrameDisposal(frame)) == TDisposalEffect::deKeep &&
                  DisposalEffect(FrameDisposal(*previous)) == TDisposalEffect::deKeep;
    }
    if (candidate) {
      const std::span<const TColor> shown = screen.Screen();
      before.assign(shown.begin(), shown.end());
    }
    screen.Draw(drawn);
    if (candidate && std::equal(before.begin(), before.end(), screen.Screen().begin())) {
      // Nothing changed: the frame before shows for both delays.
      const int delay = control != nullptr ? control->Delay() : 0;
      if (delay > 0) {
        TGIFGraphicControlExtension* previousControl = previous->ControlExtension();
        if (previousControl == nullptr) {
          auto added = std::make_unique<TGIFGraphicControlExtension>(previous);
          previousControl = added.get();
          previous->FrameExtensions().Add(std::move(added));
        }
        previousControl->SetDelay(static_cast<std::uint16_t>(previousControl->Delay() + delay));
      }
      doomed[static_cast<std::size_t>(f)] = true;
      ++merged;
      continue;
    }
    kept = frame.IsEmpty() ? -1 : f;
  }
  if (merged > 0) image.Images().DeleteMarked(doomed);
  return merged;
}

namespace {

// One frame's coding for SaveSmallest, worked out on the pool from what the frames before it
// left on the screen; it reads the frame only.
struct TFrameCodingJob {
  const TGIFSubImage* Frame = nullptr;
  const TOriginalFrameData* Original = nullptr;
  int NewBits = -1;  // EncodeFrameData's code size (NewDataCodeBits)
  bool OtherCoders = false;  // the policy and look-ahead coders are tried too
  int Bits = 8;       // FrameCodeBits: the transparent index is a code too
  int LeastBits = 8;  // LeastCodeBits
  bool Flexible = false;
  std::vector<std::int16_t> Alternatives;
};

struct TFrameCoding {
  std::vector<std::uint8_t> Data;
  bool Recoded = false;
  bool Kept = false;
  std::vector<std::string> Warnings;
};

TFrameCoding CodeFrame(const TFrameCodingJob& job) {
  const TGIFSubImage& frame = *job.Frame;
  TFrameCoding coding;
  TMemoryStream encoded;
  EncodeFrameDataWith(frame, job.NewBits, encoded, [&coding](std::string_view message) {
    coding.Warnings.emplace_back(message);
  });
  std::span<const std::uint8_t> best(encoded.Memory(), static_cast<std::size_t>(encoded.Size()));
  // The policy coder, told which pixels may take another value, and clearing later.
  std::vector<std::uint8_t> trials[3];
  std::vector<std::uint8_t> ahead;
  if (job.OtherCoders) {
    struct TTrial {
      bool UseAlternatives;
      TClearPolicy Policy;
    };
    const TTrial tries[] = {{true, TClearPolicy::cpWhenFull},
                            {true, TClearPolicy::cpNever},
                            {false, TClearPolicy::cpNever}};
    for (int t = 0; t < 3; ++t) {
      if (tries[t].UseAlternatives && !job.Flexible) continue;
      // Only a frame with more pixels than the table has strings can fill it.
      if (!tries[t].UseAlternatives && frame.PixelDataSize() <= 4096) continue;
      trials[t] = EncodeLzwWithPolicy(frame.PixelData(),
                                      tries[t].UseAlternatives ? job.Alternatives.data() : nullptr,
                                      frame.Width(), frame.Height(), frame.RowsInterlaced(),
                                      tries[t].UseAlternatives ? job.Bits : job.LeastBits,
                                      tries[t].Policy);
      if (trials[t].size() < best.size()) best = trials[t];
    }
    // The frame's own pixels parsed with look-ahead (with their alternatives, or with a
    // full table kept, it gains a little more over the corpus for twice the time).
    ahead = EncodeLzwLookahead(frame.PixelData(), nullptr, frame.Width(), frame.Height(),
                               frame.RowsInterlaced(), job.LeastBits, TClearPolicy::cpWhenFull);
    if (ahead.size() < best.size()) best = ahead;
    coding.Recoded = best.data() != encoded.Memory();
  }
  if (job.Original != nullptr) {
    const std::span<const std::uint8_t> kept = job.Original->DataFor(frame);
    if (!kept.empty() && kept.size() < best.size()) {
      best = kept;
      coding.Kept = true;
    }
  }
  coding.Data.assign(best.begin(), best.end());
  return coding;
}

}  // namespace

TSmallestSaveStats SaveSmallest(TGIFImage& image, TStream& stream,
                                const TOriginalFrameData* original,
                                const TSmallestSaveOptions& options) {
  TSmallestSaveStats stats;
  image.Header().SaveToStream(stream);
  int width = 0;
  int height = 0;
  const bool composing = ScreenSize(image, width, height);
  std::unique_ptr<TFrameCompositor> screen;
  if (composing) screen = std::make_unique<TFrameCompositor>(width, height, kUnknownColor);
  TFrameColors colors;
  // Frames are coded on the image's pool a few ahead of the one written: what the screen
  // shows before a frame is followed here in order, the trials of each frame run apart.
  TTaskPool alone(1);
  TTaskPool& pool = image.FramePool != nullptr ? *image.FramePool : alone;
  std::deque<std::future<TFrameCoding>> coding;
  const TWaitOnExit join(pool, coding, [](const auto& frame) -> const auto& { return frame; });
  const int count = image.Images().Count();
  const int maxAhead = pool.Threads() * 2;
  int next = 0;
  // Follows frame f on the screen and starts its coding (none for a frame without pixels).
  const auto start = [&](int f) {
    TGIFSubImage& frame = image.Images().Frames(f);
    TCompositorFrame drawn;
    if (composing) {
      screen->DisposeLast();
      drawn = CompositorFrame(frame, colors);
    }
    if (!frame.IsEmpty()) {
      TFrameCodingJob job;
      job.Frame = &frame;
      job.Original = original;
      job.NewBits = NewDataCodeBits(frame);
      job.OtherCoders = image.CompressionKind == TCompressionKind::ckLZW &&
                frame.PixelDataSize() <= options.MostPixelsForOtherCoders;
      if (job.OtherCoders) {
        job.Bits = FrameCodeBits(frame);
        job.LeastBits = LeastCodeBits(frame);
        job.Flexible = composing && PixelAlternatives(frame, drawn, colors, *screen, job.Bits,
                                                      job.Alternatives);
      }
      coding.push_back(pool.SubmitWork(frame.PixelDataSize(),
                                       [job = std::move(job)] { return CodeFrame(job); }));
    }
    if (composing) screen->Draw(drawn);
  };
  for (int i = 0; i < count; ++i) {
    for (; next < count && next < i + maxAhead; ++next) start(next);
    TGIFSubImage& frame = image.Images().Frames(i);
    frame.FrameExtensions().SaveToStream(stream);
    if (frame.IsEmpty()) continue;
    // The frame's coding reads its descriptor: it is prepared once the coding is done.
    const TFrameCoding coded = pool.Wait(coding.front());
    coding.pop_front();
    frame.PrepareDescriptor();
    stream.WriteBuffer(frame.FrameDescriptor().Bytes);
    frame.LocalColorTable().SaveToStream(stream);
    for (const std::string& warning : coded.Warnings) frame.ReportWarning(kWarningSeverity, warning);
    ++stats.FramesWritten;
    if (coded.Recoded) ++stats.FramesRecoded;
    if (coded.Kept) ++stats.FramesKept;
    stream.WriteBuffer(coded.Data);
  }
  WriteByteTo(stream, TrailerByte);
  return stats;
}

}  // namespace tolvo
