/*
 * Moves bytes, exact-length buffers and string lists through a stream, the lists as
 * length-prefixed sub-blocks closed by a zero byte, and turns a zero result into an exception.
 */
#include "color/codec_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/exceptions.h"

std::intptr_t CheckGdiResult(std::intptr_t result) {
  if (result != 0) return result;
  const int error = errno;
  if (error != 0) throw EOutOfResources(std::strerror(error));
  throw EOutOfResources("Out of system resources");
}

void WriteByteTo(TStream& stream, std::uint8_t value) { stream.WriteBuffer(&value, 1); }

std::uint8_t ReadByteFrom(TStream& stream) {
  std::uint8_t value = 0;
  stream.Read(&value, 1);
  return value;
}

void ReadExactly(TStream& stream, void* buffer, std::int64_t count) {
  if (count > 0 && stream.Read(buffer, count) != count) RaiseGifError(gif_msg::PrematureEndOfData);
}

void WriteStringsAsSubBlocks(TStream& stream, const std::vector<std::string>& strings) {
  for (const std::string& text : strings) {
    std::size_t offset = 0;
    // 600 bytes go out as blocks of 255, 255 and 90. An empty string writes nothing, since a zero
    // length would end the list.
    while (offset < text.size()) {
      const std::size_t n = std::min<std::size_t>(255, text.size() - offset);
      WriteByteTo(stream, static_cast<std::uint8_t>(n));
      stream.WriteBuffer(text.data() + offset, static_cast<std::int64_t>(n));
      offset += n;
    }
  }
  WriteByteTo(stream, 0);
}

// Each block becomes its own string, so text split on writing comes back in pieces. Input ending
// before a length byte keeps the strings read so far; ending inside a block raises.
void ReadStringsFromSubBlocks(TStream& stream, std::vector<std::string>& strings) {
  strings.clear();
  std::uint8_t length = 0;
  if (stream.Read(&length, 1) != 1) return;
  while (length != 0) {
    std::string text(length, '\0');
    ReadExactly(stream, text.data(), length);
    strings.push_back(std::move(text));
    if (stream.Read(&length, 1) != 1) return;
  }
}
