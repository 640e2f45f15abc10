#include "gif/lzw_encoder.h"

#include <algorithm>
#include <array>

#include "gif/gif_stream_io.h"
#include "platform/endian.h"

namespace {

constexpr int kTableLimit = 4095;
// Packed bytes are collected here and handed to the sub-block writer in one piece.
constexpr std::size_t kPackBufferBytes = 4096;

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
  FScanRows = TInterlacedRowIterator(height);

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
  FPixelsLeft = FScanWidth;
  ++FScanRows;
  if (FScanRows == std::default_sentinel) return false;
  FPixelPtr = FPixelSource + static_cast<std::ptrdiff_t>(*FScanRows) * FScanWidth;
  return true;
}

THashTable::THashTable() : FSlots(kSlots) { Wipe(); }

void THashTable::Wipe() { std::fill(FSlots.begin(), FSlots.end(), kEmpty); }

void TLZWEncoder::Compress(TStream& stream, int bitDepth, int allowedColors, int width, int height,
                           bool interlaced, const std::uint8_t* pixels) {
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
  // Every pixel is a byte, so a frame with 256 colors needs no check.
  if (FAllowedColors < 256) {
    EncodeWithTable<true>();
  } else {
    EncodeWithTable<false>();
  }
}

// The compressor with the packer's state in locals: codes go into a 64-bit accumulator and
// out four bytes at a time into a local buffer, which the sub-block writer takes whenever it
// fills. The bytes are those the member packer writes one by one; when the pixels are done
// (or a pixel is refused) the complete bytes go to the writer and the bits of a partial byte
// go back to the member packer, which writes the end code.
template <bool CheckColors>
void TLZWEncoder::EncodeWithTable() {
  THashTable& table = *FStringTable;
  std::uint32_t* const slots = table.Slots();
  const auto allowed = static_cast<unsigned>(std::max(FAllowedColors, 0));
  const int clear = FClearCode;
  const int initialWidth = FInitialWidth;

  // The child each string got last, (pixel << 12) | code: in flat areas the string is
  // usually extended by the same pixel as last time, and this saves the hash lookup.
  std::array<std::uint32_t, 4096> lastChild;
  lastChild.fill(THashTable::kEmpty);
  std::array<std::uint8_t, kPackBufferBytes> bytes;
  std::size_t fill = 0;
  std::uint64_t acc = 0;
  int held = 0;
  int width = FCurrentWidth;
  int largest = FLargestCode;
  int nextCode = FNextCode;

  const auto flushBytes = [&] {
    if (fill > 0) FBlockWriter->Write(bytes.data(), static_cast<std::int64_t>(fill));
    fill = 0;
  };
  const auto pack = [&](int code) {
    acc |= static_cast<std::uint64_t>(code) << held;
    held += width;
    if (held >= 32) {
      le::WriteU32(bytes.data() + fill, static_cast<std::uint32_t>(acc));
      fill += 4;
      acc >>= 32;
      held -= 32;
      if (fill + 8 > bytes.size()) flushBytes();
    }
  };
  const auto emit = [&](int code) {
    pack(code);
    if (nextCode > largest) {
      ++width;
      largest = width == 12 ? 4096 : (1 << width) - 1;
    }
  };
  // The clear code goes out at the width in force; the width restarts after it.
  const auto emitClear = [&] {
    pack(clear);
    width = initialWidth;
    largest = (1 << initialWidth) - 1;
    table.Wipe();
    lastChild.fill(THashTable::kEmpty);
    nextCode = clear + 2;
  };
  const auto finish = [&] {
    while (held >= 8) {
      bytes[fill++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      held -= 8;
    }
    flushBytes();
    FBitAccumulator = static_cast<std::uint32_t>(acc);
    FBitsHeld = held;
    FCurrentWidth = width;
    FLargestCode = largest;
    FNextCode = nextCode;
    FClearPending = false;
  };
  const auto refuse = [&] {
    finish();
    RaiseColorNotInTable();
  };

  emitClear();
  const std::uint8_t* p = FPixelPtr;
  std::int64_t left = FPixelsLeft;
  unsigned pixel = *p++;
  if (CheckColors && pixel >= allowed) refuse();
  std::uint32_t prefix = pixel;
  for (;;) {
    if (--left <= 0) {
      FPixelsLeft = left;
      if (!NextRow()) break;
      p = FPixelPtr;
      left = FPixelsLeft;
    }
    // Runs of the rest of the row without the walk's bookkeeping.
    const std::uint8_t* const rowEnd = p + left;
    for (;;) {
      pixel = *p++;
      if (CheckColors && pixel >= allowed) refuse();
      const std::uint32_t cached = lastChild[prefix];
      if ((cached >> 12) == pixel) {
        prefix = cached & 0xFFF;
        if (p == rowEnd) break;
        continue;
      }
      const std::uint32_t key = (prefix << 8) | pixel;
      std::uint32_t slot = THashTable::Hash(key);
      std::uint32_t entry;
      while ((entry = slots[slot]) != THashTable::kEmpty && (entry >> 12) != key) {
        slot = (slot + 1) & (THashTable::kSlots - 1);
      }
      if (entry != THashTable::kEmpty) {
        lastChild[prefix] = (pixel << 12) | (entry & 0xFFF);
        prefix = entry & 0xFFF;
      } else {
        emit(static_cast<int>(prefix));
        if (nextCode < kTableLimit) {
          slots[slot] = (key << 12) | static_cast<std::uint32_t>(nextCode);
          lastChild[prefix] = (pixel << 12) | static_cast<std::uint32_t>(nextCode);
          prefix = pixel;
          ++nextCode;
        } else {
          prefix = pixel;
          emitClear();
        }
      }
      if (p == rowEnd) break;
    }
    left = 1;
  }
  FCurrentPrefix = static_cast<int>(prefix);
  emit(FCurrentPrefix);
  finish();
}
