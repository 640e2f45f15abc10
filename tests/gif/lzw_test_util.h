// Helpers of the LZW tests: a code packer for hand-made image data, a small walker that
// finds the frames of a GIF file, and a reference decoder written step by step from the
// decoding algorithm (bit buffer, code expander, pixel stack), kept as an oracle for the
// fast decoder.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "gif/gif_errors.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace tolvo {

namespace lzw_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::uint64_t Fnv1a64(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Cuts payload into sub-blocks of blockSize bytes (the last one shorter) and appends the
// terminating empty sub-block.
inline Bytes SubBlocks(const Bytes& payload, int blockSize = 255) {
  Bytes out;
  for (std::size_t i = 0; i < payload.size(); i += static_cast<std::size_t>(blockSize)) {
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(blockSize), payload.size() - i);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(i),
               payload.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  out.push_back(0);
  return out;
}

// Packs codes lowest bit first with the widths a decoder expects: the width starts at
// minCodeSize + 1 after each clear code and grows when the table reaches 2^width entries;
// every code but the first after a clear adds an entry. Returns the code size byte and the
// sub-blocks.
inline Bytes PackCodes(int minCodeSize, const std::vector<int>& codes, int blockSize = 255) {
  const int clear = 1 << minCodeSize;
  int width = minCodeSize + 1;
  int nextFree = clear + 2;
  int limit = 2 * clear;
  bool afterClear = true;
  Bytes payload;
  std::uint64_t acc = 0;
  int held = 0;
  for (const int code : codes) {
    acc |= static_cast<std::uint64_t>(code & ((1 << width) - 1)) << held;
    held += width;
    while (held >= 8) {
      payload.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      held -= 8;
    }
    if (code == clear) {
      width = minCodeSize + 1;
      nextFree = clear + 2;
      limit = 2 * clear;
      afterClear = true;
      continue;
    }
    if (afterClear) {
      afterClear = false;
      continue;
    }
    if (nextFree < 4096) {
      ++nextFree;
      if (nextFree >= limit && limit < 4096) {
        limit *= 2;
        ++width;
      }
    }
  }
  if (held > 0) payload.push_back(static_cast<std::uint8_t>(acc));
  Bytes out{static_cast<std::uint8_t>(minCodeSize)};
  const Bytes blocks = SubBlocks(payload, blockSize);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// What an encoder wrote, read back as codes: the code size byte, the codes with the widths
// a decoder reads them at (including the end code and any codes after it up to the padding)
// and whether the data ended with the terminating sub-block.
struct UnpackedCodes {
  int minCodeSize = 0;
  std::vector<int> codes;
  std::vector<int> widths;
  std::vector<int> blockSizes;
  bool terminated = false;
};

inline UnpackedCodes UnpackCodes(const Bytes& data) {
  UnpackedCodes result;
  if (data.empty()) return result;
  result.minCodeSize = data[0];
  Bytes payload;
  std::size_t p = 1;
  while (p < data.size()) {
    const std::size_t n = data[p++];
    if (n == 0) {
      result.terminated = true;
      break;
    }
    result.blockSizes.push_back(static_cast<int>(n));
    payload.insert(payload.end(), data.begin() + static_cast<std::ptrdiff_t>(p),
                   data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), p + n)));
    p += n;
  }
  const int clear = 1 << result.minCodeSize;
  int width = result.minCodeSize + 1;
  int nextFree = clear + 2;
  int limit = 2 * clear;
  bool afterClear = true;
  std::size_t bit = 0;
  while (bit + static_cast<std::size_t>(width) <= payload.size() * 8) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++bit) code |= ((payload[bit / 8] >> (bit % 8)) & 1) << i;
    result.codes.push_back(code);
    result.widths.push_back(width);
    if (code == clear + 1) break;
    if (code == clear) {
      width = result.minCodeSize + 1;
      nextFree = clear + 2;
      limit = 2 * clear;
      afterClear = true;
      continue;
    }
    if (afterClear) {
      afterClear = false;
      continue;
    }
    if (nextFree < 4096) {
      ++nextFree;
      if (nextFree >= limit && limit < 4096) {
        limit *= 2;
        ++width;
      }
    }
  }
  return result;
}

// One image of a GIF file: its descriptor's size and interlace flag, and where its image
// data (code size byte, sub-blocks, terminator) lies in the file.
struct CorpusFrame {
  int width = 0;
  int height = 0;
  bool interlaced = false;
  std::size_t dataOffset = 0;
  std::size_t dataSize = 0;
};

// Walks the blocks of a well-formed file.
inline std::vector<CorpusFrame> FindFrames(const Bytes& file) {
  std::vector<CorpusFrame> frames;
  std::size_t p = 13;
  if (file.size() < 13) return frames;
  if (file[10] & 0x80) p += 3u * (2u << (file[10] & 7));
  const auto skipSubBlocks = [&] {
    while (p < file.size() && file[p] != 0) p += file[p] + 1u;
    ++p;
  };
  while (p < file.size()) {
    const std::uint8_t introducer = file[p];
    if (introducer == 0x21) {
      p += 2;
      skipSubBlocks();
    } else if (introducer == 0x2C) {
      if (p + 10 > file.size()) break;
      CorpusFrame frame;
      frame.width = file[p + 5] | (file[p + 6] << 8);
      frame.height = file[p + 7] | (file[p + 8] << 8);
      const std::uint8_t flags = file[p + 9];
      frame.interlaced = (flags & 0x40) != 0;
      p += 10;
      if (flags & 0x80) p += 3u * (2u << (flags & 7));
      frame.dataOffset = p;
      ++p;
      skipSubBlocks();
      frame.dataSize = std::min(p, file.size()) - frame.dataOffset;
      frames.push_back(frame);
    } else if (introducer == 0x3B) {
      break;
    } else {
      ++p;
    }
  }
  return frames;
}

// What a decode produced: the pixel buffer, the stream position after the call, the
// warnings in order, and the message of the exception that ended it (empty if none).
struct DecodeOutcome {
  Bytes pixels;
  std::int64_t position = 0;
  std::vector<std::string> warnings;
  std::string error;

  bool operator==(const DecodeOutcome&) const = default;
};

// The decoding algorithm transcribed step by step, with the decisions this codec makes
// where the algorithm leaves them open or where it loses data: an end code ends the frame
// wherever it comes, also right after a clear code; a code past the table warns (the first
// code after a clear past the end code ends the frame); after the last pixel the data is
// skipped to its terminating sub-block; a prefix chain longer than the pixel stack raises
// "Circular decoder table entry"; a minimum code size of 12 or more warns "Invalid GIF data"
// and skips the data; a full one-byte sub-block that leaves a code short is followed by the
// next sub-block before the code is taken.
class ReferenceDecoder {
 public:
  ReferenceDecoder(TStream& stream, std::vector<std::string>& warnings)
      : FStream(stream), FWarnings(warnings) {}

  void Decode(std::uint8_t* pixels, int width, int height, bool interlaced) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::uint8_t size = 0;
    if (FStream.Read(&size, 1) != 1) return;
    if (size >= 12) {
      FWarnings.emplace_back(gif_msg::InvalidGIFData);
      std::uint8_t length = 0;
      while (FStream.Read(&length, 1) == 1 && length != 0)
        FStream.Seek(length, TSeekOrigin::soCurrent);
      return;
    }
    MinCodeSize = size;
    Clear = 1 << size;
    End = Clear + 1;
    CodeWidth = size + 1;
    NextFreeCode = Clear + 2;
    WidthLimit = 2 * Clear;
    try {
      if (!interlaced) {
        for (std::size_t i = 0; i < count; ++i) {
          const int v = NextPixelValue();
          if (v < 0) break;
          pixels[i] = static_cast<std::uint8_t>(v);
        }
      } else {
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        bool stop = false;
        for (int pass = 0; pass < 4 && !stop; ++pass) {
          for (int row = kStart[pass]; row < height && !stop; row += kStep[pass]) {
            for (int x = 0; x < width; ++x) {
              const int v = NextPixelValue();
              if (v < 0) {
                stop = true;
                break;
              }
              pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v);
            }
          }
        }
      }
    } catch (...) {
      TrailingRead();
      throw;
    }
    TrailingRead();
  }

 private:
  void Warn(std::string_view text) { FWarnings.emplace_back(text); }

  // One more code is read after the last pixel (none while values of a string wait); then
  // the data is skipped to its terminating sub-block, whatever that code was.
  void TrailingRead() {
    if (StackTop == 0) ReadCode(CodeWidth);
    SkipRest();
  }

  void SkipRest() {
    if (DataDone) return;
    std::uint8_t length = 0;
    while (FStream.Read(&length, 1) == 1 && length != 0)
      FStream.Seek(length, TSeekOrigin::soCurrent);
    DataDone = true;
  }

  int NextPixelValue() {
    if (StackTop > 0) return PixelStack[static_cast<std::size_t>(--StackTop)];
    return ExpandCode();
  }

  int ReadCode(int w) {
    if (FirstCall) {
      FirstCall = false;
      return Clear;
    }
    if (BitPos + w >= BitLimit) {
      for (;;) {
        if (DataDone) {
          if (BitPos >= BitLimit) Warn(gif_msg::DecoderBitBufferUnderrun);
          return -1;
        }
        BitBuffer[0] = BitBuffer[static_cast<std::size_t>(BufferBytes - 2)];
        BitBuffer[1] = BitBuffer[static_cast<std::size_t>(BufferBytes - 1)];
        std::uint8_t length = 0;
        if (FStream.Read(&length, 1) != 1) return -1;
        int l = length;
        bool cut = false;
        if (l == 0) {
          DataDone = true;
        } else {
          const std::int64_t remaining = FStream.Size() - FStream.Position();
          if (remaining < l) {
            Warn(gif_msg::PrematureEndOfData);
            l = static_cast<int>(std::max<std::int64_t>(remaining, 0));
            cut = true;
          }
          if (l != 0 && FStream.Read(BitBuffer.data() + 2, l) != l)
            throw GIFException("Premature end of data");
        }
        BufferBytes = l + 2;
        BitPos = BitPos - BitLimit + 16;
        BitLimit = BufferBytes * 8;
        if (DataDone || cut || BitPos + w <= BitLimit) break;
      }
    }
    const int s = BitPos / 8;
    const int e = (BitPos + w) / 8;
    std::uint32_t v = BitBuffer[static_cast<std::size_t>(s)];
    if (e >= s + 1)
      v |= static_cast<std::uint32_t>(BitBuffer[static_cast<std::size_t>(s + 1)]) << 8;
    if (e >= s + 2)
      v |= static_cast<std::uint32_t>(BitBuffer[static_cast<std::size_t>(s + 2)]) << 16;
    v = (v >> (BitPos % 8)) & ((1u << w) - 1);
    BitPos += w;
    return static_cast<int>(v);
  }

  void Push(int value) {
    if (StackTop == 8192) throw GIFException(std::string(gif_msg::CircularDecoderEntry));
    PixelStack[static_cast<std::size_t>(StackTop++)] = value;
  }

  int ExpandCode() {
    int code = ReadCode(CodeWidth);
    if (code < 0) return code;
    if (code == Clear) {
      for (int i = 0; i < 4096; ++i) {
        PrefixTable[static_cast<std::size_t>(i)] = 0;
        SuffixTable[static_cast<std::size_t>(i)] = i < Clear ? i : 0;
      }
      CodeWidth = MinCodeSize + 1;
      WidthLimit = 2 * Clear;
      NextFreeCode = Clear + 2;
      StackTop = 0;
      do code = ReadCode(CodeWidth);
      while (code == Clear);
      // The table holds no string yet: a code past the end code ends the frame, warned.
      if (code > End) {
        Warn(gif_msg::DecoderCodeBeyondTable);
        code = End;
      }
      if (code != End) {
        FirstValue = PreviousCode = code;
        return code;
      }
    }
    if (code == End) {
      SkipRest();
      return -2;
    }
    const int incoming = code;
    if (code >= NextFreeCode) {
      if (code > NextFreeCode) Warn(gif_msg::DecoderCodeBeyondTable);
      Push(FirstValue);
      code = PreviousCode;
    }
    while (code >= Clear) {
      Push(SuffixTable[static_cast<std::size_t>(code)]);
      if (PrefixTable[static_cast<std::size_t>(code)] == code)
        throw GIFException(std::string(gif_msg::CircularDecoderEntry));
      code = PrefixTable[static_cast<std::size_t>(code)];
    }
    FirstValue = SuffixTable[static_cast<std::size_t>(code)];
    Push(FirstValue);
    if (NextFreeCode <= 4095) {
      PrefixTable[static_cast<std::size_t>(NextFreeCode)] = PreviousCode;
      SuffixTable[static_cast<std::size_t>(NextFreeCode)] = FirstValue;
      ++NextFreeCode;
      if (NextFreeCode >= WidthLimit && WidthLimit <= 4095) {
        WidthLimit *= 2;
        ++CodeWidth;
      }
    }
    PreviousCode = incoming;
    return PixelStack[static_cast<std::size_t>(--StackTop)];
  }

  TStream& FStream;
  std::vector<std::string>& FWarnings;
  int MinCodeSize = 0, Clear = 0, End = 0, CodeWidth = 0, NextFreeCode = 0, WidthLimit = 0;
  int FirstValue = 0, PreviousCode = 0;
  std::array<int, 4096> PrefixTable{};
  std::array<int, 4096> SuffixTable{};
  std::array<int, 8192> PixelStack{};
  int StackTop = 0;
  std::array<std::uint8_t, 260> BitBuffer{};
  int BufferBytes = 2, BitPos = 0, BitLimit = 0;
  bool DataDone = false, FirstCall = true;
};

// Decodes data (starting at offset) with decode(stream, pixels, warnings) into a buffer
// filled with fill, through a stream of type S.
template <typename S, typename F>
DecodeOutcome RunDecode(const Bytes& data, std::size_t offset, int width, int height,
                        std::uint8_t fill, F&& decode) {
  DecodeOutcome outcome;
  outcome.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
  S stream(data);
  stream.SetPosition(static_cast<std::int64_t>(offset));
  try {
    decode(stream, outcome.pixels.data(), outcome.warnings);
  } catch (const Exception& error) {
    outcome.error = error.what();
  }
  outcome.position = stream.Position();
  return outcome;
}

}  // namespace lzw_test

}  // namespace tolvo
