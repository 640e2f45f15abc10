#include "platform/bitmap.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/bitmap_pixels.h"
#include "platform/bmp_format.h"
#include "platform/exceptions.h"
#include "platform/palettes.h"

int PixelFormatBits(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit:
      return 1;
    case TPixelFormat::pf4bit:
      return 4;
    case TPixelFormat::pf8bit:
      return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit:
      return 16;
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf24bit:
      return 24;
    case TPixelFormat::pf32bit:
      return 32;
    case TPixelFormat::pfCustom:
      break;
  }
  return 0;
}

namespace bitmap_pixels {

TPixelFormat StoredFormat(TPixelFormat format) {
  return format == TPixelFormat::pfDevice ? TPixelFormat::pf24bit : format;
}

bool IsPaletted(TPixelFormat format) {
  return format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit ||
         format == TPixelFormat::pf8bit;
}

std::uint32_t ReadValue(const std::uint8_t* row, int x, int bits) {
  switch (bits) {
    case 1:
      return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 2:
      return (row[x / 4] >> (6 - 2 * (x % 4))) & 3u;
    case 4:
      return (x % 2 == 0) ? (row[x / 2] >> 4) : (row[x / 2] & 0x0Fu);
    case 8:
      return row[x];
    case 16: {
      const std::uint8_t* p = row + 2 * static_cast<std::ptrdiff_t>(x);
      return p[0] | (std::uint32_t{p[1]} << 8);
    }
    case 24: {
      const std::uint8_t* p = row + 3 * static_cast<std::ptrdiff_t>(x);
      return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    }
    default: {
      const std::uint8_t* p = row + 4 * static_cast<std::ptrdiff_t>(x);
      return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
             (std::uint32_t{p[3]} << 24);
    }
  }
}

void WriteValue(std::uint8_t* row, int x, int bits, std::uint32_t value) {
  switch (bits) {
    case 1: {
      const auto bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
      row[x / 8] =
          static_cast<std::uint8_t>((value & 1u) != 0 ? (row[x / 8] | bit) : (row[x / 8] & ~bit));
      return;
    }
    case 4: {
      std::uint8_t& byte = row[x / 2];
      byte = (x % 2 == 0) ? static_cast<std::uint8_t>((byte & 0x0F) | ((value & 0x0F) << 4))
                          : static_cast<std::uint8_t>((byte & 0xF0) | (value & 0x0F));
      return;
    }
    case 8:
      row[x] = static_cast<std::uint8_t>(value);
      return;
    default: {
      std::uint8_t* p = row + (bits / 8) * static_cast<std::ptrdiff_t>(x);
      for (int i = 0; i < bits / 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
      return;
    }
  }
}

TColor DecodeValue(std::uint32_t value, TPixelFormat format,
                   const std::vector<TPaletteEntry>& table) {
  switch (format) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: {
      if (value >= table.size()) return clBlack;
      const TPaletteEntry& e = table[value];
      return RGBColor(e.peRed, e.peGreen, e.peBlue);
    }
    case TPixelFormat::pf15bit:
      return RGBColor(ScaleTo8((value >> 10) & 31u, 31), ScaleTo8((value >> 5) & 31u, 31),
                      ScaleTo8(value & 31u, 31));
    case TPixelFormat::pf16bit:
      return RGBColor(ScaleTo8((value >> 11) & 31u, 31), ScaleTo8((value >> 5) & 63u, 63),
                      ScaleTo8(value & 31u, 31));
    default:
      return RGBColor(static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value));
  }
}

std::uint32_t TColorEncoder::Encode(TColor color) {
  const std::uint8_t r = GetRValue(color);
  const std::uint8_t g = GetGValue(color);
  const std::uint8_t b = GetBValue(color);
  switch (FFormat) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: {
      const TColor key = color & 0xFFFFFFu;
      const auto found = FCache.find(key);
      if (found != FCache.end()) return found->second;
      const int index =
          NearestPaletteIndex(FTable.data(), static_cast<int>(FTable.size()), r, g, b);
      const auto value = static_cast<std::uint32_t>(std::max(index, 0));
      FCache.emplace(key, value);
      return value;
    }
    case TPixelFormat::pf15bit:
      return (ScaleFrom8(r, 31) << 10) | (ScaleFrom8(g, 31) << 5) | ScaleFrom8(b, 31);
    case TPixelFormat::pf16bit:
      return (ScaleFrom8(r, 31) << 11) | (ScaleFrom8(g, 63) << 5) | ScaleFrom8(b, 31);
    default:
      return b | (std::uint32_t{g} << 8) | (std::uint32_t{r} << 16);
  }
}

}  // namespace bitmap_pixels

using bitmap_pixels::IsPaletted;
using bitmap_pixels::kMaxPixels;
using bitmap_pixels::RowBytesFor;
using bitmap_pixels::TColorEncoder;

namespace {

std::vector<TPaletteEntry> DefaultColorTable(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit:
      return {TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}};
    case TPixelFormat::pf4bit:
      return {kDefault16Colors.begin(), kDefault16Colors.end()};
    case TPixelFormat::pf8bit: {
      const auto colors = HalftoneColors();
      return {colors.begin(), colors.end()};
    }
    default:
      return {};
  }
}

TPaletteEntry EntryOf(TColor color) {
  return TPaletteEntry{GetRValue(color), GetGValue(color), GetBValue(color), 0};
}

}  // namespace

TBitmap::TBitmap() : FData(std::make_unique<TBitmapData>()) {}

TBitmap::~TBitmap() = default;

void TBitmap::ReplaceData(std::unique_ptr<TBitmapData> data) { FData = std::move(data); }

bool TBitmap::GetEmpty() const { return FData->Width == 0 || FData->Height == 0; }
int TBitmap::GetWidth() const { return FData->Width; }
int TBitmap::GetHeight() const { return FData->Height; }

void TBitmap::SetWidth(int value) { SetSize(value, FData->Height); }
void TBitmap::SetHeight(int value) { SetSize(FData->Width, value); }

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  TBitmapData& old = *FData;
  if (width == old.Width && height == old.Height) return;
  if (std::int64_t{width} * height > kMaxPixels) throw EOutOfResources("Out of system resources");

  const int bits = old.Bits();
  const std::int64_t rowBytes = RowBytesFor(width, bits);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rowBytes * height));
  if (width > 0 && height > 0) {
    TColorEncoder encoder(old.Format, old.ColorTable);
    const std::uint32_t white = encoder.Encode(clWhite);
    std::vector<std::uint8_t> whiteRow(static_cast<std::size_t>(rowBytes), 0);
    for (int x = 0; x < width; ++x) bitmap_pixels::WriteValue(whiteRow.data(), x, bits, white);
    const int keepWidth = std::min(width, old.Width);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = pixels.data() + y * rowBytes;
      std::copy(whiteRow.begin(), whiteRow.end(), row);
      if (y >= old.Height) continue;
      const std::uint8_t* oldRow = old.Row(y);
      if (bits >= 8) {
        std::copy(oldRow, oldRow + keepWidth * (bits / 8), row);
      } else {
        for (int x = 0; x < keepWidth; ++x) {
          bitmap_pixels::WriteValue(row, x, bits, bitmap_pixels::ReadValue(oldRow, x, bits));
        }
      }
    }
  }
  old.Width = width;
  old.Height = height;
  old.RowBytes = rowBytes;
  old.Pixels = std::move(pixels);
  Changed(this);
}

HPALETTE TBitmap::GetPalette() {
  if (!IsPaletted(FData->Format)) return FData->Palette;
  if (!FData->Palette) {
    std::vector<TPaletteEntry> entries = FData->ColorTable;
    for (TPaletteEntry& entry : entries) entry.peFlags = 0;
    FData->Palette = CreatePalette(std::move(entries));
  }
  return FData->Palette;
}

void TBitmap::SetPalette(HPALETTE palette) {
  if (!IsPaletted(FData->Format)) {
    if (palette == FData->Palette) return;
    FData->Palette = std::move(palette);
  } else {
    if (!palette) return;
    std::vector<TPaletteEntry> entries = palette->Entries;
    const std::size_t limit = std::size_t{1} << FData->Bits();
    if (entries.size() > limit) entries.resize(limit);
    for (TPaletteEntry& entry : entries) entry.peFlags = 0;
    FData->ColorTable = std::move(entries);
    FData->Palette.reset();
  }
  SetPaletteModified(true);
  Changed(this);
}

void TBitmap::LoadFromStream(TStream& stream) {
  const std::int64_t start = stream.Position();
  const std::int64_t available = std::max<std::int64_t>(stream.Size() - start, 0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(available));
  std::int64_t got = 0;
  while (got < available) {
    const std::int64_t n = stream.Read(bytes.data() + got, available - got);
    if (n <= 0) break;
    got += n;
  }
  bytes.resize(static_cast<std::size_t>(got));

  TBmpImage image = ReadBmpImage(bytes);
  auto data = std::make_unique<TBitmapData>();
  data->Width = image.Width;
  data->Height = image.Height;
  data->Format = image.Format;
  data->RowBytes = image.RowBytes;
  data->Pixels = std::move(image.Pixels);
  data->ColorTable = std::move(image.ColorTable);
  ReplaceData(std::move(data));
  // Past the picture, or past the whole file when its header names a larger size (data
  // such as a color profile may follow the pixels).
  const std::int64_t declared =
      std::min<std::int64_t>(bytes.size() >= 6 ? bytes[2] | (bytes[3] << 8) | (bytes[4] << 16) |
                                                     (static_cast<std::int64_t>(bytes[5]) << 24)
                                               : 0,
                             got);
  stream.SetPosition(start + std::max(image.BytesUsed, declared));
  SetPaletteModified(true);
  Changed(this);
}

void TBitmap::SaveToStream(TStream& stream) {
  const TBitmapData& d = *FData;
  const std::vector<std::uint8_t> bytes =
      WriteBmpImage(d.Width, d.Height, d.Format, d.Pixels.data(), d.RowBytes, d.ColorTable);
  stream.WriteBuffer(bytes);
}

TPixelFormat TBitmap::PixelFormat() const { return FData->Format; }

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == TPixelFormat::pfCustom) throw EInvalidGraphic("Invalid pixel format");
  format = bitmap_pixels::StoredFormat(format);
  const TBitmapData& source = *FData;
  if (format == source.Format) return;

  auto target = std::make_unique<TBitmapData>();
  target->Width = source.Width;
  target->Height = source.Height;
  target->Format = format;
  target->RowBytes = RowBytesFor(source.Width, PixelFormatBits(format));
  target->Pixels.assign(static_cast<std::size_t>(target->RowBytes * source.Height), 0);
  target->TransparentMode = source.TransparentMode;
  target->FixedTransparentColor = source.FixedTransparentColor;
  const int sourceBits = source.Bits();
  const int targetBits = target->Bits();
  const std::size_t targetColors = std::size_t{1} << targetBits;
  const bool sourcePaletted = IsPaletted(source.Format);

  bool keepIndices = false;
  if (IsPaletted(format)) {
    if (sourcePaletted) {
      std::uint32_t highest = 0;
      for (int y = 0; y < source.Height; ++y) {
        for (int x = 0; x < source.Width; ++x) highest = std::max(highest, source.ValueAt(x, y));
      }
      keepIndices = targetBits >= sourceBits ||
                    (source.ColorTable.size() <= targetColors && highest < targetColors);
    }
    if (keepIndices) {
      target->ColorTable = source.ColorTable;
    } else {
      // The picture's own colors when they fit, else a fixed table.
      std::vector<TPaletteEntry> colors;
      std::unordered_set<TColor> seen;
      if (sourcePaletted) {
        std::vector<bool> used(source.ColorTable.size() + 1, false);
        for (int y = 0; y < source.Height; ++y) {
          for (int x = 0; x < source.Width; ++x) {
            used[std::min<std::size_t>(source.ValueAt(x, y), source.ColorTable.size())] = true;
          }
        }
        for (std::size_t i = 0; i < used.size() && seen.size() <= targetColors; ++i) {
          if (!used[i]) continue;
          const TColor color = bitmap_pixels::DecodeValue(static_cast<std::uint32_t>(i),
                                                          source.Format, source.ColorTable);
          if (seen.insert(color).second) colors.push_back(EntryOf(color));
        }
      } else {
        for (int y = 0; y < source.Height && seen.size() <= targetColors; ++y) {
          for (int x = 0; x < source.Width && seen.size() <= targetColors; ++x) {
            const TColor color = source.ColorAt(x, y);
            if (seen.insert(color).second) colors.push_back(EntryOf(color));
          }
        }
      }
      target->ColorTable = (!colors.empty() && colors.size() <= targetColors)
                               ? std::move(colors)
                               : DefaultColorTable(format);
    }
  } else if (!sourcePaletted) {
    target->Palette = source.Palette;
  }

  TColorEncoder encoder(format, target->ColorTable);
  for (int y = 0; y < source.Height; ++y) {
    std::uint8_t* row = target->Row(y);
    for (int x = 0; x < source.Width; ++x) {
      const std::uint32_t value =
          keepIndices ? source.ValueAt(x, y) : encoder.Encode(source.ColorAt(x, y));
      bitmap_pixels::WriteValue(row, x, targetBits, value);
    }
  }
  ReplaceData(std::move(target));
  SetPaletteModified(true);
  Changed(this);
}

bool TBitmap::Monochrome() const { return FData->Format == TPixelFormat::pf1bit; }

std::uint8_t* TBitmap::ScanLine(int row) {
  if (row < 0 || row >= FData->Height || FData->Width == 0) {
    throw EInvalidGraphicOperation("Scan line index out of range");
  }
  return FData->Row(row);
}

const std::uint8_t* TBitmap::ScanLine(int row) const {
  if (row < 0 || row >= FData->Height || FData->Width == 0) {
    throw EInvalidGraphicOperation("Scan line index out of range");
  }
  return FData->Row(row);
}

int TBitmap::RowBytes() const { return static_cast<int>(FData->RowBytes); }

const std::vector<TPaletteEntry>& TBitmap::ColorTable() const { return FData->ColorTable; }

TColor TBitmap::TransparentColor() const {
  if (FData->TransparentMode == TTransparentMode::tmFixed) return FData->FixedTransparentColor;
  if (Monochrome()) return clWhite;
  if (GetEmpty()) return clNone;
  return FData->ColorAt(0, FData->Height - 1);
}

void TBitmap::SetTransparentColor(TColor color) {
  FData->FixedTransparentColor = color;
  FData->TransparentMode =
      color == clDefault ? TTransparentMode::tmAuto : TTransparentMode::tmFixed;
  Changed(this);
}

TTransparentMode TBitmap::TransparentMode() const { return FData->TransparentMode; }

void TBitmap::SetTransparentMode(TTransparentMode mode) {
  if (mode == FData->TransparentMode) return;
  SetTransparentColor(mode == TTransparentMode::tmFixed ? TransparentColor() : clDefault);
}

std::unique_ptr<TBitmap> TBitmap::CreateMask(TColor transparentColor) const {
  auto mask = std::make_unique<TBitmap>();
  TBitmapData& m = *mask->FData;
  const TBitmapData& d = *FData;
  m.Width = d.Width;
  m.Height = d.Height;
  m.Format = TPixelFormat::pf1bit;
  m.ColorTable = DefaultColorTable(TPixelFormat::pf1bit);
  m.RowBytes = RowBytesFor(d.Width, 1);
  m.Pixels.assign(static_cast<std::size_t>(m.RowBytes * d.Height), 0);
  if (transparentColor == clNone) return mask;

  const TColor wanted = transparentColor & 0xFFFFFFu;
  std::vector<bool> indexMatches;
  if (IsPaletted(d.Format)) {
    indexMatches.resize(std::size_t{1} << d.Bits());
    for (std::size_t i = 0; i < indexMatches.size(); ++i) {
      indexMatches[i] = bitmap_pixels::DecodeValue(static_cast<std::uint32_t>(i), d.Format,
                                                   d.ColorTable) == wanted;
    }
  }
  for (int y = 0; y < d.Height; ++y) {
    std::uint8_t* row = m.Row(y);
    for (int x = 0; x < d.Width; ++x) {
      const bool match =
          indexMatches.empty() ? d.ColorAt(x, y) == wanted : indexMatches[d.ValueAt(x, y)];
      if (match) bitmap_pixels::WriteValue(row, x, 1, 1);
    }
  }
  return mask;
}

TCanvas& TBitmap::Canvas() {
  if (!FCanvas) FCanvas = std::make_unique<TCanvas>(*this);
  return *FCanvas;
}

void TBitmap::Assign(const TPersistent* source) {
  if (source == this) return;
  if (source == nullptr) {
    auto data = std::make_unique<TBitmapData>();
    data->Format = FData->Format;
    data->ColorTable = DefaultColorTable(data->Format);
    data->TransparentMode = FData->TransparentMode;
    data->FixedTransparentColor = FData->FixedTransparentColor;
    ReplaceData(std::move(data));
    Changed(this);
    return;
  }
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
    auto data = std::make_unique<TBitmapData>(*bitmap->FData);
    // A paletted copy builds its own palette handle, so changing one bitmap's table never
    // shows through the other's handle.
    if (IsPaletted(data->Format)) data->Palette.reset();
    ReplaceData(std::move(data));
    FTransparent = bitmap->FTransparent;
    SetPaletteModified(true);
    Changed(this);
    return;
  }
  TPersistent::Assign(source);
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
  if (GetEmpty()) return;
  const TColor skip = GetTransparent() ? TransparentColor() : clNone;
  canvas.StretchCopy(rect, *this, Rect(0, 0, FData->Width, FData->Height), canvas.CopyMode, skip);
}
