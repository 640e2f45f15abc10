// Small helpers the whole codec shares: row sizes, bit counts, byte and sub-block I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif/gif_errors.h"
#include "platform/stream.h"

// Bytes of a row of count pixels at bitsPerPixel, padded to alignment bits (a power of two).
constexpr std::int64_t AlignedRowBytes(std::int64_t count, int bitsPerPixel, int alignment) {
  return ((count * bitsPerPixel + alignment - 1) & ~static_cast<std::int64_t>(alignment - 1)) / 8;
}

// 0 for 0; otherwise the smallest n >= 1 with 2^n >= count.
constexpr int BitsForColors(int count) {
  if (count <= 0) return 0;
  int bits = 1;
  // 64-bit powers: counts above 2^30 need 2^31, which an int cannot hold.
  while ((std::int64_t{1} << bits) < count) ++bits;
  return bits;
}

// A non-zero result of a graphics call passes; zero raises EOutOfResources with the
// system's text for errno, else "Out of system resources".
std::intptr_t CheckGdiResult(std::intptr_t result);

void WriteByteTo(TStream& stream, std::uint8_t value);
// Reads one byte without checking that it arrived: at the end of the stream it gives 0.
std::uint8_t ReadByteFrom(TStream& stream);
// Reads exactly count bytes or raises GIFException "Premature end of data".
void ReadExactly(TStream& stream, void* buffer, std::int64_t count);

// Writes the strings as data sub-blocks of up to 255 bytes, one after the other, then the
// terminating 0 byte. An empty string writes nothing.
void WriteStringsAsSubBlocks(TStream& stream, const std::vector<std::string>& strings);
// Clears the list and reads one string per sub-block up to the terminating 0 byte or the
// end of the stream.
void ReadStringsFromSubBlocks(TStream& stream, std::vector<std::string>& strings);
