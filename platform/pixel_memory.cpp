#include "platform/pixel_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace tolvo {

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kSmallPageBytes = 4096;

std::size_t RoundUp(std::size_t value, std::size_t step) {
  return (value + step - 1) / step * step;
}

// A mapping of length bytes (a multiple of kHugePageBytes) starting on a huge-page
// boundary, or null. The kernel aligns only to 4 KiB, so one huge page more is mapped and
// the ends are given back.
std::uint8_t* MapAligned(std::size_t length) {
  if (length > SIZE_MAX - kHugePageBytes) return nullptr;
  const std::size_t padded = length + kHugePageBytes;
  void* mapped =
      ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = RoundUp(start, kHugePageBytes);
  const std::size_t head = aligned - start;
  const std::size_t tail = padded - head - length;
  if (head > 0) ::munmap(mapped, head);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  auto* block = reinterpret_cast<std::uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: where huge pages are off or used up, the block works with small pages.
  ::madvise(block, length, MADV_HUGEPAGE);
#endif
  return block;
}

// A mapping of length bytes (a multiple of the page size) with every page already present:
// the kernel fills them all in one call, about half the cost of faulting them in one by
// one as they are first written.
std::uint8_t* MapPrefaulted(std::size_t length) {
  void* mapped =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
#ifdef MADV_POPULATE_WRITE
  // Only advice as well: an older kernel leaves the pages to be faulted in.
  ::madvise(mapped, length, MADV_POPULATE_WRITE);
#endif
  return static_cast<std::uint8_t*>(mapped);
}

// Mapped blocks freed lately, kept for the next blocks of their length: work that goes
// frame after frame at one size (an animation read, composed, reduced or written) then maps
// and clears its pages once rather than once a frame, and spares the other threads the
// flushes that giving a mapping back costs them. Few blocks and bytes are kept; the oldest
// goes back to the system first.
class TMappingCache {
 public:
  TMappingCache() { FKept.reserve(kKeptBlocks + 1); }

  // A kept block of exactly length bytes (its contents undefined), or null.
  std::uint8_t* Take(std::size_t length) {
    const std::lock_guard<std::mutex> lock(FLock);
    for (auto block = FKept.begin(); block != FKept.end(); ++block) {
      if (block->Length != length) continue;
      std::uint8_t* data = block->Data;
      FBytes -= length;
      FKept.erase(block);
      return data;
    }
    return nullptr;
  }

  // Keeps the block, or gives it back to the system when it alone is more than is kept.
  void Give(std::uint8_t* data, std::size_t length) noexcept {
    // Given back outside the lock; never more than every kept block and this one.
    std::array<TBlock, kKeptBlocks + 1> dropped;
    std::size_t droppedCount = 0;
    {
      const std::lock_guard<std::mutex> lock(FLock);
      if (length > kKeptBytes) {
        dropped[droppedCount++] = {data, length};
      } else {
        while (!FKept.empty() && (FKept.size() >= kKeptBlocks || FBytes + length > kKeptBytes)) {
          dropped[droppedCount++] = FKept.front();
          FBytes -= FKept.front().Length;
          FKept.erase(FKept.begin());
        }
        FKept.push_back({data, length});
        FBytes += length;
      }
    }
    for (std::size_t i = 0; i < droppedCount; ++i) ::munmap(dropped[i].Data, dropped[i].Length);
  }

 private:
  static constexpr std::size_t kKeptBlocks = 8;
  static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
  struct TBlock {
    std::uint8_t* Data = nullptr;
    std::size_t Length = 0;
  };
  std::mutex FLock;
  std::vector<TBlock> FKept;  // oldest first; reserved, so keeping never allocates
  std::size_t FBytes = 0;
};

// Never destroyed: buffers in objects with static storage may be freed after it would be.
TMappingCache& MappingCache() {
  static TMappingCache* const cache = new TMappingCache;
  return *cache;
}

}  // namespace

TPixelBuffer::TPixelBuffer(std::size_t size) : FSize(size) {
  if (size == 0) return;
  if (!kMemoryCheckerBuild && size >= kPrefaultedBytes) {
    const bool huge = size >= kMappedBytes;
    const std::size_t length = RoundUp(size, huge ? kHugePageBytes : kSmallPageBytes);
    FData = MappingCache().Take(length);
    FCleared = FData == nullptr;
    if (FData == nullptr) FData = huge ? MapAligned(length) : MapPrefaulted(length);
    if (FData == nullptr) throw std::bad_alloc();
    FMapped = length;
    return;
  }
  FHeap = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  FData = FHeap.get();
}

TPixelBuffer TPixelBuffer::Zeroed(std::size_t size) {
  TPixelBuffer buffer(size);
  if (!buffer.FCleared && size > 0) std::memset(buffer.data(), 0, size);
  return buffer;
}

TPixelBuffer TPixelBuffer::CopyOf(std::span<const std::uint8_t> bytes) {
  TPixelBuffer buffer(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return buffer;
}

TPixelBuffer::~TPixelBuffer() { Release(); }

TPixelBuffer::TPixelBuffer(TPixelBuffer&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)),
      FSize(std::exchange(other.FSize, 0)),
      FMapped(std::exchange(other.FMapped, 0)),
      FCleared(std::exchange(other.FCleared, false)),
      FHeap(std::move(other.FHeap)) {}

TPixelBuffer& TPixelBuffer::operator=(TPixelBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
    FMapped = std::exchange(other.FMapped, 0);
    FCleared = std::exchange(other.FCleared, false);
    FHeap = std::move(other.FHeap);
  }
  return *this;
}

void TPixelBuffer::Release() noexcept {
  if (FMapped != 0) MappingCache().Give(FData, FMapped);
  FHeap.reset();
  FData = nullptr;
  FSize = 0;
  FMapped = 0;
  FCleared = false;
}

std::uint8_t* TSharedPixels::Mutable() {
  if (!FBuffer) return nullptr;
  if (FBuffer.use_count() > 1)
    FBuffer = std::make_shared<TPixelBuffer>(TPixelBuffer::CopyOf(FBuffer->Bytes()));
  return FBuffer->data();
}

TPixelBuffer PixelBufferFrom(const std::vector<std::uint8_t>& bytes) {
  return TPixelBuffer::CopyOf(bytes);
}

}  // namespace tolvo
