// The octree quantizer: builds a palette of at most ColorLimit colors for a picture.
//
// Every pixel walks down an octree that splits by one bit of red, green and blue per level
// (red the most significant part of the child index); whenever the tree holds more leaves
// than allowed, the deepest, most recently created group of leaves is merged into its
// parent. Each final leaf gives one color, the truncated average of the pixels it holds.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "color/dib.h"
#include "platform/bitmap.h"
#include "platform/graphic.h"
#include "platform/types.h"

namespace tolvo {

// A device-independent color table entry: blue, green, red, 0.
struct TRGBQuad {
  std::uint8_t rgbBlue = 0;
  std::uint8_t rgbGreen = 0;
  std::uint8_t rgbRed = 0;
  std::uint8_t rgbReserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// A node of the quantizer's tree. Nodes live in the quantizer's pool and refer to each other
// by pool index; index 0 means "none".
struct TOctreeNode {
  std::array<std::uint32_t, 8> Branches{};  // owned children
  std::uint32_t ReducibleLink = 0;          // next node of the same depth's reducible list
  std::uint32_t Stamp = 0;                  // unique while the node lives, 0 once freed
  std::uint8_t Depth = 0;
  bool Terminal = false;
  // 64-bit, so that a picture of 2^28 white pixels cannot overflow the sums.
  std::int64_t Hits = 0;
  std::int64_t SumRed = 0;
  std::int64_t SumGreen = 0;
  std::int64_t SumBlue = 0;
};

class TColorQuantizer : public TObject {
 public:
  // colorLimit is clamped to 1..256 and depthLimit to 0..8; every caller uses depth 8, so
  // that a leaf stands for exactly one color until merges happen.
  TColorQuantizer(int colorLimit, int depthLimit);
  ~TColorQuantizer() override;
  TColorQuantizer(const TColorQuantizer&) = delete;
  TColorQuantizer& operator=(const TColorQuantizer&) = delete;
  std::string ClassName() const override { return "TColorQuantizer"; }

  // Inserts every pixel of a 24-bit reader's bitmap, rows top to bottom, pixels left to
  // right. A reader of another format raises GIFException "Unsupported PixelFormat".
  bool ScanRows(TDIB& reader);
  // Inserts count pixels of blue, green, red, left to right, merging after each pixel
  // while the tree holds more than ColorLimit leaves.
  void AddPixels(const std::uint8_t* bgr, int count);

  // Writes one entry per leaf, depth first with children in index order, starting at
  // table[0]; returns how many were written (never more than the table holds).
  int ExtractColorTable(std::span<TRGBQuad> table);

  int LeafTotal() const { return FLeafTotal; }
  int ColorLimit() const { return FColorLimit; }
  int DepthLimit() const { return FDepthLimit; }

 private:
  std::uint32_t NewNode(int depth);
  void FreeSubtree(std::uint32_t node);
  // Adds the pixel to its leaf, creating the missing nodes; returns the leaf.
  std::uint32_t InsertColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  bool MergeDeepest();
  // A pixel of a bin not yet covered, given by its bin and the low four bits of blue,
  // green and red in bits 0-3, 8-11 and 16-19: the walk down the tree and the merges it
  // causes.
  void InsertUncovered(std::uint32_t bin, std::uint32_t low);
  void SpillPacked(std::uint32_t bin);
  void FlushBins();
  void ExtractFrom(std::uint32_t node, std::span<TRGBQuad> table, int& written) const;

  std::vector<TOctreeNode> FNodes;  // the pool; FNodes[0] is never used
  std::uint32_t FFreeNodes = 0;     // freed pool slots, chained through ReducibleLink
  std::uint32_t FRoot = 0;
  std::int32_t FLeafTotal = 0;
  std::array<std::uint32_t, 8> FReducibleHeads{};
  std::int32_t FColorLimit;
  std::int32_t FDepthLimit;
  // Where the last walk for each color prefix of kShortcutDepth levels ended at or above
  // that depth. A walk may start from any living node on its path, so an entry only needs
  // to be checked against the node's stamp; the tree itself stays exactly as without it.
  static constexpr int kShortcutDepth = 4;
  struct TShortcut {
    std::uint32_t Node = 0;
    std::uint32_t Stamp = 0;
  };
  std::vector<TShortcut> FShortcuts;
  std::uint32_t FNextStamp = 1;

  // Bins of the colors sharing their top 4 bits per channel, numbered by the high bits of
  // blue in bits 0-3, red in bits 4-7 and green in bits 8-11. Once a bin lies under a leaf
  // of depth 4 or less it stays so (merges only move leaves up), and every later pixel of
  // the bin ends in that leaf or, after merges, in an ancestor that holds its sums. So such
  // pixels are only counted per bin and added to the leaf that holds the bin now and then:
  // the sums come out as if each pixel had walked the tree.
  static constexpr std::uint32_t kBinCount = 4096;
  std::vector<std::uint8_t> FBinCovered;
  // The newest pixels of each covered bin in words of 64 bits: the sums of the low four
  // bits of blue, red and green in bits 0-15, 16-31 and 32-47 and the count in bits 48-63.
  // Every bin has two words, one for the first and one for the second pixel of each pair:
  // neighbours often share a bin, and with two words their additions overlap (about an
  // eighth faster on photo-like pictures, a little slower on random colors). A word goes
  // to the bin's leaf when its count reaches kPackedHitLimit, which keeps every field
  // within 16 bits, and before the colors are read. The words of a bin not yet covered
  // hold a count beyond the limit, so that one test per pixel finds both the full words
  // and the pixels that walk the tree.
  static constexpr std::uint64_t kPackedOneHit = std::uint64_t{1} << 48;
  static constexpr std::uint64_t kPackedLowMask = 0x0000000F000F000Full;
  static constexpr std::uint64_t kPackedHitLimit = 4096;
  static constexpr std::uint64_t kPackedUncovered = std::uint64_t{0x8000} << 48;
  std::vector<std::uint64_t> FBinPacked;  // first words of all bins, then the second words
  bool FBinsPending = false;
  // The leaf of the last color that took the long way, while the tree kept its shape.
  std::uint32_t FLastLeaf = 0;
  std::uint32_t FLastColor = 0;
};

// A palette of n colors made by the quantizer from a 24-bit reader (n clamped to 1..256,
// depth limit to 0..8). With systemColors the palette has 256 entries: entries 0-9 and
// 246-255 are the 20 colors of the system's default palette and entries 10-245 the 236
// octree colors. Entries past the last leaf are black.
[[nodiscard]] HPALETTE MakeOctreePalette(TDIB& reader, int colorCount, int depthLimit,
                                         bool systemColors);
// The same for a bitmap, which is converted to 24 bits per pixel and stays so.
[[nodiscard]] HPALETTE MakeOctreePaletteForBitmap(TBitmap& bitmap, int colorCount, int depthLimit,
                                                  bool systemColors);

}  // namespace tolvo
