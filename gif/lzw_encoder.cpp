#include "gif/lzw_encoder.h"

#include <algorithm>

#include "color/codec_helpers.h"

namespace {

// Slots a doubling probe can visit from one start slot before it repeats (2 has order 4004
// modulo 8009), plus one for start slot 0, which leads into that cycle.
constexpr int kDoublingProbes = 4005;
constexpr int kTableLimit = 4095;

}  // namespace

void TGIFEncoder::RaiseColorNotInTable() { RaiseGifError(gif_msg::ColorNotInColorTable); }

void TGIFEncoder::CompressFrame(TStream& stream, int bitDepth, int allowedColors, int width,
                                int height, bool interlaced, const std::uint8_t* pixels) {
  // A frame's color table has at most 256 entries; a wider code size would put codes past
  // the 12-bit limit.
  if (bitDepth > 8) RaiseGifError(gif_msg::InvalidGIFData);
  FAllowedColors = allowedColors;
  FOutputTarget = &stream;
  FMinimumCodeSize = std::max(bitDepth, 2);
  FScanWidth = width;
  FScanHeight = height;
  FScanInterlaced = interlaced;
  FPixelSource = pixels;
  FInitialWidth = FMinimumCodeSize + 1;
  WriteByteTo(stream, static_cast<std::uint8_t>(FMinimumCodeSize));

  FCurrentWidth = FInitialWidth;
  FLargestCode = (1 << FCurrentWidth) - 1;
  FClearCode = 1 << FMinimumCodeSize;
  FEndCode = FClearCode + 1;
  FFirstFreeCode = FClearCode + 2;
  FBitAccumulator = 0;
  FBitsHeld = 0;
  FClearPending = false;
  FPixelPtr = pixels;
  FPixelsLeft = interlaced ? width : static_cast<std::int64_t>(width) * height;
  FScanRow = 0;
  FScanPass = 0;

  FBlockWriter = std::make_unique<TGIFWriter>(stream);
  FBlockWriter->OnWarning = OnWarning;
  try {
    if (pixels != nullptr && height > 0 && width > 0) EncodePixels();
    EmitCode(FEndCode);
    FBlockWriter->Close();
  } catch (...) {
    // What was written stays, with the last partial sub-block.
    try {
      FBlockWriter->Close();
    } catch (...) {
      // The first error is the one to report.
    }
    FBlockWriter.reset();
    throw;
  }
  FBlockWriter.reset();
  WriteByteTo(stream, 0);
}

void TGIFEncoder::EmitClear() {
  FClearPending = true;
  EmitCode(FClearCode);
}

bool TGIFEncoder::NextRow() {
  if (!FScanInterlaced) return false;
  static constexpr int kStep[4] = {8, 8, 4, 2};
  static constexpr int kStart[4] = {0, 4, 2, 1};
  FPixelsLeft = FScanWidth;
  FScanRow += kStep[FScanPass];
  if (FScanPass < 3 && FScanRow >= FScanHeight) {
    do {
      ++FScanPass;
      FScanRow = kStart[FScanPass];
    } while (FScanRow >= FScanHeight && FScanPass < 3);
  }
  if (FScanRow >= FScanHeight) return false;
  FPixelPtr = FPixelSource + static_cast<std::ptrdiff_t>(FScanRow) * FScanWidth;
  return true;
}

THashTable::THashTable() : FSlots(kSlots) { Wipe(); }

void THashTable::Wipe() { std::fill(FSlots.begin(), FSlots.end(), 0xFFFFFFFFu); }

std::size_t THashTable::ProbeFurther(std::uint32_t slot, std::uint32_t wanted) const {
  const auto stops = [&](std::uint32_t s) {
    const std::uint32_t entry = FSlots[s];
    return IsEmpty(entry) || (entry & 0xFFFFF000u) == wanted;
  };
  for (int i = 0; i < kDoublingProbes; ++i) {
    slot = slot == 0 ? kSlots - 1 : (slot >= kSlots - slot ? 2 * slot - kSlots : 2 * slot);
    if (stops(slot)) return slot;
  }
  // Every slot of the doubling cycle is taken: go on slot by slot.
  for (int i = 0; i < kSlots; ++i) {
    slot = slot + 1 == kSlots ? 0 : slot + 1;
    if (stops(slot)) return slot;
  }
  return slot;
}

void TLZWEncoder::Compress(TStream& stream, int bitDepth, int allowedColors, int width,
                           int height, bool interlaced, const std::uint8_t* pixels) {
  CompressFrame(stream, bitDepth, allowedColors, width, height, interlaced, pixels);
}

void TLZWEncoder::GrowthCheck() {
  if (FNextCode <= FLargestCode && !FClearPending) return;
  if (FClearPending) {
    FCurrentWidth = FInitialWidth;
    FLargestCode = (1 << FInitialWidth) - 1;
    FClearPending = false;
  } else {
    ++FCurrentWidth;
    FLargestCode = FCurrentWidth == 12 ? 4096 : (1 << FCurrentWidth) - 1;
  }
}

void TLZWEncoder::EmitCode(int code) {
  PackCode(code);
  GrowthCheck();
}

void TLZWEncoder::EmitClear() {
  TGIFEncoder::EmitClear();
  FStringTable->Wipe();
  FNextCode = FClearCode + 2;
}

void TLZWEncoder::EncodePixels() {
  FStringTable = std::make_unique<THashTable>();
  struct TableRelease {
    std::unique_ptr<THashTable>& table;
    ~TableRelease() { table.reset(); }
  } release{FStringTable};
  THashTable& table = *FStringTable;
  const auto allowed = static_cast<unsigned>(std::max(FAllowedColors, 0));

  EmitClear();
  const std::uint8_t* p = FPixelPtr;
  std::int64_t left = FPixelsLeft;
  unsigned pixel = *p++;
  if (pixel >= allowed) RaiseColorNotInTable();
  int prefix = static_cast<int>(pixel);
  for (;;) {
    if (--left <= 0) {
      FPixelsLeft = left;
      if (!NextRow()) break;
      p = FPixelPtr;
      left = FPixelsLeft;
    }
    pixel = *p++;
    if (pixel >= allowed) RaiseColorNotInTable();
    const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | pixel;
    const std::size_t slot = table.ProbeEmptyOrKey(key);
    const std::uint32_t entry = table.Slot(slot);
    if (!THashTable::IsEmpty(entry)) {
      prefix = static_cast<int>(entry & 0xFFF);
      continue;
    }
    EmitCode(prefix);
    prefix = static_cast<int>(pixel);
    if (FNextCode < kTableLimit) {
      // The lookup stopped at the empty slot where the key goes.
      table.SetSlot(slot, (key << 12) | static_cast<std::uint32_t>(FNextCode));
      ++FNextCode;
    } else {
      EmitClear();
    }
  }
  FCurrentPrefix = prefix;
  EmitCode(FCurrentPrefix);
}
