/*
 * Gives all frames of a GIF image one shared global color table of at most 256 entries and
 * rewrites their pixels to match. Use is first counted per source table, then the records of all
 * tables are pooled, equal colors merged and new indices handed out by falling use. The pooled
 * list holds pointers into the histograms' records, so an index assigned there is what the
 * histogram later reads when it remaps its frames. The steps depend on each other's results and
 * must run in the order OptimizeAll gives them.
 */
#include "gif/color_map_optimizer.h"

#include <cstdlib>
#include <limits>
#include <mutex>
#include <span>
#include <utility>

#include "gif/gif_color_map.h"
#include "gif/gif_errors.h"
#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif/gif_sub_image.h"

namespace tolvo {

// A positive result puts a after b: counts 5 and 9 give 4, so the 9 comes first. Widening to 64
// bits keeps the difference of two 32-bit counts from overflowing.
std::int64_t ByUseDescending(const TColorUse& a, const TColorUse& b) {
  return std::int64_t{b.UseCount} - a.UseCount;
}

std::int64_t ByColorDescending(const TColorUse& a, const TColorUse& b) {
  return std::int64_t{b.ColorValue} - a.ColorValue;
}

namespace {

// Needs a non-empty range. It recurses into the left part and loops on the right one. Equal
// records may change their relative order, so callers cannot rely on a stable result.
void QuickSort(std::vector<TColorUse*>& list, int l, int r, TColorUseCompare compare) {
  int i = 0;
  do {
    i = l;
    int j = r;
    // The pivot is the record, not its position: it may move while the range is split.
    const TColorUse& pivot = *list[static_cast<std::size_t>((l + r) / 2)];
    do {
      while (compare(*list[static_cast<std::size_t>(i)], pivot) < 0) ++i;
      while (compare(*list[static_cast<std::size_t>(j)], pivot) > 0) --j;
      if (i <= j) {
        std::swap(list[static_cast<std::size_t>(i)], list[static_cast<std::size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSort(list, l, j, compare);
    l = i;
  } while (i < r);
}

// Packs a triple with its first byte lowest: 0x10, 0x20, 0x30 becomes 0x302010. AssignIndices
// unpacks in the same order.
std::int32_t ColorValueOf(std::span<const std::uint8_t> entries, int index) {
  const std::size_t at = static_cast<std::size_t>(index) * 3;
  return static_cast<std::int32_t>(entries[at] | (entries[at + 1] << 8) | (entries[at + 2] << 16));
}

// The sum of the absolute channel differences. A sum of signed differences would let
// opposite differences cancel and call pure red and pure green equal.
int ColorDistance(std::int32_t a, std::int32_t b) {
  int distance = 0;
  for (int shift = 0; shift < 24; shift += 8)
    distance += std::abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF));
  return distance;
}

}  // namespace

void SortColorUses(std::vector<TColorUse*>& list, TColorUseCompare compare) {
  if (list.empty()) return;
  QuickSort(list, 0, static_cast<int>(list.size()) - 1, compare);
}

// ---- THistogram

THistogram::THistogram(const TGIFColorMap& table)
    : FTableSize(table.EntryCount()), FSourceTable(&table) {
  const std::span<const std::uint8_t> entries = table.Entries();
  FUsageRecords.resize(static_cast<std::size_t>(FTableSize));
  // FUsedOrder points into FUsageRecords, so that vector must keep its size from here on; growing
  // it would leave the pointers dangling.
  FUsedOrder.reserve(FUsageRecords.size());
  for (int i = 0; i < FTableSize; ++i) {
    TColorUse& record = FUsageRecords[static_cast<std::size_t>(i)];
    record.OldIndex = i;
    record.ColorValue = ColorValueOf(entries, i);
    FUsedOrder.push_back(&record);
  }
}

// Counts the frame's pixels and remembers the frame for RemapFrames. Returns whether a pixel
// really uses the transparent index, which decides if the new table needs an entry for it.
bool THistogram::CountFrame(TGIFSubImage& frame) {
  if (frame.IsEmpty()) return false;
  FCountedFrames.push_back(&frame);
  TGIFGraphicControlExtension* control = frame.ControlExtension();
  const bool transparent = frame.HasTransparency() && control != nullptr;
  const int transparentIndex = transparent ? control->TransparentIndex() : -1;

  bool transparencySeen = false;
  std::uint8_t* pixels = frame.PixelData();
  const std::int32_t size = frame.PixelDataSize();
  for (std::int32_t i = 0; i < size; ++i) {
    int value = pixels[i];
    // Tested before the range check, because a transparent index may lie past the table's end
    // without being an error.
    if (value == transparentIndex) {
      transparencySeen = true;
      continue;
    }
    // The pixel itself is set to 0, not just counted as 0, so that the later lookup finds an index
    // that has a record in use.
    if (value >= FTableSize) {
      pixels[i] = 0;
      frame.ReportWarning(kWarningSeverity, gif_msg::ColorNotInColorTable);
      value = 0;
    }
    std::int32_t& count = FUsageRecords[static_cast<std::size_t>(value)].UseCount;
    if (count == std::numeric_limits<std::int32_t>::max()) break;
    ++count;
  }
  // A frame that declares transparency but has no such pixel loses the flag; its old index could
  // otherwise hide a real color in the new table.
  if (transparent && !transparencySeen) {
    control->SetTransparentIndex(0);
    control->SetIsTransparent(false);
  }
  return transparencySeen;
}

// Sorting by use moves the unused records to the end, where one resize cuts them off. The records
// themselves stay in FUsageRecords.
int THistogram::KeepUsedOnly() {
  SortColorUses(FUsedOrder, &ByUseDescending);
  std::size_t used = 0;
  while (used < FUsedOrder.size() && FUsedOrder[used]->UseCount != 0) ++used;
  FUsedOrder.resize(used);
  return static_cast<int>(used);
}

// Needs the NewIndex values that AssignIndices sets.
void THistogram::RemapFrames(bool useTransparency, std::uint8_t newTransparentIndex) {
  // Indices nobody used keep 0; after counting no pixel of a counted frame has one.
  std::array<std::uint8_t, 256> map{};
  for (const TColorUse* record : FUsedOrder)
    map[static_cast<std::size_t>(record->OldIndex)] = static_cast<std::uint8_t>(record->NewIndex);

  for (TGIFSubImage* frame : FCountedFrames) {
    TGIFGraphicControlExtension* control = frame->ControlExtension();
    const bool transparent = useTransparency && frame->HasTransparency() && control != nullptr;
    int transparentIndex = -1;
    if (transparent) {
      // The old index is read before it is overwritten, since the pixels still carry it. For
      // frames without transparency it stays -1, which no byte equals.
      transparentIndex = control->TransparentIndex();
      control->SetTransparentIndex(newTransparentIndex);
    }
    std::uint8_t* pixels = frame->PixelData();
    const std::int32_t size = frame->PixelDataSize();
    for (std::int32_t i = 0; i < size; ++i) {
      pixels[i] = pixels[i] == transparentIndex ? newTransparentIndex : map[pixels[i]];
    }
  }
}

// ---- TColorMapOptimizer

TColorMapOptimizer::~TColorMapOptimizer() {
  // These pointers lead into the histograms' records, so they go before their owners do.
  FMergedUses.clear();
  while (!FHistograms.empty()) FHistograms.pop_back();
}

void TColorMapOptimizer::OptimizeAll() {
  FTargetImage.NotifyFramesChanging();
  std::lock_guard lock(FTargetImage.PainterLock());
  // The renderings go stale here; dropping them first leaves each frame the only holder
  // of pixels it shared with its rendering, so counting and remapping write in place.
  TGIFImageList& frames = FTargetImage.Images();
  for (int i = 0; i < frames.Count(); ++i) frames.Frames(i).DiscardRender();

  CollectHistograms();
  std::size_t usedCount = 0;
  for (const auto& histogram : FHistograms)
    usedCount += static_cast<std::size_t>(histogram->KeepUsedOnly());
  FMergedUses.reserve(usedCount);
  for (const auto& histogram : FHistograms) {
    FMergedUses.insert(FMergedUses.end(), histogram->UsedOrder().begin(),
                       histogram->UsedOrder().end());
  }
  MergeEqualColors();
  AssignIndices();
  InstallTable();
  for (const auto& histogram : FHistograms)
    histogram->RemapFrames(FTransparencyUsed, FNewTransparentIndex);

  for (int i = 0; i < frames.Count(); ++i) {
    frames.Frames(i).DiscardRender();
    frames.Frames(i).SetFramePalette(nullptr);
  }
}

// Builds one histogram for the frames that share the global table and one for each frame with its
// own. It must run before InstallTable, which empties the local tables that tell the two kinds
// apart.
void TColorMapOptimizer::CollectHistograms() {
  FTransparencyUsed = false;
  TGIFImageList& frames = FTargetImage.Images();
  TGIFGlobalColorMap& global = FTargetImage.GlobalColorTable();
  if (global.EntryCount() > 0) {
    auto histogram = std::make_unique<THistogram>(global);
    for (int i = 0; i < frames.Count(); ++i) {
      TGIFSubImage& frame = frames.Frames(i);
      if (frame.LocalColorTable().EntryCount() == 0 && !frame.IsEmpty())
        FTransparencyUsed = histogram->CountFrame(frame) || FTransparencyUsed;
    }
    if (!histogram->CountedFrames().empty()) FHistograms.push_back(std::move(histogram));
  }
  for (int i = 0; i < frames.Count(); ++i) {
    TGIFSubImage& frame = frames.Frames(i);
    if (frame.LocalColorTable().EntryCount() == 0 || frame.IsEmpty()) continue;
    FHistograms.push_back(std::make_unique<THistogram>(frame.LocalColorTable()));
    FTransparencyUsed = FHistograms.back()->CountFrame(frame) || FTransparencyUsed;
  }
}

void TColorMapOptimizer::MergeEqualColors() {
  // Nothing was counted (no pixels, or only transparent ones): nothing to merge.
  if (FMergedUses.empty()) return;
  // Sorting by color makes equal colors neighbors, so one pass finds them, whichever table they
  // came from. Counts 5, 3 and 2 of one color become 10, 0 and 0, the last two pointing to the
  // first.
  SortColorUses(FMergedUses, &ByColorDescending);
  TColorUse* representative = FMergedUses.front();
  for (std::size_t i = 1; i < FMergedUses.size(); ++i) {
    TColorUse* record = FMergedUses[i];
    if (record->ColorValue == representative->ColorValue) {
      representative->UseCount += record->UseCount;
      record->UseCount = 0;
      record->MergedInto = representative;
    } else {
      representative = record;
    }
  }
}

// Fills the new table with the most used colors and gives each remaining record the index of a
// kept one. With transparency and 300 distinct colors, 255 are kept as 0 to 254, 45 go to their
// nearest kept color, and index 255 is the transparent one.
void TColorMapOptimizer::AssignIndices() {
  SortColorUses(FMergedUses, &ByUseDescending);
  const std::size_t limit = FTransparencyUsed ? 255 : 256;
  std::size_t kept = FMergedUses.size();
  for (std::size_t i = 0; i < FMergedUses.size(); ++i) {
    if (i >= limit || FMergedUses[i]->UseCount == 0) {
      kept = i;
      break;
    }
  }
  FNewCount = static_cast<std::int32_t>(kept);

  for (std::size_t i = 0; i < kept; ++i) {
    TColorUse& record = *FMergedUses[i];
    record.NewIndex = static_cast<std::int32_t>(i);
    FNewTable[i * 3] = static_cast<std::uint8_t>(record.ColorValue);
    FNewTable[i * 3 + 1] = static_cast<std::uint8_t>(record.ColorValue >> 8);
    FNewTable[i * 3 + 2] = static_cast<std::uint8_t>(record.ColorValue >> 16);
  }
  for (std::size_t i = kept; i < FMergedUses.size(); ++i) {
    TColorUse& record = *FMergedUses[i];
    if (record.UseCount == 0) {
      // Its representative has a count and so sorts earlier: its index is already set.
      record.NewIndex = record.MergedInto != nullptr ? record.MergedInto->NewIndex : 0;
      continue;
    }
    // 765 is the largest possible distance, 3 x 255. If nothing is nearer, entry 0 stands, and on
    // a tie the more used color wins because it comes first.
    int bestDistance = 765;
    std::size_t best = 0;
    for (std::size_t j = 0; j < kept; ++j) {
      const int distance = ColorDistance(record.ColorValue, FMergedUses[j]->ColorValue);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = j;
      }
    }
    record.NewIndex = FMergedUses[best]->NewIndex;
  }

  if (FTransparencyUsed) {
    // The transparent entry follows the kept colors; the limit of 255 above guarantees it a place.
    // When only transparent pixels exist, it is entry 0 of a one-entry table.
    FNewTransparentIndex = static_cast<std::uint8_t>(FNewCount);
    const std::size_t at = static_cast<std::size_t>(FNewCount) * 3;
    FNewTable[at] = FNewTable[at + 1] = FNewTable[at + 2] = 0;
    ++FNewCount;
  }
}

void TColorMapOptimizer::InstallTable() {
  TGIFImageList& frames = FTargetImage.Images();
  // With no local tables left, every frame draws its colors from the global one. Pixels still hold
  // old indices until RemapFrames has run.
  for (int i = 0; i < frames.Count(); ++i) frames.Frames(i).LocalColorTable().Reset();
  TGIFGlobalColorMap& global = FTargetImage.GlobalColorTable();
  global.LoadFromTriples(FNewTable, FNewCount);
  global.SetUsageSorted(true);
}

// ---- TGIFImage

void TGIFImage::OptimizeColorTables() {
  TColorMapOptimizer optimizer(*this);
  optimizer.OptimizeAll();
}

}  // namespace tolvo
