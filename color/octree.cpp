#include "color/octree.h"

#include <algorithm>
#include <cstring>

#include "color/color_errors.h"
#include "platform/palettes.h"

namespace tolvo {

namespace {

// Bit k of a byte moved to bit 3k.
constexpr std::array<std::uint32_t, 256> kSpreadBits = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t value = 0; value < 256; ++value) {
    std::uint32_t spread = 0;
    for (std::uint32_t bit = 0; bit < 8; ++bit) spread |= ((value >> bit) & 1u) << (3 * bit);
    table[value] = spread;
  }
  return table;
}();

// The child indices of every depth in one word: the index at depth d is bits
// 21 - 3d to 23 - 3d, red bit first.
std::uint32_t InterleavedBits(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return (kSpreadBits[red] << 2) | (kSpreadBits[green] << 1) | kSpreadBits[blue];
}

}  // namespace

TColorQuantizer::TColorQuantizer(int colorLimit, int depthLimit)
    : FColorLimit(std::clamp(colorLimit, 1, 256)), FDepthLimit(std::clamp(depthLimit, 0, 8)) {
  // Leaves stay at ColorLimit + 1 at most and every inner node lies on a leaf's path, so
  // the pool never grows past this.
  FNodes.reserve(static_cast<std::size_t>((FColorLimit + 1) * (FDepthLimit + 1) + 2));
  FNodes.emplace_back();
  FShortcuts.resize(std::size_t{1} << (3 * kShortcutDepth));
  FBinCovered.resize(kBinCount);
  FBinPacked.assign(2 * kBinCount, kPackedUncovered);
}

TColorQuantizer::~TColorQuantizer() { FreeSubtree(FRoot); }

std::uint32_t TColorQuantizer::NewNode(int depth) {
  std::uint32_t node = FFreeNodes;
  if (node != 0) {
    FFreeNodes = FNodes[node].ReducibleLink;
    FNodes[node] = TOctreeNode{};
  } else {
    node = static_cast<std::uint32_t>(FNodes.size());
    FNodes.emplace_back();
  }
  TOctreeNode& created = FNodes[node];
  created.Depth = static_cast<std::uint8_t>(depth);
  created.Stamp = FNextStamp++;
  if (FNextStamp == 0) {
    // After 2^32 nodes the stamps start again; forget every shortcut rather than trust one.
    FNextStamp = 1;
    std::fill(FShortcuts.begin(), FShortcuts.end(), TShortcut{});
  }
  if (depth == FDepthLimit) {
    created.Terminal = true;
    ++FLeafTotal;
  } else {
    created.ReducibleLink = FReducibleHeads[static_cast<std::size_t>(depth)];
    FReducibleHeads[static_cast<std::size_t>(depth)] = node;
  }
  return node;
}

void TColorQuantizer::FreeSubtree(std::uint32_t node) {
  if (node == 0) return;
  for (std::uint32_t& child : FNodes[node].Branches) {
    FreeSubtree(child);
    child = 0;
  }
  FNodes[node].ReducibleLink = FFreeNodes;
  FNodes[node].Stamp = 0;
  FFreeNodes = node;
}

std::uint32_t TColorQuantizer::InsertColor(std::uint8_t red, std::uint8_t green,
                                           std::uint8_t blue) {
  const std::uint32_t bits = InterleavedBits(red, green, blue);
  if (FRoot == 0) FRoot = NewNode(0);
  TShortcut& shortcut = FShortcuts[bits >> (24 - 3 * kShortcutDepth)];
  std::uint32_t node = FRoot;
  if (shortcut.Node != 0 && FNodes[shortcut.Node].Stamp == shortcut.Stamp) node = shortcut.Node;
  std::uint32_t reached = node;
  for (int depth = FNodes[node].Depth;; ++depth) {
    if (depth <= kShortcutDepth) reached = node;
    TOctreeNode& current = FNodes[node];
    if (current.Terminal) {
      ++current.Hits;
      current.SumRed += red;
      current.SumGreen += green;
      current.SumBlue += blue;
      shortcut = TShortcut{reached, FNodes[reached].Stamp};
      return node;
    }
    const std::uint32_t index = (bits >> (21 - 3 * depth)) & 7u;
    std::uint32_t child = current.Branches[index];
    if (child == 0) {
      child = NewNode(depth + 1);  // may move the pool: index again
      FNodes[node].Branches[index] = child;
    }
    node = child;
  }
}

bool TColorQuantizer::MergeDeepest() {
  int depth = std::max(FDepthLimit - 1, 0);
  while (depth > 0 && FReducibleHeads[static_cast<std::size_t>(depth)] == 0) --depth;
  const std::uint32_t node = FReducibleHeads[static_cast<std::size_t>(depth)];
  if (node == 0) return false;
  FReducibleHeads[static_cast<std::size_t>(depth)] = FNodes[node].ReducibleLink;
  FNodes[node].ReducibleLink = 0;

  std::int64_t hits = FNodes[node].Hits;
  std::int64_t sumRed = 0;
  std::int64_t sumGreen = 0;
  std::int64_t sumBlue = 0;
  int children = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint32_t child = FNodes[node].Branches[i];
    if (child == 0) continue;
    const TOctreeNode& leaf = FNodes[child];
    hits += leaf.Hits;
    sumRed += leaf.SumRed;
    sumGreen += leaf.SumGreen;
    sumBlue += leaf.SumBlue;
    FreeSubtree(child);
    FNodes[node].Branches[i] = 0;
    ++children;
  }
  TOctreeNode& merged = FNodes[node];
  merged.Terminal = true;
  merged.Hits = hits;
  merged.SumRed = sumRed;
  merged.SumGreen = sumGreen;
  merged.SumBlue = sumBlue;
  FLeafTotal -= children - 1;
  return true;
}

void TColorQuantizer::AddPixels(const std::uint8_t* bgr, int count) {
  if (count <= 0) return;
  FBinsPending = true;
  std::uint64_t* const packedWords = FBinPacked.data();
  // low holds the low four bits of blue, green and red in bits 0-3, 8-11 and 16-19.
  const auto add = [&](std::uint32_t bin, std::uint32_t low, std::uint32_t half) {
    std::uint64_t& packed = packedWords[bin + half];
    packed += ((low | std::uint64_t{low} << 24) & kPackedLowMask) + kPackedOneHit;
    // The word of an uncovered bin always takes this branch.
    if (packed >= kPackedHitLimit * kPackedOneHit) [[unlikely]] {
      if (FBinCovered[bin] != 0) {
        SpillPacked(bin + half);
      } else {
        packed = kPackedUncovered;
        InsertUncovered(bin, low);
      }
    }
  };
  // Two neighbouring pixels come from one 8-byte load, their bins computed side by side
  // (the first in bits 0-11, the second in bits 24-35). The first of each pair is counted
  // in the first half of the words and the second in the other (see FBinPacked). The load
  // reaches two bytes into the pixel after the pair, so pairs cover the pixels before
  // pairEnd and the one or two after it are read on their own.
  const std::ptrdiff_t pairEnd = (count - 1) & ~1;
  constexpr std::uint64_t kNibbles = 0x0F0F0F0F0F0Full;
  for (std::ptrdiff_t x = 0; x < pairEnd; x += 2, bgr += 6) {
    std::uint64_t two;
    std::memcpy(&two, bgr, 8);
    const std::uint64_t low = two & kNibbles;
    const std::uint64_t high = (two >> 4) & kNibbles;
    const std::uint64_t bins = high | (high >> 12);
    add(static_cast<std::uint32_t>(bins & 0xFFFu), static_cast<std::uint32_t>(low & 0xFFFFFFu), 0);
    add(static_cast<std::uint32_t>((bins >> 24) & 0xFFFu), static_cast<std::uint32_t>(low >> 24),
        kBinCount);
  }
  for (std::ptrdiff_t x = pairEnd; x < count; ++x, bgr += 3) {
    const std::uint32_t color = bgr[0] | std::uint32_t{bgr[1]} << 8 | std::uint32_t{bgr[2]} << 16;
    const std::uint32_t high = (color >> 4) & 0x0F0F0Fu;
    add((high | (high >> 12)) & 0xFFFu, color & 0x0F0F0Fu, 0);
  }
}

void TColorQuantizer::InsertUncovered(std::uint32_t bin, std::uint32_t low) {
  const auto blue = static_cast<std::uint8_t>((bin & 0x0Fu) << 4 | (low & 0x0Fu));
  const auto green = static_cast<std::uint8_t>((bin >> 8) << 4 | ((low >> 8) & 0x0Fu));
  const auto red = static_cast<std::uint8_t>((bin & 0xF0u) | (low >> 16));
  const std::uint32_t color = blue | std::uint32_t{green} << 8 | std::uint32_t{red} << 16;
  if (FLastLeaf != 0 && color == FLastColor) {
    // The same color again finds the same leaf and creates nothing, so no merge follows.
    TOctreeNode& leaf = FNodes[FLastLeaf];
    ++leaf.Hits;
    leaf.SumRed += red;
    leaf.SumGreen += green;
    leaf.SumBlue += blue;
    return;
  }
  FLastLeaf = InsertColor(red, green, blue);
  FLastColor = color;
  // Merges only move the leaf up, so its depth now bounds the depth of the bin's leaf.
  if (FNodes[FLastLeaf].Depth <= 4) {
    FBinCovered[bin] = 1;
    FBinPacked[bin] = 0;
    FBinPacked[bin + kBinCount] = 0;
  }
  while (FLeafTotal > FColorLimit) {
    FLastLeaf = 0;  // the leaf may be gone
    if (!MergeDeepest()) break;
  }
}

void TColorQuantizer::SpillPacked(std::uint32_t word) {
  std::uint64_t& packed = FBinPacked[word];
  const std::uint32_t bin = word % kBinCount;
  // The bin's high four bits of blue, red and green.
  const std::uint32_t highBlue = (bin & 0x0Fu) << 4;
  const std::uint32_t highRed = bin & 0xF0u;
  const std::uint32_t highGreen = (bin >> 8) << 4;
  // The leaf that holds the bin now; merges later carry its sums up with it.
  const std::uint32_t bits =
      InterleavedBits(static_cast<std::uint8_t>(highRed), static_cast<std::uint8_t>(highGreen),
                      static_cast<std::uint8_t>(highBlue));
  std::uint32_t node = FRoot;
  for (int depth = 0; node != 0 && !FNodes[node].Terminal && depth < 8; ++depth) {
    node = FNodes[node].Branches[(bits >> (21 - 3 * depth)) & 7u];
  }
  if (node == 0 || !FNodes[node].Terminal) return;  // cannot happen: the bin has a leaf
  const auto hits = static_cast<std::int64_t>(packed >> 48);
  TOctreeNode& leaf = FNodes[node];
  leaf.Hits += hits;
  leaf.SumBlue += hits * highBlue + static_cast<std::int64_t>(packed & 0xFFFFu);
  leaf.SumRed += hits * highRed + static_cast<std::int64_t>((packed >> 16) & 0xFFFFu);
  leaf.SumGreen += hits * highGreen + static_cast<std::int64_t>((packed >> 32) & 0xFFFFu);
  packed = 0;
}

void TColorQuantizer::FlushBins() {
  if (!FBinsPending) return;
  FBinsPending = false;
  for (std::uint32_t bin = 0; bin < kBinCount; ++bin) {
    if (FBinCovered[bin] == 0) continue;
    if (FBinPacked[bin] != 0) SpillPacked(bin);
    if (FBinPacked[bin + kBinCount] != 0) SpillPacked(bin + kBinCount);
  }
}

bool TColorQuantizer::ScanRows(TDIB& reader) {
  if (reader.PixelFormat() != TPixelFormat::pf24bit) {
    RaiseColorError(color_msg::UnsupportedPixelFormat);
  }
  const int width = reader.Bitmap().GetWidth();
  const int height = reader.Bitmap().GetHeight();
  for (int y = 0; y < height; ++y) AddPixels(reader.ReadRow(y), width);
  return true;
}

void TColorQuantizer::ExtractFrom(std::uint32_t node, std::span<TRGBQuad> table,
                                  int& written) const {
  const TOctreeNode& current = FNodes[node];
  if (current.Terminal) {
    if (static_cast<std::size_t>(written) >= table.size()) return;
    TRGBQuad entry;
    if (current.Hits > 0) {
      entry.rgbBlue = static_cast<std::uint8_t>(current.SumBlue / current.Hits);
      entry.rgbGreen = static_cast<std::uint8_t>(current.SumGreen / current.Hits);
      entry.rgbRed = static_cast<std::uint8_t>(current.SumRed / current.Hits);
    }
    table[static_cast<std::size_t>(written++)] = entry;
    return;
  }
  for (const std::uint32_t child : current.Branches) {
    if (child != 0) ExtractFrom(child, table, written);
  }
}

int TColorQuantizer::ExtractColorTable(std::span<TRGBQuad> table) {
  FlushBins();
  int written = 0;
  if (FRoot != 0) ExtractFrom(FRoot, table, written);
  return written;
}

HPALETTE MakeOctreePalette(TDIB& reader, int colorCount, int depthLimit, bool systemColors) {
  int count = std::clamp(colorCount, 1, 256);
  std::size_t start = 0;
  std::vector<TPaletteEntry> entries;
  if (systemColors) {
    entries.resize(256);
    const HPALETTE system = GetStockDefaultPalette();
    const std::size_t systemCount = system ? std::min<std::size_t>(system->Entries.size(), 20) : 0;
    for (std::size_t i = 0; i < systemCount; ++i) {
      entries[i < 10 ? i : 236 + i] = system->Entries[i];
    }
    count = 236;
    start = 10;
  } else {
    entries.resize(static_cast<std::size_t>(count));
  }

  std::array<TRGBQuad, 256> table{};
  {
    TColorQuantizer quantizer(count, depthLimit);
    quantizer.ScanRows(reader);
    quantizer.ExtractColorTable(table);
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    entries[start + i] = TPaletteEntry{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
  }
  return CreatePalette(std::move(entries));
}

HPALETTE MakeOctreePaletteForBitmap(TBitmap& bitmap, int colorCount, int depthLimit,
                                    bool systemColors) {
  TDIBReader reader(bitmap, TPixelFormat::pf24bit);
  return MakeOctreePalette(reader, colorCount, depthLimit, systemColors);
}

}  // namespace tolvo
