#include "gif/lzw_encoder.h"

#include <algorithm>
#include <array>
#include <vector>

#include "gif/gif_stream_io.h"
#include "platform/endian.h"

namespace tolvo {

namespace {

constexpr int kTableLimit = 4095;
// Pixels are compressed in stretches of this many; the packed bytes are collected and handed
// to the sub-block writer between stretches. Each pixel adds at most one code of at most 12
// bits, and a clear code may follow it: 3 bytes, and 4 bytes of bits stored ahead.
constexpr std::size_t kStretchPixels = 4096;
constexpr std::size_t kStretchRoom = 3 * kStretchPixels + 16;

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
  FScanPixels = static_cast<std::int64_t>(width) * height;
  FPixelsLeft = interlaced ? width : FScanPixels;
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

THashTable::THashTable(int slotBits)
    : FSlotBits(std::clamp(slotBits, 1, kSlotBits)),
      FMask((std::uint32_t{1} << FSlotBits) - 1),
      FSlots(std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t{FMask} + 1)) {
  Wipe();
}

int THashTable::SlotBitsFor(std::int64_t pixels) {
  // Each new string takes at least one pixel, and the table is cleared before 4096 entries.
  const std::int64_t entries = std::clamp<std::int64_t>(pixels, 1, 4096);
  int bits = 8;
  while (bits < kSlotBits && (std::int64_t{1} << bits) < 8 * entries) ++bits;
  return bits;
}

void THashTable::Wipe() { std::fill_n(FSlots.get(), std::size_t{FMask} + 1, kEmpty); }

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
  FStringTable = std::make_unique<THashTable>(THashTable::SlotBitsFor(FScanPixels));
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

namespace {

// The compressor's state while it walks a stretch of pixels; everything the per-pixel loop
// touches, so that the loop keeps it in registers.
struct TLzwRun {
  std::uint32_t* slots;
  std::uint32_t* lastChild;
  std::uint32_t mask;         // slots - 1
  int shift;                  // 32 - slot bits
  const std::uint8_t* pixel;  // next pixel to read
  const std::uint8_t* stop;   // end of the stretch
  std::uint16_t* codes;       // room for the codes of a stretch
  std::uint8_t* out;          // where the next packed byte goes
  std::uint64_t acc;          // packed bits not yet stored, lowest first
  int held;                   // bits in acc (fewer than 32)
  int width;                  // width of the next code
  int largest;                // largest code of that width (4096 at 12 bits)
  int nextCode;               // next code to assign
  std::uint32_t prefix;       // code of the string matched so far
  unsigned allowed;           // pixel values must be below this
};

enum class TRunEnd : std::uint8_t { reStretchDone, reTableFull, reColorRefused };

// Packs codes of the run's width into out: after each code (or group of four) the complete
// bytes go out (four or eight bytes are stored, the pointer moves by the complete ones) and
// fewer than 8 bits stay in acc.
void PackCodes(TLzwRun& run, const std::uint16_t* code, const std::uint16_t* end) {
  std::uint8_t* out = run.out;
  std::uint64_t acc = run.acc;
  int held = run.held;
  const int width = run.width;
  // Four codes of at most 12 bits and 7 bits held fit 64 bits.
  for (; end - code >= 4; code += 4) {
    const std::uint64_t group = std::uint64_t{code[0]} | (std::uint64_t{code[1]} << width) |
                                (std::uint64_t{code[2]} << (2 * width)) |
                                (std::uint64_t{code[3]} << (3 * width));
    acc |= group << held;
    held += 4 * width;
    le::WriteU32(out, static_cast<std::uint32_t>(acc));
    le::WriteU32(out + 4, static_cast<std::uint32_t>(acc >> 32));
    out += held >> 3;
    acc >>= held & ~7;
    held &= 7;
  }
  for (; code != end; ++code) {
    acc |= std::uint64_t{*code} << held;
    held += width;
    le::WriteU32(out, static_cast<std::uint32_t>(acc));
    out += held >> 3;
    acc >>= held & ~7;
    held &= 7;
  }
  run.out = out;
  run.acc = acc;
  run.held = held;
}

// Walks the stretch until it ends, the string table is full (the caller writes the clear
// code; the pixel that did not match is the new prefix) or a pixel is refused (left
// unread). The codes are collected and packed when the width grows and at the end, at most
// 12 bits per pixel.
// FullTable: the table has THashTable::kSlots slots, and the hash needs no variable shift.
template <bool CheckColors, bool FullTable>
[[gnu::noinline]] TRunEnd LzwRun(TLzwRun& run) {
  std::uint32_t* const slots = run.slots;
  std::uint32_t* const lastChild = run.lastChild;
  const std::uint32_t mask = FullTable ? THashTable::kSlots - 1 : run.mask;
  const int shift = FullTable ? 32 - THashTable::kSlotBits : run.shift;
  const std::uint8_t* p = run.pixel;
  const std::uint8_t* const stop = run.stop;
  std::uint16_t* const codes = run.codes;
  std::uint16_t* code = codes;
  int nextCode = run.nextCode;
  // The next code at which the width grows or the table is full.
  int threshold = std::min(run.largest + 1, kTableLimit);
  std::uint32_t prefix = run.prefix;
  TRunEnd result = TRunEnd::reStretchDone;
  while (p != stop) {
    const std::uint32_t pixel = *p;
    if (CheckColors && pixel >= run.allowed) {
      result = TRunEnd::reColorRefused;
      break;
    }
    ++p;
    // The child each string got last, (pixel << 12) | code: in flat areas the string is
    // usually extended by the same pixel as last time, and this saves the hash lookup.
    const std::uint32_t cached = lastChild[prefix];
    if ((cached >> 12) == pixel) {
      prefix = cached & 0xFFF;
      continue;
    }
    const std::uint32_t key = (prefix << 8) | pixel;
    std::uint32_t slot = (key * 0x9E3779B1u) >> shift;
    std::uint32_t entry;
    while ((entry = slots[slot]) != THashTable::kEmpty && (entry >> 12) != key) {
      slot = (slot + 1) & mask;
    }
    if (entry != THashTable::kEmpty) {
      lastChild[prefix] = (pixel << 12) | (entry & 0xFFF);
      prefix = entry & 0xFFF;
      continue;
    }
    // The string is new: its prefix goes out, and it becomes the next code.
    *code++ = static_cast<std::uint16_t>(prefix);
    if (nextCode >= threshold) [[unlikely]] {
      if (nextCode > run.largest) {
        PackCodes(run, codes, code);
        code = codes;
        ++run.width;
        run.largest = run.width == 12 ? 4096 : (1 << run.width) - 1;
      }
      if (nextCode >= kTableLimit) {
        prefix = pixel;
        result = TRunEnd::reTableFull;
        break;
      }
      threshold = std::min(run.largest + 1, kTableLimit);
    }
    slots[slot] = (key << 12) | static_cast<std::uint32_t>(nextCode);
    lastChild[prefix] = (pixel << 12) | static_cast<std::uint32_t>(nextCode);
    lastChild[nextCode] = THashTable::kEmpty;
    prefix = pixel;
    ++nextCode;
  }
  PackCodes(run, codes, code);
  run.pixel = p;
  run.nextCode = nextCode;
  run.prefix = prefix;
  return result;
}

}  // namespace

// The compressor with the packer's state in locals: codes go into a 64-bit accumulator and
// out four bytes at a time into a local buffer, which the sub-block writer takes between
// stretches of pixels. The bytes are those the member packer writes one by
// one; when the pixels are done (or a pixel is refused) the complete bytes go to the writer
// and the bits of a partial byte go back to the member packer, which writes the end code.
template <bool CheckColors>
void TLZWEncoder::EncodeWithTable() {
  THashTable& table = *FStringTable;
  const int clear = FClearCode;
  const int initialWidth = FInitialWidth;

  // Only the entries of the roots and of codes assigned since the last clear are read; a
  // code's entry is reset when the code is assigned, so a clear resets only the roots.
  std::array<std::uint32_t, 4096> lastChild;
  std::fill_n(lastChild.begin(), clear, THashTable::kEmpty);
  const std::size_t bufferSize = 2 * kStretchRoom;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
  std::uint8_t* const bytes = buffer.get();

  std::array<std::uint16_t, kStretchPixels> codes;
  TLzwRun run{};
  run.codes = codes.data();
  run.slots = table.Slots();
  run.lastChild = lastChild.data();
  run.mask = table.Mask();
  run.shift = 32 - table.SlotBits();
  const bool fullTable = table.SlotBits() == THashTable::kSlotBits;
  run.out = bytes;
  run.width = FCurrentWidth;
  run.largest = FLargestCode;
  run.nextCode = FNextCode;
  run.allowed = static_cast<unsigned>(std::max(FAllowedColors, 0));

  const auto flushBytes = [&] {
    const auto fill = static_cast<std::int64_t>(run.out - bytes);
    if (fill > 0) FBlockWriter->Write(bytes, fill);
    run.out = bytes;
  };
  const auto pack = [&](int code) {
    auto acc = static_cast<std::uint32_t>(run.acc) | (static_cast<std::uint32_t>(code) << run.held);
    run.held += run.width;
    le::WriteU32(run.out, acc);
    run.out += run.held >> 3;
    run.acc = acc >> (run.held & ~7);
    run.held &= 7;
  };
  // The clear code goes out at the width in force; the width restarts after it. The tables
  // are new at the first clear code.
  const auto emitClear = [&](bool wipe) {
    pack(clear);
    run.width = initialWidth;
    run.largest = (1 << initialWidth) - 1;
    if (wipe) {
      table.Wipe();
      std::fill_n(lastChild.begin(), clear, THashTable::kEmpty);
    }
    run.nextCode = clear + 2;
  };
  const auto finish = [&] {
    while (run.held >= 8) {
      *run.out++ = static_cast<std::uint8_t>(run.acc);
      run.acc >>= 8;
      run.held -= 8;
    }
    flushBytes();
    FBitAccumulator = static_cast<std::uint32_t>(run.acc);
    FBitsHeld = run.held;
    FCurrentWidth = run.width;
    FLargestCode = run.largest;
    FNextCode = run.nextCode;
    FClearPending = false;
  };
  const auto refuse = [&] {
    finish();
    RaiseColorNotInTable();
  };

  emitClear(false);
  const std::uint8_t* p = FPixelPtr;
  std::int64_t left = FPixelsLeft;
  if (CheckColors && *p >= run.allowed) refuse();
  run.prefix = *p++;
  for (;;) {
    if (--left <= 0) {
      FPixelsLeft = left;
      if (!NextRow()) break;
      p = FPixelPtr;
      left = FPixelsLeft;
    }
    // The rest of the row (or of the picture) without the walk's bookkeeping, in stretches
    // whose codes fit the buffer.
    const std::uint8_t* const segmentEnd = p + left;
    while (p != segmentEnd) {
      const auto n = std::min(static_cast<std::size_t>(segmentEnd - p), kStretchPixels);
      if (static_cast<std::size_t>(bytes + bufferSize - run.out) < kStretchRoom) {
        flushBytes();
      }
      run.pixel = p;
      run.stop = p + n;
      for (;;) {
        const TRunEnd end =
            fullTable ? LzwRun<CheckColors, true>(run) : LzwRun<CheckColors, false>(run);
        if (end == TRunEnd::reStretchDone) break;
        if (end == TRunEnd::reColorRefused) refuse();
        emitClear(true);
      }
      p = run.stop;
    }
    left = 1;
  }
  FCurrentPrefix = static_cast<int>(run.prefix);
  pack(FCurrentPrefix);
  if (run.nextCode > run.largest) {
    ++run.width;
    run.largest = run.width == 12 ? 4096 : (1 << run.width) - 1;
  }
  finish();
}

}  // namespace tolvo
