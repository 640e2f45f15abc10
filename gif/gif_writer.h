// Cutting the encoders' byte stream into data sub-blocks (a length byte of 1 to 255 and that
// many bytes) on its way to a target stream.
#pragma once

#include <array>
#include <cstdint>

#include "gif/gif_errors.h"
#include "platform/stream.h"

namespace tolvo {

// A stream adapter over a target stream; every stream operation of its own (read, write,
// seek, and size and position, which seek) raises Exception "Invalid stream operation".
class TGIFStream : public TStream {
 public:
  explicit TGIFStream(TStream& target) : FTargetStream(target) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  TGIFWarningSink OnWarning;

 protected:
  TStream& FTargetStream;
  // Byte 0 is kept for the sub-block's length byte; bytes 1 to 255 hold data.
  std::array<std::uint8_t, 256> FBlockBuffer{};
  // Index of the next free byte of FBlockBuffer: 1 when empty, 256 when full.
  int FBlockFill = 1;
};

// Accepts writes only. Every 255 bytes written go to the target at once as one full
// sub-block; Close (or the destructor) writes what is left as a last, shorter sub-block. The
// terminating empty sub-block is the caller's. A failing write to the target raises the
// target's stream error and keeps the buffered bytes.
class TGIFWriter : public TGIFStream {
 public:
  explicit TGIFWriter(TStream& target) : TGIFStream(target) {}
  // Writes pending bytes as a last sub-block; a write error there is dropped, so callers
  // that need it call Close first.
  ~TGIFWriter() override;

  std::int64_t Write(const void* buffer, std::int64_t count) override;

  void PutByte(std::uint8_t value) {
    if (FBlockFill >= 256) EmitBlock();
    FBlockBuffer[static_cast<std::size_t>(FBlockFill++)] = value;
    if (FBlockFill == 256) EmitBlock();
  }

  // Writes the buffered bytes as one sub-block.
  void EmitBlock();
  // Writes the pending bytes, if any, as the last sub-block.
  void Close() {
    if (BytesPending()) EmitBlock();
  }
  bool BytesPending() const { return FBlockFill > 1; }
};

}  // namespace tolvo
