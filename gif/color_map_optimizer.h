// Rewrites every color table of an image into one global table: counts which entries the
// frames really use, drops the unused ones, merges equal colors of different tables, orders
// the result by descending use, folds colors beyond the 256-entry limit onto the nearest
// kept color and reserves one entry (black) for transparency when a frame shows
// transparent pixels. Every local table ends up empty; every counted frame's pixels and
// transparent index refer to the new table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphic.h"

namespace tolvo {

class TGIFColorMap;
class TGIFImage;
class TGIFSubImage;

// One entry of a counted table.
struct TColorUse {
  std::int32_t UseCount = 0;
  std::int32_t OldIndex = 0;
  std::int32_t NewIndex = 256;  // 256 until assigned
  // red + green * 256 + blue * 65536 of the entry.
  std::int32_t ColorValue = 0;
  // After the entry was merged into an equal color: the record that stands for it now.
  TColorUse* MergedInto = nullptr;
};

using TColorUseCompare = std::int64_t (*)(const TColorUse& a, const TColorUse& b);
// b.UseCount - a.UseCount.
std::int64_t ByUseDescending(const TColorUse& a, const TColorUse& b);
// b.ColorValue - a.ColorValue.
std::int64_t ByColorDescending(const TColorUse& a, const TColorUse& b);

// The list quicksort. Its exact steps decide where records that compare equal end up, and
// with that the indices of the new table, so it is not replaceable by std::sort.
void SortColorUses(std::vector<TColorUse*>& list, TColorUseCompare compare);

// The use of one color table by the frames counted against it.
class THistogram : public TObject {
 public:
  explicit THistogram(const TGIFColorMap& table);
  THistogram(const THistogram&) = delete;
  THistogram& operator=(const THistogram&) = delete;
  std::string ClassName() const override { return "THistogram"; }

  // Counts the frame's pixels (an empty frame is skipped and gives false). Pixels with the
  // frame's transparent index are not counted; a pixel outside the table becomes 0 with
  // the warning "Color not in color table". A transparent frame without any transparent
  // pixel loses its transparency. Returns whether transparent pixels were seen.
  bool CountFrame(TGIFSubImage& frame);
  // Orders the records by descending use and keeps the used ones; returns how many.
  int KeepUsedOnly();
  // Rewrites the counted frames' pixels and transparent indices to the new indices.
  void RemapFrames(bool useTransparency, std::uint8_t newTransparentIndex);

  std::vector<TColorUse>& UsageRecords() { return FUsageRecords; }
  std::vector<TColorUse*>& UsedOrder() { return FUsedOrder; }
  const std::vector<TGIFSubImage*>& CountedFrames() const { return FCountedFrames; }
  std::int32_t TableSize() const { return FTableSize; }

 private:
  std::vector<TColorUse> FUsageRecords;
  std::int32_t FTableSize = 0;
  const TGIFColorMap* FSourceTable;  // not owned
  std::vector<TColorUse*> FUsedOrder;
  std::vector<TGIFSubImage*> FCountedFrames;  // not owned
};

class TColorMapOptimizer : public TObject {
 public:
  explicit TColorMapOptimizer(TGIFImage& image) : FTargetImage(image) {}
  TColorMapOptimizer(const TColorMapOptimizer&) = delete;
  TColorMapOptimizer& operator=(const TColorMapOptimizer&) = delete;
  ~TColorMapOptimizer() override;
  std::string ClassName() const override { return "TColorMapOptimizer"; }

  // The whole run. Stops the image's painters and holds its painter lock until it ends;
  // after an error (out of memory) tables and pixels may be partly rewritten.
  //
  // An image without counted pixels (no pixels at all, or only transparent ones) is not an
  // error: the global table becomes empty, or a single black entry for transparency.
  void OptimizeAll();

  const std::array<std::uint8_t, 768>& NewTable() const { return FNewTable; }
  std::int32_t NewCount() const { return FNewCount; }
  bool TransparencyUsed() const { return FTransparencyUsed; }
  std::uint8_t NewTransparentIndex() const { return FNewTransparentIndex; }

 private:
  void CollectHistograms();
  void MergeEqualColors();
  void AssignIndices();
  void InstallTable();

  TGIFImage& FTargetImage;
  std::vector<std::unique_ptr<THistogram>> FHistograms;
  std::vector<TColorUse*> FMergedUses;
  std::array<std::uint8_t, 768> FNewTable{};
  std::int32_t FNewCount = 0;
  bool FTransparencyUsed = false;
  std::uint8_t FNewTransparentIndex = 0;
};

}  // namespace tolvo
