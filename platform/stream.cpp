#include "platform/stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/platform_errors.h"

namespace tolvo {

std::int64_t TStream::Size() {
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) {
  RaisePlatformError<EStreamError>(platform_msg::StreamSizeFixed);
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count > 0 && Read(buffer, count) != count)
    RaisePlatformError<EReadError>(platform_msg::StreamReadError);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count > 0 && Write(buffer, count) != count)
    RaisePlatformError<EWriteError>(platform_msg::StreamWriteError);
}

void TStream::WritePieces(std::span<const std::span<const std::uint8_t>> pieces) {
  for (const auto piece : pieces) WriteBuffer(piece);
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
  std::int64_t left = count;
  while (left > 0) {
    const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

namespace {

std::int64_t SeekTarget(std::int64_t position, std::int64_t size, std::int64_t offset,
                        TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      return offset;
    case TSeekOrigin::soCurrent:
      return position + offset;
    case TSeekOrigin::soEnd:
      return size + offset;
  }
  return position;
}

// Copies up to count bytes of data from position on and advances position.
std::int64_t ReadFromMemory(std::span<const std::uint8_t> data, std::int64_t& position,
                            void* buffer, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(data.size());
  if (count <= 0 || position >= size) return 0;
  const std::int64_t n = std::min(count, size - position);
  std::memcpy(buffer, data.data() + position, static_cast<std::size_t>(n));
  position += n;
  return n;
}

}  // namespace

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  return ReadFromMemory(FData, FPosition, buffer, count);
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const std::int64_t end = FPosition + count;
  if (end > Size()) {
    if (FData.capacity() < static_cast<std::size_t>(end)) {
      FData.reserve(std::max<std::size_t>(static_cast<std::size_t>(end), FData.capacity() * 2));
    }
    FData.resize(static_cast<std::size_t>(end));
  }
  std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t target = SeekTarget(FPosition, Size(), offset, origin);
  if (target < 0) RaisePlatformError<EStreamError>(platform_msg::InvalidStreamPosition);
  FPosition = target;
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) RaisePlatformError<EStreamError>(platform_msg::InvalidStreamSize);
  FData.resize(static_cast<std::size_t>(size));
  FPosition = std::min(FPosition, size);
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

std::vector<std::uint8_t> TMemoryStream::TakeBytes() {
  std::vector<std::uint8_t> bytes = std::move(FData);
  Clear();
  return bytes;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  Clear();
  CopyFrom(file, 0);
  FPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  SaveFileAtomically(fileName, [this](TStream& file) {
    file.WriteBuffer(FData.data(), static_cast<std::int64_t>(FData.size()));
  });
}

std::int64_t TBytesStream::Read(void* buffer, std::int64_t count) {
  return ReadFromMemory(FData, FPosition, buffer, count);
}

std::int64_t TBytesStream::Write(const void*, std::int64_t) {
  RaisePlatformError<EWriteError>(platform_msg::StreamWriteError);
}

std::int64_t TBytesStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t target = SeekTarget(FPosition, Size(), offset, origin);
  if (target < 0) RaisePlatformError<EStreamError>(platform_msg::InvalidStreamPosition);
  FPosition = target;
  return FPosition;
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
  const char* how = mode == TFileMode::fmOpenRead ? "rb"
                    : mode == TFileMode::fmCreate ? "wb"
                                                  : "r+b";
  FFile = fileName.empty() ? nullptr : std::fopen(fileName.c_str(), how);
  // A folder opens for reading but has no bytes to read (its size reads as a huge number);
  // it is refused as the system refuses writing one.
  struct stat status {};
  if (FFile != nullptr && ::fstat(::fileno(FFile), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(FFile);
    FFile = nullptr;
    errno = EISDIR;
  }
  if (FFile == nullptr) {
    const std::string_view reason =
        fileName.empty() ? platform_msg::NoSuchFile : std::string_view(std::strerror(errno));
    if (mode == TFileMode::fmCreate)
      RaisePlatformError<EFCreateError>(platform_msg::CannotCreateFile, {fileName, reason});
    RaisePlatformError<EFOpenError>(platform_msg::CannotOpenFile, {fileName, reason});
  }
}

TFileStream::~TFileStream() {
  if (FFile != nullptr) std::fclose(FFile);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || FFile == nullptr) return 0;
  return static_cast<std::int64_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), FFile));
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0 || FFile == nullptr) return 0;
  return static_cast<std::int64_t>(std::fwrite(buffer, 1, static_cast<std::size_t>(count), FFile));
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (FFile == nullptr) RaisePlatformError<EStreamError>(platform_msg::InvalidStreamOperation);
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  if (!(origin == TSeekOrigin::soCurrent && offset == 0)) {
    if (fseeko(FFile, static_cast<off_t>(offset), whence) != 0)
      RaisePlatformError<EStreamError>(platform_msg::InvalidStreamPosition);
  }
  return static_cast<std::int64_t>(ftello(FFile));
}

int TFileStream::Descriptor() const { return FFile != nullptr ? fileno(FFile) : -1; }

std::int64_t TFileStream::Size() {
  const std::int64_t position = Position();
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  SetPosition(position);
  return size;
}

void TFileStream::Close() {
  if (FFile == nullptr) return;
  std::FILE* file = FFile;
  FFile = nullptr;
  const bool flushed = std::fflush(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!flushed || !closed) RaisePlatformError<EWriteError>(platform_msg::StreamWriteError);
}

}  // namespace tolvo
