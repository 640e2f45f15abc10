#include "platform/pixel_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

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

}  // namespace

TPixelBuffer::TPixelBuffer(std::size_t size) : FSize(size) {
  if (size == 0) return;
  if (!kMemoryCheckerBuild && size >= kPrefaultedBytes) {
    const bool huge = size >= kMappedBytes;
    const std::size_t length = RoundUp(size, huge ? kHugePageBytes : kSmallPageBytes);
    FData = huge ? MapAligned(length) : MapPrefaulted(length);
    if (FData == nullptr) throw std::bad_alloc();
    FMapped = length;
    return;
  }
  FHeap = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  FData = FHeap.get();
}

TPixelBuffer TPixelBuffer::Zeroed(std::size_t size) {
  TPixelBuffer buffer(size);
  if (buffer.FMapped == 0 && size > 0) std::memset(buffer.data(), 0, size);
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
      FHeap(std::move(other.FHeap)) {}

TPixelBuffer& TPixelBuffer::operator=(TPixelBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
    FMapped = std::exchange(other.FMapped, 0);
    FHeap = std::move(other.FHeap);
  }
  return *this;
}

void TPixelBuffer::Release() noexcept {
  if (FMapped != 0) ::munmap(FData, FMapped);
  FHeap.reset();
  FData = nullptr;
  FSize = 0;
  FMapped = 0;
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
