/*
 * Keeps a GIF color table as packed red, green, blue bytes, with separate counts for the entries
 * in use and the entries allocated. The base class handles storage, searching and conversion to
 * and from palettes, quads and streams. The global and local tables supply what depends on an
 * owner: which pixels use the table, how to rewrite them, and whose palette to clear after an
 * edit. Sorting by use ties these together: it counts pixels, orders the counts, rewrites the
 * pixels through an index map and then moves the colors by that same map.
 */
#include "gif/gif_color_map.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "gif/gif_errors.h"
#include "gif/gif_extensions.h"
#include "gif/gif_header.h"
#include "gif/gif_image.h"
#include "gif/gif_stream_io.h"
#include "gif/gif_sub_image.h"

namespace tolvo {

void ColorToTriple(TColor color, std::uint8_t* triple) {
  triple[0] = GetRValue(color);
  triple[1] = GetGValue(color);
  triple[2] = GetBValue(color);
}

// A source of another type goes to the base class. Assigning a table to itself must return before
// Reset, which would erase the colors about to be copied. The sorted flag is copied too, so
// FindColor searches the copy in the same direction.
void TGIFColorMap::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TGIFColorMap*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  if (other == this) return;
  Reset();
  FEntryCapacity = other->FEntryCapacity;
  FEntryCount = other->FEntryCount;
  FUsageSorted = other->FUsageSorted;
  FColorEntries.assign(static_cast<std::size_t>(FEntryCapacity) * 3, 0);
  std::copy_n(other->FColorEntries.begin(), static_cast<std::size_t>(FEntryCount) * 3,
              FColorEntries.begin());
  NotifyChanged();
}

// Gives each entry a zero count paired with its own index. The overriding versions call this
// before adding pixels, so unused entries still take part in the sort and land at the end.
void TGIFColorMap::CountUsage(TUsageTable& usage) {
  for (int i = 0; i < FEntryCount; ++i) usage[static_cast<std::size_t>(i)] = {0, i};
}

void TGIFColorMap::RemapPixels(const TColorIndexMap&) {}

void TGIFColorMap::Reset() {
  FColorEntries.clear();
  FColorEntries.shrink_to_fit();
  FEntryCount = 0;
  FEntryCapacity = 0;
  FUsageSorted = false;
}

// Rounds the capacity up to 16 or to a multiple of 32: 16 gives 16, 17 gives (17 + 31) / 32 * 32 =
// 32, and 33 gives 64. The result is capped at MaxColorEntries, so callers must limit n themselves
// before writing n entries.
void TGIFColorMap::Reserve(int n) {
  if (n < FEntryCapacity) return;
  int capacity = n <= 16 ? 16 : (n + 31) / 32 * 32;
  capacity = std::min(capacity, MaxColorEntries);
  FColorEntries.resize(static_cast<std::size_t>(capacity) * 3, 0);
  FEntryCapacity = capacity;
}

// Raises on a full table before changing anything. The new entry has no rank by use, so the sorted
// flag is cleared.
int TGIFColorMap::AppendColor(TColor color) {
  if (FEntryCount >= MaxColorEntries) RaiseGifError(gif_msg::ColorTableOverflow);
  // Growing may move the storage, so it has to happen before the address of the new entry is
  // taken.
  if (FEntryCount == FEntryCapacity) Reserve(FEntryCount + 1);
  ColorToTriple(color, &FColorEntries[static_cast<std::size_t>(FEntryCount) * 3]);
  const int index = FEntryCount++;
  FUsageSorted = false;
  NotifyChanged();
  return index;
}

// A color already present is found even in a full table; the overflow error comes just for a new
// one.
int TGIFColorMap::AppendUniqueColor(TColor color) {
  const int index = FindColor(color);
  return index >= 0 ? index : AppendColor(color);
}

// Searches a sorted table from the front, where the most used colors are, and an unsorted one from
// the end, where the latest additions are. The direction matters for duplicates: with the same
// color at 2 and 5, a sorted table returns 2 and an unsorted one 5.
int TGIFColorMap::FindColor(TColor color) const {
  std::uint8_t triple[3];
  ColorToTriple(color, triple);
  const auto matches = [&](int i) {
    return std::memcmp(&FColorEntries[static_cast<std::size_t>(i) * 3], triple, 3) == 0;
  };
  if (FUsageSorted) {
    for (int i = 0; i < FEntryCount; ++i)
      if (matches(i)) return i;
  } else {
    for (int i = FEntryCount - 1; i >= 0; --i)
      if (matches(i)) return i;
  }
  return -1;
}

// Moves the later colors down one place without touching pixels. After removing entry 2, a pixel
// holding 3 refers to what used to be entry 4, so removal from the middle needs the caller to
// adjust the indices.
void TGIFColorMap::RemoveEntry(int index) {
  if (index < 0 || index >= FEntryCount) RaiseGifError(gif_msg::InvalidColorIndex);
  const auto at = FColorEntries.begin() + static_cast<std::ptrdiff_t>(index) * 3;
  std::copy(at + 3, FColorEntries.begin() + static_cast<std::ptrdiff_t>(FEntryCount) * 3, at);
  --FEntryCount;
  FUsageSorted = false;
  NotifyChanged();
}

// Reading is lenient: an index out of range gives a warning and the color of entry 0, and raises
// just when the table is empty. SetColorAt raises for the same index.
TColor TGIFColorMap::ColorAt(int index) {
  if (index < 0 || index >= FEntryCount) {
    ReportWarning(kWarningSeverity, gif_msg::InvalidColorIndex);
    if (FEntryCount == 0) RaiseGifError(gif_msg::ColorTableEmpty);
    index = 0;
  }
  const std::uint8_t* entry = &FColorEntries[static_cast<std::size_t>(index) * 3];
  return TripleToColor(entry[0], entry[1], entry[2]);
}

void TGIFColorMap::SetColorAt(int index, TColor color) {
  if (index < 0 || index >= FEntryCount) RaiseGifError(gif_msg::InvalidColorIndex);
  ColorToTriple(color, &FColorEntries[static_cast<std::size_t>(index) * 3]);
  NotifyChanged();
}

int TGIFColorMap::DepthBits() const { return BitsForColors(FEntryCount); }

// The format's size field can express only powers of two, so the table is padded with black. With
// 5 entries and a depth of 3, 1 << 3 is 8, and 9 zero bytes follow the 15 color bytes. An empty
// table writes nothing.
void TGIFColorMap::SaveToStream(TStream& stream) const {
  if (FEntryCount == 0) return;
  stream.WriteBuffer(FColorEntries.data(), static_cast<std::int64_t>(FEntryCount) * 3);
  const int padded = 1 << DepthBits();
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(padded - FEntryCount) * 3, 0);
  stream.WriteBuffer(zeros);
}

void TGIFColorMap::LoadFromStream(TStream& stream, int count) {
  // The file's 3-bit size field cannot ask for more; a caller that does is refused rather
  // than given a table larger than the format allows.
  if (count < 0 || count > MaxColorEntries) RaiseGifError(gif_msg::ColorTableOverflow);
  Reset();
  Reserve(count);
  ReadExactly(stream, FColorEntries.data(), static_cast<std::int64_t>(count) * 3);
  // Set after the read, so that a read that raises leaves the count at 0 instead of exposing
  // partly filled entries.
  FEntryCount = count;
}

// A null or empty palette leaves the table empty, and entries beyond MaxColorEntries are dropped.
void TGIFColorMap::LoadFromPalette(const HPALETTE& palette) {
  Reset();
  const int count =
      palette ? std::min<int>(static_cast<int>(palette->Entries.size()), MaxColorEntries) : 0;
  if (count == 0) return;
  Reserve(count);
  for (int i = 0; i < count; ++i) {
    const TPaletteEntry& entry = palette->Entries[static_cast<std::size_t>(i)];
    std::uint8_t* triple = &FColorEntries[static_cast<std::size_t>(i) * 3];
    triple[0] = entry.peRed;
    triple[1] = entry.peGreen;
    triple[2] = entry.peBlue;
  }
  FEntryCount = count;
  NotifyChanged();
}

// Quads hold blue, green, red and a fourth byte that is ignored. The count is also limited by the
// bytes supplied: 10 bytes give 10 / 4 = 2 entries at most.
void TGIFColorMap::LoadFromQuads(std::span<const std::uint8_t> quads, int count) {
  Reset();
  count = std::clamp(count, 0, std::min(MaxColorEntries, static_cast<int>(quads.size() / 4)));
  if (count == 0) return;
  Reserve(count);
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* quad = &quads[static_cast<std::size_t>(i) * 4];
    std::uint8_t* triple = &FColorEntries[static_cast<std::size_t>(i) * 3];
    triple[0] = quad[2];
    triple[1] = quad[1];
    triple[2] = quad[0];
  }
  FEntryCount = count;
  NotifyChanged();
}

void TGIFColorMap::LoadFromDIBColorTable(std::span<const TPaletteEntry> colorTable) {
  Reset();
  const int count = std::min<int>(static_cast<int>(colorTable.size()), MaxColorEntries);
  std::vector<std::uint8_t> quads(1024, 0);
  for (int i = 0; i < count; ++i) {
    const TPaletteEntry& entry = colorTable[static_cast<std::size_t>(i)];
    quads[static_cast<std::size_t>(i) * 4 + 0] = entry.peBlue;
    quads[static_cast<std::size_t>(i) * 4 + 1] = entry.peGreen;
    quads[static_cast<std::size_t>(i) * 4 + 2] = entry.peRed;
  }
  LoadFromQuads(quads, count);
  // LoadFromQuads returns before notifying when there are no colors; this call covers that case.
  NotifyChanged();
}

void TGIFColorMap::LoadFromTriples(const std::array<std::uint8_t, 768>& table, int count) {
  const std::array<std::uint8_t, 768> copy = table;
  Reset();
  count = std::clamp(count, 0, MaxColorEntries);
  if (count == 0) return;
  Reserve(count);
  FEntryCount = count;
  std::copy_n(copy.begin(), static_cast<std::size_t>(count) * 3, FColorEntries.begin());
  NotifyChanged();
}

// An empty table gives a null handle. PC_NOCOLLAPSE asks the system to give each color its own
// palette slot instead of matching it to an existing one.
HPALETTE TGIFColorMap::CreatePaletteHandle() const {
  if (FEntryCount == 0) return nullptr;
  std::vector<TPaletteEntry> entries(static_cast<std::size_t>(FEntryCount));
  for (int i = 0; i < FEntryCount; ++i) {
    const std::uint8_t* triple = &FColorEntries[static_cast<std::size_t>(i) * 3];
    entries[static_cast<std::size_t>(i)] = {triple[0], triple[1], triple[2], PC_NOCOLLAPSE};
  }
  return CreatePalette(std::move(entries));
}

namespace {

// Sorts usage[l..r] by descending count. These exact steps decide where entries of equal
// count end up, and with that the tables written to files.
void QuickSortUsage(TUsageTable& usage, int l, int r) {
  const auto count = [&](int i) -> std::int64_t {
    return usage[static_cast<std::size_t>(i)].Count;
  };
  // Counts 0, 5, 3 take two passes: pivot 5 swaps the first two into 5, 0, 3, then pivot 0 swaps
  // the last two into 5, 3, 0.
  int i = 0;
  do {
    i = l;
    int j = r;
    const std::int64_t pivot = count((l + r) / 2);
    do {
      while (count(i) - pivot > 0) ++i;
      while (count(j) - pivot < 0) --j;
      // Equal counts are swapped as well, so the sort is not stable: two entries with the same
      // count change places.
      if (i <= j) {
        std::swap(usage[static_cast<std::size_t>(i)], usage[static_cast<std::size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    // The left part is sorted by recursion, the right part by the next turn of the outer loop.
    if (l < j) QuickSortUsage(usage, l, j);
    l = i;
  } while (i < r);
}

// Adds one use without overflowing on absurdly large images.
void CountPixels(TUsageTable& usage, const std::uint8_t* pixels, std::int64_t size) {
  // Pixel values beyond the table are counted in slots past its last entry, which the sort does
  // not look at.
  for (std::int64_t i = 0; i < size; ++i) {
    std::int32_t& count = usage[pixels[i]].Count;
    if (count < std::numeric_limits<std::int32_t>::max()) ++count;
  }
}

// The transparent index has to move together with the pixels: if 3 becomes 1, pixels of value 3
// stay transparent only when the control extension also says 1.
void RemapFrame(TGIFSubImage& frame, const TColorIndexMap& map) {
  std::uint8_t* pixels = frame.PixelData();
  for (std::int64_t i = 0; i < frame.PixelDataSize(); ++i) pixels[i] = map[pixels[i]];
  if (frame.HasTransparency() && frame.ControlExtension() != nullptr) {
    // A transparent index outside the table keeps its value like the pixels that use it;
    // setting it again would take it for a mistake and make it 0, a color that shows.
    TGIFGraphicControlExtension& control = *frame.ControlExtension();
    const std::uint8_t mapped = map[control.TransparentIndex()];
    if (mapped != control.TransparentIndex()) control.SetTransparentIndex(mapped);
  }
}

}  // namespace

// Returns false for a table of at most one entry and true otherwise, even if the order was already
// right.
bool TGIFColorMap::SortAndTrim() {
  if (FEntryCount <= 1) return false;
  FUsageSorted = true;
  TUsageTable usage{};
  CountUsage(usage);
  QuickSortUsage(usage, 0, FEntryCount - 1);

  bool identity = true;
  for (int i = 0; i < FEntryCount; ++i)
    if (usage[static_cast<std::size_t>(i)].Index != i) identity = false;
  if (identity) return true;

  // Values the table does not cover keep their value, so they stay outside the table.
  TColorIndexMap map{};
  for (int i = 0; i < MaxColorEntries; ++i)
    map[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // Inverts the sorted list into old index to new index. If the sorted indices are 1, 2, 0, then
  // map[1] = 0, map[2] = 1 and map[0] = 2.
  for (int i = 0; i < FEntryCount; ++i)
    map[static_cast<std::size_t>(usage[static_cast<std::size_t>(i)].Index)] =
        static_cast<std::uint8_t>(i);
  RemapPixels(map);

  // The colors are moved from a copy, since writing in place would overwrite entries not yet read.
  const std::vector<std::uint8_t> old = FColorEntries;
  for (int i = 0; i < FEntryCount; ++i) {
    std::copy_n(&old[static_cast<std::size_t>(i) * 3], 3,
                &FColorEntries[static_cast<std::size_t>(map[static_cast<std::size_t>(i)]) * 3]);
  }
  // Counts are descending, so the first zero ends the used part: counts 5, 3, 0 keep 2 entries.
  int used = FEntryCount;
  for (int i = 0; i < FEntryCount; ++i) {
    if (usage[static_cast<std::size_t>(i)].Count == 0) {
      used = i;
      break;
    }
  }
  FEntryCount = used;
  NotifyChanged();
  return true;
}

void TGIFGlobalColorMap::ReportWarning(std::uint8_t severity, std::string_view message) {
  if (FOwnerHeader != nullptr && FOwnerHeader->OwnerImage() != nullptr)
    FOwnerHeader->OwnerImage()->ReportWarning(this, severity, message);
}

// Counts over the frames that draw with this table; frames whose effective table is another one
// are left out. RemapPixels must select the same frames, or pixels would be rewritten for a table
// they do not use.
void TGIFGlobalColorMap::CountUsage(TUsageTable& usage) {
  TGIFColorMap::CountUsage(usage);
  TGIFImage* image = FOwnerHeader != nullptr ? FOwnerHeader->OwnerImage() : nullptr;
  if (image == nullptr) return;
  for (int i = 0; i < image->Images().Count(); ++i) {
    TGIFSubImage& frame = image->Images().Frames(i);
    if (&frame.EffectiveColorMap() == this)
      CountPixels(usage, std::as_const(frame).PixelData(), frame.PixelDataSize());
  }
}

void TGIFGlobalColorMap::RemapPixels(const TColorIndexMap& map) {
  TGIFImage* image = FOwnerHeader != nullptr ? FOwnerHeader->OwnerImage() : nullptr;
  if (image == nullptr) return;
  for (int i = 0; i < image->Images().Count(); ++i) {
    TGIFSubImage& frame = image->Images().Frames(i);
    if (&frame.EffectiveColorMap() == this) RemapFrame(frame, map);
  }
}

// Without frames each count would be zero and trimming could empty the table, so nothing is sorted
// then.
bool TGIFGlobalColorMap::SortByUse() {
  TGIFImage* image = FOwnerHeader != nullptr ? FOwnerHeader->OwnerImage() : nullptr;
  if (image == nullptr || image->Images().Count() == 0) return false;
  return SortAndTrim();
}

void TGIFGlobalColorMap::NotifyChanged() {
  TGIFImage* image = FOwnerHeader != nullptr ? FOwnerHeader->OwnerImage() : nullptr;
  if (image != nullptr) image->SetPalette(nullptr);
}

void TGIFLocalColorMap::ReportWarning(std::uint8_t severity, std::string_view message) {
  if (FOwnerFrame != nullptr && FOwnerFrame->OwnerImage() != nullptr)
    FOwnerFrame->OwnerImage()->ReportWarning(this, severity, message);
}

// Only the owning frame's pixels count here, as no other frame is consulted.
void TGIFLocalColorMap::CountUsage(TUsageTable& usage) {
  TGIFColorMap::CountUsage(usage);
  if (FOwnerFrame != nullptr)
    CountPixels(usage, std::as_const(*FOwnerFrame).PixelData(), FOwnerFrame->PixelDataSize());
}

void TGIFLocalColorMap::RemapPixels(const TColorIndexMap& map) {
  if (FOwnerFrame != nullptr) RemapFrame(*FOwnerFrame, map);
}

bool TGIFLocalColorMap::SortByUse() { return SortAndTrim(); }

// Sets the frame's palette to null, since one built from the earlier colors would no longer match.
void TGIFLocalColorMap::NotifyChanged() {
  if (FOwnerFrame != nullptr) FOwnerFrame->SetFramePalette(nullptr);
}

}  // namespace tolvo
