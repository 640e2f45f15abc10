/*
 * Brings the rest of a file into memory, from the stream's current position, and exposes it as one
 * span. A regular file is mapped; if that is not possible, its bytes are read into FCopy, with a
 * growing block for streams that cannot seek. FBytes points into either the mapping or FCopy, so
 * the span is valid only as long as this object lives.
 */
#include "platform/file_bytes.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvo {

TFileBytes::TFileBytes(TFileStream& file) {
  const std::int64_t start = file.Position();
  struct stat info {};
  const int fd = file.Descriptor();
  // A file with nothing past the position is not mapped, since a mapping of length zero fails; it
  // ends up as an empty span below.
  if (!kMemoryCheckerBuild && fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size > start && start >= 0) {
    const auto length = static_cast<std::size_t>(info.st_size);
    // A mapping must begin at a page boundary, so the whole file is mapped and the span skips the
    // first start bytes.
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping != MAP_FAILED) {
      FMapping = mapping;
      FMappedLength = length;
      // Read in order, once: the kernel may read ahead and drop pages behind.
      ::madvise(mapping, length, MADV_SEQUENTIAL);
      FBytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapping), length)
                   .subspan(static_cast<std::size_t>(start));
      return;
    }
  }
  if (!file.Seekable()) {
    // A pipe or a terminal: read to its end, growing the block as the bytes come.
    std::size_t size = 0;
    std::size_t capacity = std::size_t{64} << 10;
    TPixelBuffer block(capacity);
    for (;;) {
      if (size == capacity) {
        TPixelBuffer larger(capacity * 2);
        std::memcpy(larger.data(), block.data(), size);
        block = std::move(larger);
        capacity *= 2;
      }
      const std::int64_t n =
          file.Read(block.data() + size, static_cast<std::int64_t>(capacity - size));
      if (n <= 0) break;
      size += static_cast<std::size_t>(n);
    }
    FCopy = std::move(block);
    // The span covers the bytes received, not the block's larger capacity.
    FBytes = std::span<const std::uint8_t>(FCopy.data(), size);
    return;
  }
  // Read what the file holds past the position, once.
  const std::int64_t available = std::max<std::int64_t>(file.Size() - start, 0);
  file.SetPosition(start);
  FCopy = TPixelBuffer(static_cast<std::size_t>(available));
  std::int64_t got = 0;
  while (got < available) {
    const std::int64_t n = file.Read(FCopy.data() + got, available - got);
    if (n <= 0) break;
    got += n;
  }
  // If reading stopped early, the span ends at the last byte received.
  FBytes = std::span<const std::uint8_t>(FCopy.data(), static_cast<std::size_t>(got));
}

void TFileBytes::Release(std::size_t offset) {
  if (FMapping == nullptr) return;
  const auto* base = static_cast<const std::uint8_t*>(FMapping);
  const auto end = static_cast<std::size_t>(FBytes.data() - base) + std::min(offset, FBytes.size());
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds down to whole pages counted from the start of the mapping, so the page holding offset
  // stays. With start 100, offset 5000 and 4096-byte pages, end is 5100 and the first 4096 bytes
  // are given back.
  const std::size_t whole = end / page * page;
  if (whole > 0) ::madvise(FMapping, whole, MADV_DONTNEED);
}

TFileBytes::~TFileBytes() {
  if (FMapping != nullptr) ::munmap(FMapping, FMappedLength);
}

}  // namespace tolvo
