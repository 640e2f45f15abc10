#include "gif/lzw_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gif/gif_interlace.h"
#include "gif/gif_stream_io.h"

namespace tolvo {

namespace {

constexpr int kTableSize = 4096;
constexpr int kStackSize = 8192;
// Two bytes carried over from the previous sub-block, then up to 255 bytes of the current one.
constexpr int kBitBufferBytes = 257;
// Codes are extracted with four- and eight-byte loads that start inside the buffer; the bytes
// past it only ever feed bits that no code uses.
constexpr int kBitBufferAlloc = kBitBufferBytes + 7;
// A code size of 12 would put the clear code outside the table.
constexpr int kMaxMinCodeSize = 11;
// Values of a code size above 8 do not fit the byte-wide string copies.
constexpr int kMaxFastMinCodeSize = 8;
// String copies move eight or sixteen bytes at a time while the string and sixteen more bytes
// fit before the end of the buffer, so they may write up to fifteen bytes past the string; the
// strings that follow overwrite them, and the caller restores them when decoding stops early.
constexpr std::size_t kCopySlack = 16;
// Strings are copied in pieces of this size.
constexpr std::size_t kChunk = 16;
// The data's length bytes are trusted when skipping: a stream cut short is left past its end.
constexpr TSkipOverrun kDataSkip = TSkipOverrun::ovSeekPast;

constexpr std::uint32_t CodeMask(int width) { return (std::uint32_t{1} << width) - 1; }

// A copy-mode table entry: where the entry's string was written in the output and its
// length. A length no frame can hold marks a code that the copy loop leaves to the careful
// path: the clear and end codes, and a value not written yet.
struct TEntry {
  std::uint32_t pos;
  std::uint32_t length;
};
constexpr std::size_t kNoString = 0xFFFFFFFF;
// Output positions are kept in 32 bits; larger frames are decoded through the pixel stack.
constexpr std::size_t kMaxCopyCount = 0xFFFFFFFF;

constexpr TEntry MakeEntry(std::size_t pos, std::size_t length) {
  return TEntry{static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(length)};
}
constexpr std::size_t EntryPos(TEntry e) { return e.pos; }
constexpr std::size_t EntryLength(TEntry e) { return e.length; }

inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    value = (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
  }
  return value;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

inline void CopyChunk(std::uint8_t* to, const std::uint8_t* from) {
  std::uint8_t chunk[kChunk];
  std::memcpy(chunk, from, kChunk);
  std::memcpy(to, chunk, kChunk);
}

// The value as something the compiler cannot see through: a rare path that recomputes an
// address from it leaves the common path free to fold that address into its loads and stores.
template <typename T>
[[gnu::always_inline]] inline T Opaque(T value) {
  asm("" : "+r"(value));
  return value;
}

// The chunks of a string after its first, copied front to back.
[[gnu::noinline]] void CopyRest(std::uint8_t* dst, const std::uint8_t* source, std::size_t len) {
  std::size_t i = kChunk;
  do {
    CopyChunk(dst + i, source + i);
    i += kChunk;
  } while (i < len);
}

// Copies a string that occurs earlier in the output (or a value's byte) to out[pos], front
// to back, so that a source overlapping the destination repeats itself. At most count - pos
// bytes are written.
inline void CopyString(std::uint8_t* out, std::size_t pos, const std::uint8_t* source,
                       std::size_t len, std::size_t count) {
  std::uint8_t* dst = out + pos;
  const std::size_t avail = count - pos;
  // Source and destination as addresses: a value's byte lies outside the output.
  const std::uintptr_t distance =
      reinterpret_cast<std::uintptr_t>(dst) - reinterpret_cast<std::uintptr_t>(source);
  if (len + kCopySlack <= avail && (distance >= 8 || distance >= len)) {
    // Each eight-byte load reads only bytes written before it.
    std::uint8_t* const stop = dst + len;
    do {
      std::uint64_t chunk;
      std::memcpy(&chunk, source, 8);
      std::memcpy(dst, &chunk, 8);
      source += 8;
      dst += 8;
    } while (dst < stop);
    return;
  }
  const std::size_t n = std::min(len, avail);
  for (std::size_t i = 0; i < n; ++i) dst[i] = source[i];
}

// One frame's decoding state. Strings are normally expanded by copying their earlier
// occurrence in the output (each table entry remembers where its string was written); that
// is exact as long as every entry's prefix was itself complete when the entry was made. Data
// that breaks this (a code above the next free slot, a code at or above the clear code as
// the first code after a clear, value codes wider than a byte) is decoded from then on by
// walking the prefix chains through a pixel stack, until the next clear code. The entries
// made while copying keep their strings in the output, and the chain walk takes them from
// there.
class TLzwDecoder {
 public:
  TLzwDecoder(TStream& stream, const TGIFWarningSink& warn, int minCodeSize, std::uint8_t* out,
              std::size_t count)
      : FStream(stream),
        FWarn(warn),
        FMinCodeSize(minCodeSize),
        FClear(1 << minCodeSize),
        FEnd(FClear + 1),
        FFastAllowed(minCodeSize <= kMaxFastMinCodeSize && count <= kMaxCopyCount),
        FOut(out),
        FCount(count) {
    if (!FFastAllowed) ResetChainTables();
    FBits.fill(0);
    if (FFastAllowed) {
      // A value gets its entry where it is first written; the clear and end codes never do.
      std::fill_n(FEntries.begin(), FClear + 2, MakeEntry(0, kNoString));
    }
    FInFastMode = FFastAllowed;
    ResetWidth();
  }

  // Fills the output until it is full, the data ends or an error is raised.
  void Run() {
    bool fast = FFastAllowed;
    while (!FStopped && FPos < FCount) fast = fast ? RunFast() : RunSlow();
  }

  // The request that follows the last pixel: for valid data it reads the end code (with
  // values of a string still waiting it reads nothing). Whatever it reads, the stream is then
  // moved past the terminating sub-block, so that codes after the last pixel are never taken
  // for the blocks that follow the frame.
  void TrailingRead() {
    if (FStackTop == 0 && FRemainder == 0) ReadCode(FCodeWidth);
    if (!FDataDone) SkipRest();
  }

  std::size_t Decoded() const { return FPos; }

 private:
  void Warn(std::string_view message) const {
    if (FWarn) FWarn(message);
  }

  void ResetWidth() {
    FCodeWidth = FMinCodeSize + 1;
    FWidthLimit = 2 * FClear;
    FNextFree = FClear + 2;
    FStackTop = 0;
  }

  // Loads the next sub-block behind the two carried bytes. Returns false when the code must
  // come out as -1.
  bool Refill(int width) {
    for (;;) {
      if (FDataDone) {
        if (FBitPos >= FBitLimit) Warn(gif_msg::DecoderBitBufferUnderrun);
        return false;
      }
      FBits[0] = FBits[static_cast<std::size_t>(FBufferBytes - 2)];
      FBits[1] = FBits[static_cast<std::size_t>(FBufferBytes - 1)];
      std::uint8_t length = 0;
      if (FStream.Read(&length, 1) != 1) return false;
      int got = 0;
      bool cut = false;
      if (length == 0) {
        FDataDone = true;
      } else {
        got = static_cast<int>(std::max<std::int64_t>(0, FStream.Read(FBits.data() + 2, length)));
        if (got < length) {
          Warn(gif_msg::PrematureEndOfData);
          cut = true;
        }
      }
      FBufferBytes = got + 2;
      FBitPos = FBitPos - FBitLimit + 16;
      FBitLimit = FBufferBytes * 8;
      // A one-byte sub-block may hold fewer bits than the code still needs: the rest comes
      // from the next sub-block. Only the end of the data leaves a code short.
      if (FDataDone || cut || FBitPos + width <= FBitLimit) break;
    }
    // Only a stream that keeps delivering less than it holds could push the position this far.
    return FBitPos + width <= 8 * kBitBufferBytes;
  }

  int ReadCode(int width) {
    if (FFirstCall) {
      FFirstCall = false;
      return FClear;
    }
    if (FBitPos + width >= FBitLimit && !Refill(width)) return -1;
    const auto code = (Load32(FBits.data() + (FBitPos >> 3)) >> (FBitPos & 7)) & CodeMask(width);
    FBitPos += width;
    return static_cast<int>(code);
  }

  void SkipRest() {
    SkipSubBlocks(FStream, kDataSkip);
    FDataDone = true;
  }

  // Hands over to the chain walk: the entries made so far keep their strings in the output,
  // the slots from the next free one are empty.
  void EnterSlowMode() {
    if (FPrevLen > 0) FFirstValue = FOut[FPrevPos];
    ResetChainTables();
    FCopyLimit = FNextFree;
    FInFastMode = false;
  }

  // Value codes stand for themselves; every other slot is empty.
  void ResetChainTables() {
    for (int i = 0; i < kTableSize; ++i) {
      FPrefix[static_cast<std::size_t>(i)] = 0;
      FSuffix[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i < FClear ? i : 0);
    }
  }

  // A clear code: reset the width and the table, then return the first code that is not a
  // clear code (a negative result ends the frame).
  int ClearPath() {
    ResetWidth();
    if (!FInFastMode) {
      for (int i = FClear + 2; i < kTableSize; ++i) FPrefix[i] = FSuffix[i] = 0;
      FCopyLimit = 0;
    }
    FJustCleared = true;
    FPrevLen = 0;
    int code;
    do code = ReadCode(FCodeWidth);
    while (code == FClear);
    if (code > FEnd) {
      // No string is in the table yet, so such a code stands for nothing.
      Warn(gif_msg::DecoderCodeBeyondTable);
      code = FEnd;
    }
    if (code == FEnd) {
      if (!FDataDone) SkipRest();
      return -2;
    }
    FFirstValue = FPreviousCode = code;
    return code;
  }

  void Push(int value) {
    if (FStackTop == kStackSize) RaiseGifError(gif_msg::CircularDecoderEntry);
    FStack[static_cast<std::size_t>(FStackTop++)] = static_cast<std::uint8_t>(value);
  }

  // A code that is neither the clear nor the end code, expanded onto the pixel stack.
  int ExpandTableCode(int code) {
    const int incoming = code;
    if (code >= FNextFree) {
      if (code > FNextFree) Warn(gif_msg::DecoderCodeBeyondTable);
      Push(FFirstValue);
      code = FPreviousCode;
      if (code < 0) return -1;
    }
    while (code >= FClear) {
      if (code < FCopyLimit && code >= FClear + 2) {
        // Made while copying: the string is in the output, its first value ends the chain.
        const TEntry e = FEntries[static_cast<std::size_t>(code)];
        const std::uint8_t* const string = FOut + EntryPos(e);
        for (std::size_t i = EntryLength(e) - 1; i > 0; --i) Push(string[i]);
        code = string[0];
        break;
      }
      Push(FSuffix[static_cast<std::size_t>(code)]);
      if (FPrefix[static_cast<std::size_t>(code)] == code)
        RaiseGifError(gif_msg::CircularDecoderEntry);
      code = FPrefix[static_cast<std::size_t>(code)];
    }
    FFirstValue = FSuffix[static_cast<std::size_t>(code)];
    Push(FFirstValue);
    if (FNextFree < kTableSize) {
      FPrefix[static_cast<std::size_t>(FNextFree)] = static_cast<std::uint16_t>(FPreviousCode);
      FSuffix[static_cast<std::size_t>(FNextFree)] = static_cast<std::uint16_t>(FFirstValue);
      ++FNextFree;
      if (FNextFree >= FWidthLimit && FWidthLimit < kTableSize) {
        FWidthLimit *= 2;
        ++FCodeWidth;
      }
    }
    FPreviousCode = incoming;
    return FStack[static_cast<std::size_t>(--FStackTop)];
  }

  int ExpandCode() {
    const int code = ReadCode(FCodeWidth);
    if (code < 0) return code;
    if (code == FClear) return ClearPath();
    if (code == FEnd) {
      if (!FDataDone) SkipRest();
      return -2;
    }
    return ExpandTableCode(code);
  }

  // A run of codes for RunFast: all in the bit buffer, none of them widening the codes.
  struct TRun {
    const std::uint8_t* bits;
    int bitPos;
    int width;
    std::uint32_t mask;
    int nextFree;
    int clear;
    TEntry* entries;
    std::uint8_t* out;
    std::size_t count;
    std::size_t pos;
    std::size_t prevPos;
    std::size_t prevLen;
    int prevCode;
    int run;
    // Set when a code of the run needs the careful path: that code, already read.
    int code;
    bool single;
  };
  template <bool Grows, int Width>
  [[gnu::noinline]] static void DecodeRun(TRun& r);
  template <bool Grows>
  static void DecodeRunOfWidth(TRun& r);

  // Decodes by copying strings from the output. Returns false when the pixel stack takes
  // over; true when the frame is done (full, or no more pixels to be had).
  bool RunFast();
  // Decodes through the pixel stack. Returns true when a clear code makes copying possible
  // again.
  bool RunSlow();

  TStream& FStream;
  const TGIFWarningSink& FWarn;
  const int FMinCodeSize;
  const int FClear;
  const int FEnd;
  const bool FFastAllowed;

  int FCodeWidth = 0;
  int FNextFree = 0;
  int FWidthLimit = 0;
  int FFirstValue = 0;
  int FPreviousCode = 0;

  std::array<std::uint16_t, kTableSize> FPrefix;
  std::array<std::uint16_t, kTableSize> FSuffix;
  // Copy mode's table: where each entry's string was written and its length. A value's
  // entry is its first occurrence in the output, so every code below the next free slot is
  // copied the same way.
  std::array<TEntry, kTableSize + 1> FEntries;
  // The chain walk takes the strings of the entries from the clear code + 2 up to this slot
  // from the output.
  int FCopyLimit = 0;
  std::array<std::uint8_t, kStackSize> FStack;
  int FStackTop = 0;

  std::array<std::uint8_t, kBitBufferAlloc> FBits;
  int FBufferBytes = 2;
  int FBitPos = 0;
  int FBitLimit = 0;
  bool FDataDone = false;
  bool FFirstCall = true;

  std::uint8_t* const FOut;
  const std::size_t FCount;
  std::size_t FPos = 0;
  // The string expanded last (copy mode).
  std::size_t FPrevPos = 0;
  std::size_t FPrevLen = 0;
  // Values of the last string that did not fit the output.
  std::size_t FRemainder = 0;
  bool FStopped = false;
  bool FInFastMode = true;
  bool FJustCleared = false;
};

// Kept out of RunFast so that the loop's values stay in registers. The entry that the next
// code makes is written after each string; it also tells, at the end, which string was
// the last one. Every code takes the same path, values included: a value's entry is its
// first occurrence in the output, made here when the value first comes.
template <bool Grows, int Width>
void TLzwDecoder::DecodeRun(TRun& r) {
  constexpr std::uint32_t mask = CodeMask(Width);
  // Codes taken from one eight-byte load: it holds at least 57 bits past the position.
  constexpr int kPerLoad = std::min(4, 57 / Width);
  const std::uint8_t* const bits = r.bits;
  TEntry* const entries = r.entries;
  std::uint8_t* const out = r.out;
  // A string fits when it and the copy's slack end before the end of the output.
  const std::size_t limit = r.count >= kCopySlack ? r.count - kCopySlack : 0;
  std::size_t bitPos = static_cast<std::size_t>(r.bitPos);
  const std::size_t bitStop = bitPos + static_cast<std::size_t>(r.run) * Width;
  auto nextFree = static_cast<std::size_t>(r.nextFree);
  std::size_t pos = r.pos;
  const std::size_t first = pos;
  // One code; false when it ends the run.
  const auto step = [&](std::size_t code) [[gnu::always_inline]] {
    if (Grows && code > nextFree) [[unlikely]] {
      r.code = static_cast<int>(code);
      r.single = true;
      return false;
    }
    const TEntry e = entries[code];
    const std::size_t len = EntryLength(e);
    if (pos + len > limit) [[unlikely]] {
      // Too close to the end of the output, the clear or end code, or a value's first use.
      if (code >= static_cast<std::size_t>(r.clear) || pos >= limit) {
        r.code = static_cast<int>(code);
        r.single = true;
        return false;
      }
      out[pos] = static_cast<std::uint8_t>(code);
      Opaque(entries)[Opaque(code)] = MakeEntry(pos, 1);
      if constexpr (Grows) ++nextFree;
      entries[nextFree] = MakeEntry(pos, 2);
      ++pos;
      return true;
    }
    // The string lies wholly before the output position, except for a code equal to the
    // next free slot: that string is the previous one and its own first value, so all but
    // its last value are copied from before the output position.
    const std::size_t from = EntryPos(e);
    CopyChunk(out + pos, out + from);
    if (len > kChunk) [[unlikely]]
      CopyRest(Opaque(out) + pos, Opaque(out) + from, len);
    if (Grows && code == nextFree) [[unlikely]]
      Opaque(out)[pos + len - 1] = Opaque(out)[from];
    if constexpr (Grows) ++nextFree;
    entries[nextFree] = MakeEntry(pos, len + 1);
    pos += len;
    return true;
  };
  bool more = true;
  while (more && bitPos + kPerLoad * Width <= bitStop) {
    std::uint64_t window = Load64(bits + (bitPos >> 3)) >> (bitPos & 7);
#pragma GCC unroll 4
    for (int k = 0; k < kPerLoad; ++k) {
      bitPos += Width;
      more = step(window & mask);
      if (!more) break;
      window >>= Width;
    }
  }
  while (more && bitPos < bitStop) {
    const auto code = (Load32(bits + (bitPos >> 3)) >> (bitPos & 7)) & mask;
    bitPos += Width;
    more = step(code);
  }
  r.bitPos = static_cast<int>(bitPos);
  r.nextFree = static_cast<int>(nextFree);
  r.pos = pos;
  if (pos != first) {
    const TEntry last = entries[nextFree];
    r.prevPos = EntryPos(last);
    r.prevLen = EntryLength(last) - 1;
    // The last code of the run: the one before the code that ended it, if one did.
    const std::size_t lastAt = bitPos - (r.single ? 2 : 1) * Width;
    r.prevCode = static_cast<int>((Load32(bits + (lastAt >> 3)) >> (lastAt & 7)) & mask);
  }
}

// The code width as a constant: the mask and the bit position's step are immediates.
template <bool Grows>
void TLzwDecoder::DecodeRunOfWidth(TRun& r) {
  switch (r.width) {
    case 1:
      return DecodeRun<Grows, 1>(r);
    case 2:
      return DecodeRun<Grows, 2>(r);
    case 3:
      return DecodeRun<Grows, 3>(r);
    case 4:
      return DecodeRun<Grows, 4>(r);
    case 5:
      return DecodeRun<Grows, 5>(r);
    case 6:
      return DecodeRun<Grows, 6>(r);
    case 7:
      return DecodeRun<Grows, 7>(r);
    case 8:
      return DecodeRun<Grows, 8>(r);
    case 9:
      return DecodeRun<Grows, 9>(r);
    case 10:
      return DecodeRun<Grows, 10>(r);
    case 11:
      return DecodeRun<Grows, 11>(r);
    default:
      return DecodeRun<Grows, 12>(r);
  }
}

bool TLzwDecoder::RunFast() {
  std::uint8_t* const out = FOut;
  const std::size_t count = FCount;
  const int clear = FClear;
  TEntry* const entries = FEntries.data();
  const std::uint8_t* const bits = FBits.data();

  // The loop works on locals: every byte store to the output may alias the members.
  int bitPos, bitLimit, width, nextFree, widthLimit, prevCode;
  std::uint32_t mask;
  std::size_t prevPos, prevLen, pos;
  const auto load = [&] {
    bitPos = FBitPos;
    bitLimit = FBitLimit;
    width = FCodeWidth;
    mask = CodeMask(width);
    nextFree = FNextFree;
    widthLimit = FWidthLimit;
    prevCode = FPreviousCode;
    prevPos = FPrevPos;
    prevLen = FPrevLen;
    pos = FPos;
  };
  const auto save = [&] {
    FBitPos = bitPos;
    FBitLimit = bitLimit;
    FCodeWidth = width;
    FNextFree = nextFree;
    FWidthLimit = widthLimit;
    FPreviousCode = prevCode;
    FPrevPos = prevPos;
    FPrevLen = prevLen;
    FPos = pos;
  };
  load();

  while (pos < count) {
    // The entry the next code makes is known before the code: the previous string plus the
    // first value of the next one, which will stand right after it in the output. Written
    // now, it also serves a code equal to the next free slot. A full table writes it to the
    // spare slot past the end, which no code reaches.
    entries[nextFree] = MakeEntry(prevPos, prevLen + 1);

    // A run of codes that all lie in the bit buffer and leave the width as it is: no refill,
    // width or table-size check per code. A code that needs more (a clear or end code, one
    // above the next free slot, a string too close to the end of the output) ends the run
    // and is handled below as a single code.
    const bool tableFull = nextFree >= kTableSize;
    const int inBuffer = (bitLimit - 1 - bitPos) / width;
    TRun r{bits,     bitPos,
           width,    mask,
           nextFree, clear,
           entries,  out,
           count,    pos,
           prevPos,  prevLen,
           prevCode, tableFull ? inBuffer : std::min(inBuffer, widthLimit - nextFree),
           0,        false};
    if (r.run > 0) {
      if (tableFull) {
        DecodeRunOfWidth<false>(r);
      } else {
        DecodeRunOfWidth<true>(r);
      }
      bitPos = r.bitPos;
      nextFree = r.nextFree;
      pos = r.pos;
      prevPos = r.prevPos;
      prevLen = r.prevLen;
      prevCode = r.prevCode;
    }
    const int run = r.run;
    int code = r.code;
    const bool single = r.single;
    if (!single) {
      if (run > 0) {
        if (nextFree >= widthLimit && widthLimit < kTableSize) {
          widthLimit *= 2;
          ++width;
          mask = CodeMask(width);
        }
        continue;
      }
      // The next code needs a refill, or the width is about to change.
      if (bitPos + width < bitLimit) {
        code = static_cast<int>((Load32(bits + (bitPos >> 3)) >> (bitPos & 7)) & mask);
        bitPos += width;
      } else {
        save();
        code = ReadCode(width);
        load();
      }
    }

    if (static_cast<unsigned>(code) <= static_cast<unsigned>(nextFree) &&
        static_cast<unsigned>(code - clear) >= 2u) {
      std::size_t len = 1;
      if (code < clear) {
        out[pos] = static_cast<std::uint8_t>(code);
        entries[code] = MakeEntry(pos, 1);
      } else {
        const TEntry e = entries[code];
        len = EntryLength(e);
        CopyString(out, pos, out + EntryPos(e), len, count);
      }
      if (nextFree < kTableSize) {
        ++nextFree;
        if (nextFree >= widthLimit && widthLimit < kTableSize) {
          widthLimit *= 2;
          ++width;
          mask = CodeMask(width);
        }
      }
      prevCode = code;
      prevPos = pos;
      prevLen = len;
      pos += len;
      continue;
    }

    if (code < 0) break;
    if (code == clear) {
      save();
      const int value = ClearPath();
      load();
      if (value < 0) break;
      out[pos] = static_cast<std::uint8_t>(value);
      entries[value] = MakeEntry(pos, 1);
      prevPos = pos;
      prevLen = 1;
      ++pos;
      continue;
    }
    if (code == clear + 1) {
      save();
      if (!FDataDone) SkipRest();
      FStopped = true;
      if (FPrevLen > 0) FFirstValue = out[FPrevPos];
      return true;
    }
    // Above the next free slot: the new entry's prefix is a slot that is still empty.
    save();
    EnterSlowMode();
    const int value = ExpandTableCode(code);
    out[FPos++] = static_cast<std::uint8_t>(value);
    return false;
  }
  if (pos < count) {
    FStopped = true;
  } else if (pos > count) {
    FRemainder = pos - count;
    pos = count;
  }
  save();
  if (FPrevLen > 0) FFirstValue = out[FPrevPos];
  return true;
}

bool TLzwDecoder::RunSlow() {
  while (FPos < FCount) {
    int value;
    if (FStackTop > 0) {
      value = FStack[static_cast<std::size_t>(--FStackTop)];
    } else {
      FJustCleared = false;
      value = ExpandCode();
      if (value < 0) {
        FStopped = true;
        return false;
      }
      if (FJustCleared && FFastAllowed && value < FClear) {
        FOut[FPos] = static_cast<std::uint8_t>(value);
        FPrevPos = FPos;
        FPrevLen = 1;
        ++FPos;
        FInFastMode = true;
        return true;
      }
    }
    FOut[FPos++] = static_cast<std::uint8_t>(value);
  }
  return false;
}

// Where the data of a display row of an interlaced frame stands in stored order.
int StoredRowOf(int row, int height) {
  int before = 0;
  for (const TInterlacePass& pass : kInterlacePasses) {
    if (row >= pass.Start && (row - pass.Start) % pass.Step == 0)
      return before + (row - pass.Start) / pass.Step;
    if (height > pass.Start) before += (height - pass.Start + pass.Step - 1) / pass.Step;
  }
  return row;
}

// Moves the rows of an interlaced frame, decoded in stored order into pixels, to their display
// rows in place: each row is copied once, following the cycles of the row order, with one row
// set aside per cycle.
void MoveToDisplayRows(std::uint8_t* pixels, int width, int height) {
  const auto rowBytes = static_cast<std::size_t>(width);
  const auto row = [&](int index) { return pixels + static_cast<std::size_t>(index) * rowBytes; };
  std::vector<bool> placed(static_cast<std::size_t>(height), false);
  std::unique_ptr<std::uint8_t[]> aside;
  for (int start = 0; start < height; ++start) {
    if (placed[static_cast<std::size_t>(start)]) continue;
    placed[static_cast<std::size_t>(start)] = true;
    int from = StoredRowOf(start, height);
    if (from == start) continue;
    if (!aside) aside = std::make_unique_for_overwrite<std::uint8_t[]>(rowBytes);
    std::memcpy(aside.get(), row(start), rowBytes);
    int to = start;
    while (from != start) {
      std::memcpy(row(to), row(from), rowBytes);
      placed[static_cast<std::size_t>(from)] = true;
      to = from;
      from = StoredRowOf(to, height);
    }
    std::memcpy(row(to), aside.get(), rowBytes);
  }
}

}  // namespace

std::vector<int> InterlacedRowOrder(int height) {
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(std::max(height, 0)));
  for (const int row : TInterlacedRows(height)) rows.push_back(row);
  return rows;
}

void DecodeLzwPixels(TStream& stream, std::uint8_t* pixels, int width, int height, bool interlaced,
                     const TGIFWarningSink& warn) {
  const bool any = width > 0 && height > 0;
  const std::uint8_t fill =
      any ? pixels[static_cast<std::size_t>(width) * static_cast<std::size_t>(height) - 1] : 0;
  DecodeLzwPixels(stream, pixels, width, height, interlaced, fill, warn);
}

void DecodeLzwPixels(TStream& stream, std::uint8_t* pixels, int width, int height, bool interlaced,
                     std::uint8_t fill, const TGIFWarningSink& warn) {
  const std::size_t count = width > 0 && height > 0
                                ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height)
                                : 0;
  std::uint8_t minCodeSize = 0;
  if (stream.Read(&minCodeSize, 1) != 1) {
    if (count > 0) std::memset(pixels, fill, count);
    return;
  }
  if (minCodeSize > kMaxMinCodeSize) {
    if (count > 0) std::memset(pixels, fill, count);
    if (warn) warn(gif_msg::InvalidGIFData);
    SkipSubBlocks(stream, kDataSkip);
    return;
  }

  // Interlaced rows are decoded in stored order and then moved to their display rows.
  auto decoder = std::make_unique<TLzwDecoder>(stream, warn, minCodeSize, pixels, count);
  // What the data does not reach, including what the decoder's wide copies wrote past the
  // last value, gets the fill.
  const auto finishPixels = [&] {
    const std::size_t decoded = std::min(decoder->Decoded(), count);
    if (decoded < count) std::memset(pixels + decoded, fill, count - decoded);
    if (interlaced && count > 0) MoveToDisplayRows(pixels, width, height);
  };

  // The trailing read may walk strings in the output: it comes before the rows are moved.
  try {
    decoder->Run();
  } catch (...) {
    try {
      decoder->TrailingRead();
    } catch (...) {
      // The first error is the one to report.
    }
    finishPixels();
    throw;
  }
  try {
    decoder->TrailingRead();
  } catch (...) {
    finishPixels();
    throw;
  }
  finishPixels();
}

}  // namespace tolvo
