// The contents of a file, in memory for reading: mapped from the file where the system can
// (no copy is made, and pages are read as they are touched), else read once into pixel
// memory (pipes, special files, memory-checker builds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/pixel_memory.h"
#include "platform/stream.h"

namespace tolvo {

class TFileBytes {
 public:
  // The bytes of file from its current position to its end. Reading errors raise the
  // stream's errors; a file that changes size meanwhile is seen as it was when mapped. A
  // pipe, a terminal or another file that cannot seek is read to its end.
  explicit TFileBytes(TFileStream& file);
  ~TFileBytes();
  TFileBytes(const TFileBytes&) = delete;
  TFileBytes& operator=(const TFileBytes&) = delete;

  std::span<const std::uint8_t> Bytes() const { return FBytes; }
  // Gives back the memory of the bytes before offset (counted from the first of Bytes()),
  // which must not be read afterwards. Only a mapping has memory to give; a copy keeps it.
  void Release(std::size_t offset);

 private:
  void* FMapping = nullptr;
  std::size_t FMappedLength = 0;
  TPixelBuffer FCopy;
  std::span<const std::uint8_t> FBytes;
};

}  // namespace tolvo
