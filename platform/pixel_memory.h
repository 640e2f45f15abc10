// Memory for pictures. Every picture-sized block (bitmap rows, frame indices, a decoded BMP)
// comes from one allocator: blocks of a megabyte and more are mapped from the system on
// 2 MiB boundaries and the kernel is asked to back them with huge pages, which spares a
// page fault on every 4 KiB the picture touches; blocks from 128 KiB are mapped with all
// their pages made present in one call (a huge page each would waste most of it when an
// animation holds many such frames); smaller blocks come from the heap. A few freed mapped
// blocks (at most 16 MiB) are kept for the next blocks of their length, which then need
// neither a mapping nor cleared pages; the others go straight back to the system.
// Blocks are not cleared unless asked for (Zeroed): whoever asks for a plain block writes
// every byte it later reads.
//
// TPixelBuffer owns one block. TSharedPixels lets several bitmaps or a bitmap and a frame
// hold the same block; whoever wants to write into a shared block gets a copy of its own
// first (Mutable), so sharing never shows through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tolvo {

// Whether the program is built for a memory checker (AddressSanitizer), which sees only
// heap blocks: pixel memory and file contents then come from the heap.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryCheckerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kMemoryCheckerBuild = true;
#else
inline constexpr bool kMemoryCheckerBuild = false;
#endif
#else
inline constexpr bool kMemoryCheckerBuild = false;
#endif

class TPixelBuffer {
 public:
  TPixelBuffer() = default;
  // A block of size bytes with undefined contents; std::bad_alloc when there is no memory.
  explicit TPixelBuffer(std::size_t size);
  // A block of size bytes set to 0. New mappings come from the system cleared, so pages
  // nobody writes into take no memory; a kept one is cleared here.
  static TPixelBuffer Zeroed(std::size_t size);
  // A block holding a copy of bytes.
  static TPixelBuffer CopyOf(std::span<const std::uint8_t> bytes);
  ~TPixelBuffer();
  TPixelBuffer(TPixelBuffer&& other) noexcept;
  TPixelBuffer& operator=(TPixelBuffer&& other) noexcept;
  TPixelBuffer(const TPixelBuffer&) = delete;
  TPixelBuffer& operator=(const TPixelBuffer&) = delete;

  std::uint8_t* data() { return FData; }
  const std::uint8_t* data() const { return FData; }
  std::size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  std::span<const std::uint8_t> Bytes() const { return {FData, FSize}; }

  // Blocks of at least this many bytes are mapped with huge pages (unless the program runs
  // under a memory checker, which sees heap blocks only).
  static constexpr std::size_t kMappedBytes = std::size_t{1} << 20;
  // Blocks of at least this many bytes (and below kMappedBytes) are mapped with their pages
  // present, under the same condition.
  static constexpr std::size_t kPrefaultedBytes = std::size_t{128} << 10;

 private:
  void Release() noexcept;

  std::uint8_t* FData = nullptr;
  std::size_t FSize = 0;
  // The length of the mapping behind FData; 0 for a heap block.
  std::size_t FMapped = 0;
  // Whether the block is known to hold zeros (a mapping fresh from the system).
  bool FCleared = false;
  std::unique_ptr<std::uint8_t[]> FHeap;
};

class TSharedPixels {
 public:
  TSharedPixels() = default;
  explicit TSharedPixels(TPixelBuffer buffer)
      : FBuffer(buffer.empty() ? nullptr : std::make_shared<TPixelBuffer>(std::move(buffer))) {}

  std::size_t size() const { return FBuffer ? FBuffer->size() : 0; }
  bool empty() const { return size() == 0; }
  // For reading only, and valid while this holder keeps the block.
  const std::uint8_t* data() const { return FBuffer ? FBuffer->data() : nullptr; }
  // For writing: a block shared with another holder is first copied, so the others keep
  // what they had. Null when empty.
  std::uint8_t* Mutable();
  // Whether another holder has the same block.
  bool Shared() const { return FBuffer != nullptr && FBuffer.use_count() > 1; }
  void Reset() { FBuffer.reset(); }

 private:
  std::shared_ptr<TPixelBuffer> FBuffer;
};

// A copy of bytes in pixel memory, for callers that built a picture in a vector.
TPixelBuffer PixelBufferFrom(const std::vector<std::uint8_t>& bytes);

}  // namespace tolvo
