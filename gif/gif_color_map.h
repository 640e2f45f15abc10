// Color tables: the global table of an image and the local table of a frame. A table holds
// up to 256 red-green-blue entries in file order, reads and writes the file form, converts
// to and from palettes, and can reorder itself by how often its pixels use each entry.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphic.h"
#include "platform/stream.h"
#include "platform/types.h"

namespace tolvo {

class TGIFHeader;
class TGIFSubImage;

struct TUsageEntry {
  std::int32_t Count = 0;
  std::int32_t Index = 0;  // the entry's index before sorting
};
using TUsageTable = std::array<TUsageEntry, 256>;
// New index by old index.
using TColorIndexMap = std::array<std::uint8_t, 256>;

inline constexpr int MaxColorEntries = 256;

// The bits per pixel of a table of count entries: 0 for 0; otherwise the smallest n >= 1
// with 2^n >= count.
constexpr int BitsForColors(int count) {
  if (count <= 0) return 0;
  int bits = 1;
  // 64-bit powers: counts above 2^30 need 2^31, which an int cannot hold.
  while ((std::int64_t{1} << bits) < count) ++bits;
  return bits;
}
inline constexpr std::uint8_t PC_NOCOLLAPSE = 4;

// Splits a color into its red, green and blue bytes as they stand; no system color lookup.
void ColorToTriple(TColor color, std::uint8_t* triple);
constexpr TColor TripleToColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return RGBColor(red, green, blue);
}

class TGIFColorMap : public TPersistent {
 public:
  TGIFColorMap() = default;
  TGIFColorMap(const TGIFColorMap&) = delete;
  TGIFColorMap& operator=(const TGIFColorMap&) = delete;

  std::string ClassName() const override { return "TGIFColorMap"; }

  // From another color table: a copy of its entries, capacity and sort flag. Anything else
  // raises EConvertError.
  void Assign(const TPersistent* source) override;

  virtual void ReportWarning(std::uint8_t severity, std::string_view message) = 0;
  // Count 0 and index i for every entry, then one count per pixel that uses the table.
  virtual void CountUsage(TUsageTable& usage);
  // Rewrites the pixels that use the table (and a transparent index) through map.
  virtual void RemapPixels(const TColorIndexMap& map);
  virtual bool SortByUse() = 0;
  // Tells the owner that the entries changed so it drops what it derived from them.
  virtual void NotifyChanged() {}

  // Frees the entries; count, capacity and the sort flag become 0. No notification.
  void Reset();
  // Grows to hold at least n entries: 16, else n rounded up to 32, at most 256. Never
  // shrinks.
  void Reserve(int n);
  // Raises "Color table overflow" when the table is full.
  int AppendColor(TColor color);
  int AppendUniqueColor(TColor color);
  // The lowest matching index on a table sorted by use, else the highest; -1 if none.
  [[nodiscard]] int FindColor(TColor color) const;
  // Raises "Invalid color index" for an index outside the table.
  void RemoveEntry(int index);
  // An index outside the table warns "Invalid color index" and gives entry 0; an empty
  // table raises "Color table is empty".
  TColor ColorAt(int index);
  // Raises "Invalid color index" for an index outside the table.
  void SetColorAt(int index, TColor color);

  int EntryCount() const { return FEntryCount; }
  int EntryCapacity() const { return FEntryCapacity; }
  bool UsageSorted() const { return FUsageSorted; }
  void SetUsageSorted(bool value) { FUsageSorted = value; }
  // Bits needed for EntryCount entries: 0 for none, 1 for up to 2, ..., 8 for up to 256.
  int DepthBits() const;
  // EntryCount entries, 3 bytes each (red, green, blue).
  std::span<const std::uint8_t> Entries() const {
    return {FColorEntries.data(), static_cast<std::size_t>(FEntryCount) * 3};
  }

  // Nothing for an empty table; otherwise the entries, padded with black to 2^DepthBits.
  void SaveToStream(TStream& stream) const;
  // Reads count entries (at most 256) exactly; a short stream raises "Premature end of
  // data" and leaves the table empty. No notification; the sort flag stays clear.
  void LoadFromStream(TStream& stream, int count);

  // Up to 256 entries of the palette; an empty or missing palette leaves the table empty
  // and sends no notification.
  void LoadFromPalette(const HPALETTE& palette);
  // quads holds count device-independent entries of 4 bytes: blue, green, red, reserved.
  void LoadFromQuads(std::span<const std::uint8_t> quads, int count);
  // Up to 256 entries of a bitmap's device-independent color table; always notifies.
  void LoadFromDIBColorTable(std::span<const TPaletteEntry> colorTable);
  // The first count of 256 red-green-blue triples.
  void LoadFromTriples(const std::array<std::uint8_t, 768>& table, int count);
  // A new palette of the entries (flags PC_NOCOLLAPSE), or none for an empty table.
  [[nodiscard]] HPALETTE CreatePaletteHandle() const;

 protected:
  // Sorts by descending use, remaps the pixels and drops unused entries; false when the
  // table has at most one entry.
  bool SortAndTrim();

 private:
  std::vector<std::uint8_t> FColorEntries;  // EntryCapacity * 3 bytes
  int FEntryCount = 0;
  int FEntryCapacity = 0;
  bool FUsageSorted = false;
};

// The image's global table; its pixels are those of every frame without a local table.
class TGIFGlobalColorMap : public TGIFColorMap {
 public:
  explicit TGIFGlobalColorMap(TGIFHeader* ownerHeader) : FOwnerHeader(ownerHeader) {}
  std::string ClassName() const override { return "TGIFGlobalColorMap"; }

  void ReportWarning(std::uint8_t severity, std::string_view message) override;
  void CountUsage(TUsageTable& usage) override;
  void RemapPixels(const TColorIndexMap& map) override;
  // False without doing anything when the image has no frames.
  bool SortByUse() override;
  // The image drops its palette.
  void NotifyChanged() override;

  TGIFHeader* OwnerHeader() const { return FOwnerHeader; }

 private:
  TGIFHeader* FOwnerHeader;
};

// A frame's local table; its pixels are the frame's own.
class TGIFLocalColorMap : public TGIFColorMap {
 public:
  explicit TGIFLocalColorMap(TGIFSubImage* ownerFrame) : FOwnerFrame(ownerFrame) {}
  std::string ClassName() const override { return "TGIFLocalColorMap"; }

  void ReportWarning(std::uint8_t severity, std::string_view message) override;
  void CountUsage(TUsageTable& usage) override;
  void RemapPixels(const TColorIndexMap& map) override;
  bool SortByUse() override;
  // The frame drops its palette (and a rendering made with another palette).
  void NotifyChanged() override;

  TGIFSubImage* OwnerFrame() const { return FOwnerFrame; }

 private:
  TGIFSubImage* FOwnerFrame;
};

}  // namespace tolvo
