#include "gif/lzw_policy_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "gif/lzw_decoder.h"

namespace tolvo {

namespace {

constexpr int kMaxCodes = 4096;
constexpr int kMaxWidth = 12;

// Codes packed lowest bit first, as GIF data has them.
class TCodeSink {
 public:
  void Put(int code, int width) {
    FAccumulator |= static_cast<std::uint32_t>(code) << FHeld;
    FHeld += width;
    FBits += static_cast<std::uint64_t>(width);
    while (FHeld >= 8) {
      FBytes.push_back(static_cast<std::uint8_t>(FAccumulator));
      FAccumulator >>= 8;
      FHeld -= 8;
    }
  }
  void Flush() {
    if (FHeld > 0) FBytes.push_back(static_cast<std::uint8_t>(FAccumulator));
    FAccumulator = 0;
    FHeld = 0;
  }
  std::uint64_t Bits() const { return FBits; }
  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<std::uint8_t> FBytes;
  std::uint32_t FAccumulator = 0;
  int FHeld = 0;
  std::uint64_t FBits = 0;
};

// The string table: (prefix code, next pixel) -> code, open addressing over at least four
// slots per string a frame can make (one per code written, at most 4096 between clears): 2^14
// slots for a large frame, fewer for a small one, whose table is then quick to set up and
// clear.
class TStringTable {
 public:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  explicit TStringTable(std::int64_t pixels) {
    const std::int64_t strings = std::clamp<std::int64_t>(pixels + 2, 1, 4096);
    while ((std::int64_t{1} << FBits) < 4 * strings) ++FBits;
    FMask = (std::uint32_t{1} << FBits) - 1;
    FKeys.assign(std::size_t{FMask} + 1, kEmpty);
    FCodes.assign(std::size_t{FMask} + 1, 0);
  }
  void Clear() { std::fill(FKeys.begin(), FKeys.end(), kEmpty); }
  int Find(std::uint32_t key) const {
    for (std::uint32_t slot = Hash(key);; slot = (slot + 1) & FMask) {
      if (FKeys[slot] == key) return FCodes[slot];
      if (FKeys[slot] == kEmpty) return -1;
    }
  }
  void Add(std::uint32_t key, int code) {
    std::uint32_t slot = Hash(key);
    while (FKeys[slot] != kEmpty) slot = (slot + 1) & FMask;
    FKeys[slot] = key;
    FCodes[slot] = static_cast<std::uint16_t>(code);
  }

 private:
  std::uint32_t Hash(std::uint32_t key) const { return (key * 2654435761u) >> (32 - FBits); }
  int FBits = 8;
  std::uint32_t FMask = 0;
  std::vector<std::uint32_t> FKeys;
  std::vector<std::uint16_t> FCodes;
};
}  // namespace

std::vector<std::uint8_t> EncodeLzwWithPolicy(const std::uint8_t* pixels,
                                              const std::int16_t* alternatives, int width,
                                              int height, bool interlaced, int bits,
                                              TClearPolicy policy) {
  const int minimum = std::max(2, bits);
  const int clearCode = 1 << minimum;
  const int endCode = clearCode + 1;
  TCodeSink sink;
  TStringTable table(std::int64_t{width} * height);
  int next = endCode + 1;
  int codeWidth = minimum + 1;
  // Bits and pixels since the last clear, and the bits per pixel the table gave while it
  // was filling.
  std::uint64_t clearBits = 0;
  std::uint64_t clearPixels = 0;
  double fillRate = 0;
  auto reset = [&] {
    sink.Put(clearCode, codeWidth);
    clearBits = sink.Bits();
    clearPixels = 0;
    table.Clear();
    next = endCode + 1;
    codeWidth = minimum + 1;
  };
  reset();

  // While the table is full: the window under way.
  constexpr std::uint64_t kWindow = 2048;
  std::uint64_t windowStartBits = 0;
  std::uint64_t windowPixels = 0;

  std::vector<int> rows;
  if (interlaced) {
    rows = InterlacedRowOrder(height);
  } else {
    rows.resize(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = y;
  }
  int prefix = -1;
  for (const int y : rows) {
    const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    const std::uint8_t* row = pixels + rowStart;
    const std::int16_t* rowAlternatives = alternatives != nullptr ? alternatives + rowStart : nullptr;
    for (int x = 0; x < width; ++x) {
      int pixel = row[x];
      if (prefix < 0) {
        prefix = pixel;
        continue;
      }
      std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | static_cast<std::uint32_t>(pixel);
      int found = table.Find(key);
      if (found < 0 && rowAlternatives != nullptr && rowAlternatives[x] >= 0) {
        const std::uint32_t otherKey =
            (static_cast<std::uint32_t>(prefix) << 8) | static_cast<std::uint32_t>(rowAlternatives[x]);
        const int other = table.Find(otherKey);
        if (other >= 0) {
          pixel = rowAlternatives[x];
          key = otherKey;
          found = other;
        }
      }
      ++clearPixels;
      if (next == kMaxCodes) ++windowPixels;
      if (found >= 0) {
        prefix = found;
        continue;
      }
      sink.Put(prefix, codeWidth);
      prefix = pixel;
      if (next < kMaxCodes) {
        table.Add(key, next++);
        if (next > (1 << codeWidth) && codeWidth < kMaxWidth) ++codeWidth;
        if (next == kMaxCodes) {
          if (policy == TClearPolicy::cpWhenFull) {
            reset();
          } else {
            fillRate = static_cast<double>(sink.Bits() - clearBits) /
                       static_cast<double>(std::max<std::uint64_t>(clearPixels, 1));
            windowStartBits = sink.Bits();
            windowPixels = 0;
          }
        }
      } else if (policy == TClearPolicy::cpWhenWorse && windowPixels >= kWindow) {
        const double rate =
            static_cast<double>(sink.Bits() - windowStartBits) / static_cast<double>(windowPixels);
        if (rate > fillRate) reset();
        windowStartBits = sink.Bits();
        windowPixels = 0;
      }
    }
  }
  if (prefix >= 0) sink.Put(prefix, codeWidth);
  sink.Put(endCode, codeWidth);
  sink.Flush();

  const std::vector<std::uint8_t>& data = sink.Bytes();
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + data.size() / 255 + 3);
  out.push_back(static_cast<std::uint8_t>(minimum));
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t length = std::min<std::size_t>(255, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  out.push_back(0);
  return out;
}

namespace {

// The image data blocks for the packed codes: minimum code size, sub-blocks, terminator.
std::vector<std::uint8_t> PackIntoBlocks(const std::vector<std::uint8_t>& data, int minimum) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + data.size() / 255 + 3);
  out.push_back(static_cast<std::uint8_t>(minimum));
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t length = std::min<std::size_t>(255, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  out.push_back(0);
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeLzwLookahead(const std::uint8_t* pixels,
                                             const std::int16_t* alternatives, int width,
                                             int height, bool interlaced, int bits,
                                             TClearPolicy policy) {
  const int minimum = std::max(2, bits);
  const int clearCode = 1 << minimum;
  const int endCode = clearCode + 1;
  TCodeSink sink;
  TStringTable table(std::int64_t{width} * height);
  int next = endCode + 1;
  int codeWidth = minimum + 1;
  auto reset = [&] {
    sink.Put(clearCode, codeWidth);
    table.Clear();
    next = endCode + 1;
    codeWidth = minimum + 1;
  };
  reset();

  std::vector<int> rows;
  if (interlaced) {
    rows = InterlacedRowOrder(height);
  } else {
    rows.resize(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = y;
  }
  // The pixels and their alternatives (-1 for none) in coding order.
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> values(total);
  std::vector<std::int16_t> others(total, -1);
  std::size_t filled = 0;
  for (const int y : rows) {
    const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    std::memcpy(values.data() + filled, pixels + rowStart, static_cast<std::size_t>(width));
    if (alternatives != nullptr)
      std::memcpy(others.data() + filled, alternatives + rowStart,
                  static_cast<std::size_t>(width) * sizeof(std::int16_t));
    filled += static_cast<std::size_t>(width);
  }
  // The string of code extended by the pixel at at: its own value where the table has that,
  // else its alternative; -1 for neither. value receives the one taken.
  auto child = [&](int code, std::size_t at, int& value) {
    value = values[at];
    int found = table.Find((static_cast<std::uint32_t>(code) << 8) | static_cast<std::uint32_t>(value));
    if (found < 0 && others[at] >= 0) {
      value = others[at];
      found = table.Find((static_cast<std::uint32_t>(code) << 8) | static_cast<std::uint32_t>(value));
    }
    return found;
  };
  // The length of the longest string in the table starting at at with the given value (as
  // far as the look-ahead cares to know).
  constexpr std::size_t kLookaheadReach = 16;
  auto reachFrom = [&](std::size_t at, int value) {
    std::size_t length = 1;
    int code = value;
    int taken = 0;
    while (at + length < total && length < kLookaheadReach) {
      const int longer = child(code, at + length, taken);
      if (longer < 0) break;
      code = longer;
      ++length;
    }
    return length;
  };
  // The value a string starting at at best starts with, and how far it then reaches.
  auto bestStart = [&](std::size_t at, std::size_t& length) {
    length = reachFrom(at, values[at]);
    if (others[at] < 0) return static_cast<int>(values[at]);
    const std::size_t other = reachFrom(at, others[at]);
    if (other <= length) return static_cast<int>(values[at]);
    length = other;
    return static_cast<int>(others[at]);
  };
  constexpr std::size_t kLookaheadPrefixes = 4;
  constexpr std::size_t kLookaheadLongest = 32;
  std::vector<int> chain;
  std::size_t at = 0;
  std::size_t unused = 0;
  int start = total > 0 ? bestStart(0, unused) : 0;
  while (at < total) {
    chain.assign(1, start);
    int taken = 0;
    while (at + chain.size() < total) {
      const int longer = child(chain.back(), at + chain.size(), taken);
      if (longer < 0) break;
      chain.push_back(longer);
    }
    std::size_t length = chain.size();
    // Long strings (runs) keep their longest match: look-ahead gains little there and would
    // cost their length squared.
    if (at + length < total && length > 1 && length <= kLookaheadLongest) {
      std::size_t reach = 0;
      bestStart(at + length, reach);
      std::size_t furthest = length + reach;
      const std::size_t shortest = length > kLookaheadPrefixes ? length - kLookaheadPrefixes : 1;
      for (std::size_t shorter = length - 1; shorter >= shortest; --shorter) {
        bestStart(at + shorter, reach);
        if (shorter + reach > furthest) {
          furthest = shorter + reach;
          length = shorter;
        }
      }
    }
    sink.Put(chain[length - 1], codeWidth);
    if (at + length < total) {
      start = bestStart(at + length, unused);
      if (next < kMaxCodes) {
        const std::uint32_t key = (static_cast<std::uint32_t>(chain[length - 1]) << 8) |
                                  static_cast<std::uint32_t>(start);
        // The decoder adds the string either way; the table keeps the first code of it.
        if (table.Find(key) < 0) table.Add(key, next);
        ++next;
        if (next > (1 << codeWidth) && codeWidth < kMaxWidth) ++codeWidth;
        if (next == kMaxCodes && policy == TClearPolicy::cpWhenFull) {
          reset();
          // After a clear every string starts afresh: the start stays a single pixel.
        }
      }
    }
    at += length;
  }
  sink.Put(endCode, codeWidth);
  sink.Flush();
  return PackIntoBlocks(sink.Bytes(), minimum);
}

}  // namespace tolvo
