// Loads the input as a BMP file; a picture that loads is saved and read back, and must come
// back with the same size, format and rows. Only the platform's exception family may leave
// a load.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

// Pictures the reader accepts may have up to 2^28 pixels, which a few bytes of RLE can ask
// for; above this cap they only cost the fuzzer time and memory. Larger sizes, which the
// reader refuses from the header alone, still go through.
constexpr std::int64_t kMaxFuzzPixels = std::int64_t{1} << 22;
constexpr std::int64_t kMaxReaderPixels = std::int64_t{1} << 28;

std::int64_t DeclaredPixels(const std::uint8_t* data, std::size_t size) {
  const auto u16 = [&](std::size_t at) {
    return std::int64_t{data[at]} | (std::int64_t{data[at + 1]} << 8);
  };
  const auto i32 = [&](std::size_t at) {
    return static_cast<std::int64_t>(static_cast<std::int32_t>(
        static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16)));
  };
  if (size < 26) return 0;
  if (u16(14) == 12 && u16(16) == 0) return u16(18) * u16(20);
  return std::llabs(i32(18)) * std::llabs(i32(22));
}

}  // namespace

int FuzzTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::int64_t pixels = DeclaredPixels(data, size);
  if (pixels > kMaxFuzzPixels && pixels <= kMaxReaderPixels) return 0;

  TBitmap bitmap;
  try {
    TBytesStream input(std::span<const std::uint8_t>(data, size));
    bitmap.LoadFromStream(input);
  } catch (const Exception&) {
    return 0;
  }

  TMemoryStream saved;
  bitmap.SaveToStream(saved);
  saved.SetPosition(0);
  TBitmap again;
  again.LoadFromStream(saved);
  if (again.GetWidth() != bitmap.GetWidth() || again.GetHeight() != bitmap.GetHeight() ||
      again.PixelFormat() != bitmap.PixelFormat() || saved.Position() != saved.Size()) {
    std::abort();
  }
  if (!bitmap.GetEmpty()) {
    const auto rowBytes = static_cast<std::size_t>(bitmap.RowBytes());
    for (int y = 0; y < bitmap.GetHeight(); ++y) {
      if (std::memcmp(again.ScanLine(y), bitmap.ScanLine(y), rowBytes) != 0) std::abort();
    }
  }
  return 0;
}

}  // namespace tolvo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tolvo::FuzzTestOneInput(data, size);
}
