/*
 * Reads and writes single bytes, exact runs and data sub-blocks on a stream. The sub-block readers
 * go through ForEachSubBlock and differ in what they do with the payload.
 */
#include "gif/gif_stream_io.h"

#include <algorithm>

namespace tolvo {

void WriteByteTo(TStream& stream, std::uint8_t value) { stream.WriteBuffer(&value, 1); }

std::uint8_t ReadByteFrom(TStream& stream) {
  std::uint8_t value = 0;
  stream.Read(&value, 1);
  return value;
}

void ReadExactly(TStream& stream, void* buffer, std::int64_t count) {
  // A count of 0 or less succeeds without touching the stream.
  if (count > 0 && stream.Read(buffer, count) != count) RaiseGifError(gif_msg::PrematureEndOfData);
}

void SkipBytes(TStream& stream, std::int64_t count, TSkipOverrun overrun) {
  if (overrun == TSkipOverrun::ovSeekPast) {
    stream.Seek(count, TSeekOrigin::soCurrent);
    return;
  }
  const std::int64_t position = stream.Position();
  // With 10 bytes left, a count of 255 moves 10. The floor of 0 keeps a position already past the
  // end from moving back.
  const std::int64_t left = std::max<std::int64_t>(0, stream.Size() - position);
  stream.SetPosition(position + std::min(count, left));
}

void SkipSubBlocks(TStream& stream, TSkipOverrun overrun) {
  ForEachSubBlock(stream, [&](std::uint8_t length) { SkipBytes(stream, length, overrun); });
}

void WriteStringsAsSubBlocks(TStream& stream, const std::vector<std::string>& strings) {
  for (const std::string& text : strings) {
    std::size_t offset = 0;
    while (offset < text.size()) {
      // A 600-byte string becomes blocks of 255, 255 and 90.
      const std::size_t n = std::min<std::size_t>(255, text.size() - offset);
      WriteByteTo(stream, static_cast<std::uint8_t>(n));
      stream.WriteBuffer(text.data() + offset, static_cast<std::int64_t>(n));
      offset += n;
    }
  }
  WriteByteTo(stream, 0);
}

void ReadStringsFromSubBlocks(TStream& stream, std::vector<std::string>& strings) {
  strings.clear();
  ForEachSubBlock(stream, [&](std::uint8_t length) {
    std::string text(length, '\0');
    // The string joins the list only after a full read; earlier ones stay if this raises.
    ReadExactly(stream, text.data(), length);
    strings.push_back(std::move(text));
  });
}

}  // namespace tolvo
