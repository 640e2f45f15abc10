// Byte and data sub-block input and output of the GIF blocks. A data sub-block is a length
// byte of 1 to 255 and that many bytes; a 0 length byte ends a run of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif/gif_errors.h"
#include "platform/stream.h"

namespace tolvo {

void WriteByteTo(TStream& stream, std::uint8_t value);
// Reads one byte without checking that it arrived: at the end of the stream it gives 0.
std::uint8_t ReadByteFrom(TStream& stream);
// Reads exactly count bytes or raises GIFException "Premature end of data".
void ReadExactly(TStream& stream, void* buffer, std::int64_t count);

// Calls readBlock(length) for each sub-block, with the stream just after its length byte;
// readBlock must move past the length bytes. Ends after the 0 length byte, or quietly where
// the stream ends.
template <class ReadBlock>
void ForEachSubBlock(TStream& stream, ReadBlock&& readBlock) {
  std::uint8_t length = 0;
  while (stream.Read(&length, 1) == 1 && length != 0) readBlock(length);
}

// What skipping does with a length that promises more bytes than the stream has left.
enum class TSkipOverrun : std::uint8_t {
  // Seeks by the length anyway: the position may end past the end of the stream, as a
  // reader that trusts the length bytes would leave it (the LZW data's end).
  ovSeekPast,
  // Stops at the end of the stream.
  ovStopAtEnd
};

// Moves forward by count bytes.
void SkipBytes(TStream& stream, std::int64_t count, TSkipOverrun overrun);
// Skips sub-blocks up to and including the 0 length byte, or to the end of the stream.
void SkipSubBlocks(TStream& stream, TSkipOverrun overrun);

// Writes the strings as data sub-blocks of up to 255 bytes, one after the other, then the
// terminating 0 byte. An empty string writes nothing.
void WriteStringsAsSubBlocks(TStream& stream, const std::vector<std::string>& strings);
// Clears the list and reads one string per sub-block up to the terminating 0 byte or the
// end of the stream. A sub-block cut short raises "Premature end of data".
void ReadStringsFromSubBlocks(TStream& stream, std::vector<std::string>& strings);

}  // namespace tolvo
