#include "gif/size_optimizer.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif/gif_records.h"
#include "gif/gif_stream_io.h"
#include "gif/gif_sub_image.h"
#include "gif/lzw_decoder.h"
#include "gif/lzw_encoder.h"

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
    FFrames.push_back({found.Width, found.Height, found.Interlaced,
                       HashPixels(frame.PixelData(), static_cast<std::size_t>(frame.PixelDataSize())),
                       found.Data});
  }
}

std::span<const std::uint8_t> TOriginalFrameData::DataFor(const TGIFSubImage& frame) const {
  if (frame.IsEmpty()) return {};
  const auto size = static_cast<std::size_t>(frame.PixelDataSize());
  const std::uint64_t hash = HashPixels(frame.PixelData(), size);
  for (const TFrameData& candidate : FFrames) {
    if (candidate.PixelHash != hash || candidate.Width != frame.Width() ||
        candidate.Height != frame.Height() || candidate.Interlaced != frame.RowsInterlaced())
      continue;
    // Codes sizes other decoders may not take are left alone.
    const std::uint8_t codeSize = candidate.Data[0];
    if (codeSize < 2 || codeSize > 8) continue;
    bool warned = false;
    std::vector<std::uint8_t> decoded(size);
    TBytesStream stream(candidate.Data);
    try {
      DecodeLzwPixels(stream, decoded.data(), frame.Width(), frame.Height(), frame.RowsInterlaced(),
                      0, [&warned](std::string_view) { warned = true; });
    } catch (const GIFException&) {
      continue;
    }
    if (warned || stream.Position() != static_cast<std::int64_t>(candidate.Data.size())) continue;
    if (std::memcmp(decoded.data(), frame.PixelData(), size) != 0) continue;
    return candidate.Data;
  }
  return {};
}

bool KeepFirstFrameTransparency(TGIFImage& image) {
  TGIFSubImage* first = nullptr;
  for (int i = 0; i < image.Images().Count() && first == nullptr; ++i)
    if (!image.Images().Frames(i).IsEmpty()) first = &image.Images().Frames(i);
  if (first == nullptr) return false;
  if (first->HasTransparency() && first->ControlExtension() != nullptr &&
      first->ControlExtension()->IsTransparent())
    return true;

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

void EncodeFrameData(TGIFSubImage& frame, TStream& stream) {
  TGIFImage* image = frame.OwnerImage();
  if (image == nullptr || image->CompressionKind != TCompressionKind::ckLZW ||
      frame.LocalColorTable().EntryCount() > 0 || image->GlobalColorTable().EntryCount() == 0) {
    frame.CompressPixels(stream);
    return;
  }
  const int bits = image->GlobalColorTable().DepthBits();
  if (bits >= image->MaxBitsPerPixel() || !PixelsFit(frame, bits)) {
    frame.CompressPixels(stream);
    return;
  }
  TLZWEncoder encoder;
  encoder.OnWarning = [&frame](std::string_view message) {
    frame.ReportWarning(kWarningSeverity, message);
  };
  encoder.Compress(stream, bits, 1 << bits, frame.Width(), frame.Height(), frame.RowsInterlaced(),
                   std::as_const(frame).PixelData());
}

int PreferGlobalTable(TGIFImage& image, const TOriginalFrameData* original) {
  TGIFGlobalColorMap& global = image.GlobalColorTable();
  if (global.EntryCount() == 0 || image.CompressionKind != TCompressionKind::ckLZW) return 0;
  std::unordered_map<TColor, int> globalIndex;
  for (int i = global.EntryCount() - 1; i >= 0; --i) globalIndex[global.ColorAt(i)] = i;
  const int globalBits = global.DepthBits();
  TMemoryStream scratch;
  int changed = 0;
  for (int f = 0; f < image.Images().Count(); ++f) {
    TGIFSubImage& frame = image.Images().Frames(f);
    TGIFLocalColorMap& local = frame.LocalColorTable();
    if (frame.IsEmpty() || local.EntryCount() == 0) continue;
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
    if (!fits) continue;
    int newTransparent = -1;
    if (transparent >= 0) {
      for (int g = 0; g < global.EntryCount() && newTransparent < 0; ++g)
        if (!taken.test(static_cast<std::size_t>(g))) newTransparent = g;
      if (newTransparent < 0) continue;
      map[static_cast<std::size_t>(transparent)] = newTransparent;
    }
    std::vector<std::uint8_t> remapped(size);
    for (std::size_t i = 0; i < size; ++i)
      remapped[i] = static_cast<std::uint8_t>(map[pixels[i]]);

    std::size_t present = EncodedSize(pixels, frame, frame.FrameDepthBits(), scratch);
    if (original != nullptr) {
      const std::size_t kept = original->DataFor(frame).size();
      if (kept > 0) present = std::min(present, kept);
    }
    present += static_cast<std::size_t>(3) << local.DepthBits();
    if (EncodedSize(remapped.data(), frame, globalBits, scratch) >= present) continue;

    std::copy(remapped.begin(), remapped.end(), frame.PixelData());
    local.Reset();
    if (newTransparent >= 0) control->SetTransparentIndex(static_cast<std::uint8_t>(newTransparent));
    frame.DiscardRender();
    frame.DiscardMask();
    ++changed;
  }
  return changed;
}

TSmallestSaveStats SaveSmallest(TGIFImage& image, TStream& stream,
                                const TOriginalFrameData* original) {
  TSmallestSaveStats stats;
  image.Header().SaveToStream(stream);
  TMemoryStream encoded;
  for (int i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = image.Images().Frames(i);
    frame.FrameExtensions().SaveToStream(stream);
    if (frame.IsEmpty()) continue;
    frame.PrepareDescriptor();
    stream.WriteBuffer(frame.FrameDescriptor().Bytes);
    frame.LocalColorTable().SaveToStream(stream);
    encoded.Clear();
    EncodeFrameData(frame, encoded);
    ++stats.FramesWritten;
    const auto encodedSize = static_cast<std::size_t>(encoded.Size());
    if (original != nullptr) {
      const std::span<const std::uint8_t> kept = original->DataFor(frame);
      if (!kept.empty() && kept.size() < encodedSize) {
        stream.WriteBuffer(kept);
        ++stats.FramesKept;
        continue;
      }
    }
    stream.WriteBuffer(encoded.Memory(), encoded.Size());
  }
  WriteByteTo(stream, TrailerByte);
  return stats;
}

}  // namespace tolvo
