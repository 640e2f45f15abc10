// The frame encoders: TGIFEncoder walks the pixels in stored row order and packs codes;
// TLZWEncoder is the LZW compressor with a hashed string table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gif/gif_errors.h"
#include "gif/gif_interlace.h"
#include "gif/gif_writer.h"
#include "platform/stream.h"

namespace tolvo {

class TGIFEncoder {
 public:
  TGIFEncoder() = default;
  virtual ~TGIFEncoder() = default;
  TGIFEncoder(const TGIFEncoder&) = delete;
  TGIFEncoder& operator=(const TGIFEncoder&) = delete;

  TGIFWarningSink OnWarning;

  // Writes the minimum code size byte, the codes of pixels (width * height bytes, rows top
  // to bottom; written in interlaced row order when interlaced) packed into data
  // sub-blocks, and the terminating empty sub-block. A pixel value not below allowedColors
  // raises GIFException "Color not in color table"; what was written before it stays in the
  // stream, with the last partial sub-block but without the terminating one.
  virtual void Compress(TStream& stream, int bitDepth, int allowedColors, int width, int height,
                        bool interlaced, const std::uint8_t* pixels) = 0;

 protected:
  // The whole sequence of a frame's data; EncodePixels writes the codes between the
  // minimum code size byte and the end code.
  void CompressFrame(TStream& stream, int bitDepth, int allowedColors, int width, int height,
                     bool interlaced, const std::uint8_t* pixels);

  // Packs a code of CurrentWidth bits, lowest bit first; the end code also flushes the last
  // partial byte.
  virtual void EmitCode(int code) { PackCode(code); }
  // Sets ClearPending and writes the clear code through EmitCode.
  virtual void EmitClear();
  virtual void EncodePixels() = 0;

  void PackCode(int code) {
    if (FBitsHeld > 0) {
      FBitAccumulator = (static_cast<std::uint32_t>(code) << FBitsHeld) |
                        (FBitAccumulator & ((std::uint32_t{1} << FBitsHeld) - 1));
    } else {
      FBitAccumulator = static_cast<std::uint32_t>(code);
    }
    FBitsHeld += FCurrentWidth;
    while (FBitsHeld >= 8) {
      FBlockWriter->PutByte(static_cast<std::uint8_t>(FBitAccumulator));
      FBitAccumulator >>= 8;
      FBitsHeld -= 8;
    }
    if (code == FEndCode) {
      while (FBitsHeld > 0) {
        FBlockWriter->PutByte(static_cast<std::uint8_t>(FBitAccumulator));
        FBitAccumulator >>= 8;
        FBitsHeld -= 8;
      }
    }
  }

  // Steps the walk to the next pixel in stored row order (all rows top to bottom, or the
  // four interlace passes); false when every pixel was visited. The pixel is *FPixelPtr.
  bool AdvancePixel() {
    if (--FPixelsLeft > 0) return true;
    return NextRow();
  }
  bool NextRow();

  [[noreturn]] static void RaiseColorNotInTable();

  int FAllowedColors = 0;
  int FMinimumCodeSize = 0;
  TStream* FOutputTarget = nullptr;
  int FScanWidth = 0;
  bool FScanInterlaced = false;
  const std::uint8_t* FPixelSource = nullptr;
  std::unique_ptr<TGIFWriter> FBlockWriter;
  std::uint32_t FBitAccumulator = 0;
  int FBitsHeld = 0;
  bool FClearPending = false;
  int FCurrentWidth = 0;
  int FInitialWidth = 0;
  int FLargestCode = 0;
  int FClearCode = 0;
  int FEndCode = 0;
  int FFirstFreeCode = 0;
  const std::uint8_t* FPixelPtr = nullptr;
  std::int64_t FPixelsLeft = 0;
  // width * height
  std::int64_t FScanPixels = 0;
  // Interlaced frames: the row being walked.
  TInterlacedRowIterator FScanRows;
};

// The LZW string table: 2^slotBits slots of 32 bits (at most 32768, 128 KB), each empty (all
// bits set) or holding (key << 12) | code, where key = (prefix code << 8) | pixel value (at
// most 20 bits). Open addressing with linear probing from a multiplicative hash: a probe can
// reach every slot, so lookups and stores always end while fewer entries are stored than
// there are slots. A string table holds at most 4095 entries between two clear codes, and a
// frame of n pixels makes fewer than n; SlotBitsFor gives a frame a table it fills to at most
// an eighth. So sparse, most probes end at their first slot, which keeps the branch on
// "known string or new one" the only hard one to predict; that saves more than the table's
// spill out of the first-level cache costs. Small frames set up and clear a small table.
class THashTable {
 public:
  static constexpr int kSlotBits = 15;
  static constexpr int kSlots = 1 << kSlotBits;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  explicit THashTable(int slotBits = kSlotBits);
  // Bits of the smallest table that stays at most an eighth full for a frame of this many
  // pixels.
  static int SlotBitsFor(std::int64_t pixels);
  void Wipe();
  // Stores without looking for the key first.
  void StoreCode(std::uint32_t key, int code) {
    FSlots[ProbeEmptyOrKey(key)] = (key << 12) | static_cast<std::uint32_t>(code & 0xFFF);
  }
  // The code stored for key, or -1.
  int FindCode(std::uint32_t key) const {
    const std::uint32_t entry = FSlots[ProbeEmptyOrKey(key)];
    return entry == kEmpty ? -1 : static_cast<int>(entry & 0xFFF);
  }
  // The top slotBits bits of the key times 2^32 / golden ratio: keys of neighbouring prefixes
  // and pixels land far apart, so probes stay short.
  static std::uint32_t Hash(std::uint32_t key, int slotBits = kSlotBits) {
    return (key * 0x9E3779B1u) >> (32 - slotBits);
  }
  // The slot where a lookup of key stops: the key's slot, or the empty slot where it would go.
  std::size_t ProbeEmptyOrKey(std::uint32_t key) const {
    std::uint32_t slot = Hash(key, FSlotBits);
    for (std::uint32_t i = 0; i <= FMask; ++i) {
      const std::uint32_t entry = FSlots[slot];
      if (entry == kEmpty || (entry >> 12) == key) break;
      slot = (slot + 1) & FMask;
    }
    return slot;
  }
  std::uint32_t* Slots() { return FSlots.get(); }
  int SlotBits() const { return FSlotBits; }
  std::uint32_t Mask() const { return FMask; }

 private:
  int FSlotBits;
  std::uint32_t FMask;
  std::unique_ptr<std::uint32_t[]> FSlots;
};

class TLZWEncoder final : public TGIFEncoder {
 public:
  void Compress(TStream& stream, int bitDepth, int allowedColors, int width, int height,
                bool interlaced, const std::uint8_t* pixels) override;

 protected:
  // The packer, then the width check: a pending clear resets the width, a NextCode beyond
  // the current width's range widens it.
  void EmitCode(int code) override;
  void EmitClear() override;
  void EncodePixels() override;

 private:
  void GrowthCheck();
  template <bool CheckColors>
  void EncodeWithTable();

  int FCurrentPrefix = 0;
  int FNextCode = 0;
  std::unique_ptr<THashTable> FStringTable;
};

}  // namespace tolvo
