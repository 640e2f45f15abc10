/*
 * Collects written bytes until a sub-block is full, then hands it to the target in one call with
 * its length byte in front.
 */
#include "gif/gif_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/exceptions.h"

namespace tolvo {

namespace {

[[noreturn]] void RaiseInvalidStreamOperation() {
  RaiseGifError<Exception>(gif_msg::InvalidStreamOperation);
}

}  // namespace

std::int64_t TGIFStream::Read(void*, std::int64_t) { RaiseInvalidStreamOperation(); }

std::int64_t TGIFStream::Write(const void*, std::int64_t) { RaiseInvalidStreamOperation(); }

std::int64_t TGIFStream::Seek(std::int64_t, TSeekOrigin) { RaiseInvalidStreamOperation(); }

TGIFWriter::~TGIFWriter() {
  try {
    Close();
  } catch (...) {
    // A destructor stays quiet; Close reports.
  }
}

std::int64_t TGIFWriter::Write(const void* buffer, std::int64_t count) {
  const auto* data = static_cast<const std::uint8_t*>(buffer);
  const std::int64_t requested = count;
  while (count > 0) {
    while (FBlockFill < 256 && count > 0) {
      // With FBlockFill at 200 and count 100, 56 bytes fill this block and the other 44 start the
      // next one.
      const auto n = static_cast<int>(std::min<std::int64_t>(256 - FBlockFill, count));
      std::memcpy(FBlockBuffer.data() + FBlockFill, data, static_cast<std::size_t>(n));
      FBlockFill += n;
      data += n;
      count -= n;
    }
    if (FBlockFill >= 256) EmitBlock();
  }
  return requested;
}

void TGIFWriter::EmitBlock() {
  // An empty buffer has fill 1 and passes this check, giving a lone zero length byte; Close tests
  // BytesPending first.
  if (FBlockFill <= 0) return;
  FBlockBuffer[0] = static_cast<std::uint8_t>(FBlockFill - 1);
  FTargetStream.WriteBuffer(FBlockBuffer.data(), FBlockFill);
  // Reset only after the write has returned, so an error raised there leaves the block to be sent
  // by a later call.
  FBlockFill = 1;
}

}  // namespace tolvo
