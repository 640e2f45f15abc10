#include "platform/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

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

namespace {

// How long a named pipe opened for reading waits for a program to write into it.
constexpr int kPipeWriterWaitMs = 3000;
constexpr int kPipeWaitSliceMs = 50;
// What WaitForPipeWriter returns besides a byte it read ahead.
constexpr int kNoByteAhead = -1;
constexpr int kNoWriter = -2;

// A pipe opened without waiting (O_NONBLOCK): returns once data or the end of input is there,
// or a program holds the pipe open for writing; kNoWriter when none came in time. A byte
// read while asking is returned, to be put back.
int WaitForPipeWriter(int fd) {
  for (int waited = 0;; waited += kPipeWaitSliceMs) {
    pollfd request{fd, POLLIN, 0};
    if (::poll(&request, 1, kPipeWaitSliceMs) > 0) return kNoByteAhead;
    // Without a writer a read gives the end of input at once; with one and no data yet it
    // would block.
    std::uint8_t byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EAGAIN) return kNoByteAhead;
    if (waited >= kPipeWriterWaitMs) return kNoWriter;
  }
}

// A pipe gives its bytes once. The first open of one (a named pipe, standard input) reads it
// to its end into a file in memory, which this and every later open of the same name in
// this program read instead: a program may look at the first bytes of a file to tell its
// format, then open it again to read it.
class TPipeCopies {
 public:
  // A descriptor of its own (own position) on the copy of fileName's bytes; -1 when the
  // name has none.
  int Open(const std::string& fileName) {
    std::lock_guard lock(FLock);
    const auto found = FCopies.find(fileName);
    return found == FCopies.end() ? -1 : Reopen(found->second);
  }

  // Reads the pipe fd (blocking) to its end into a new copy for fileName, after firstByte
  // when that is a byte already read from it (not negative); the descriptor to read the
  // copy from, or -1 with errno set.
  int Copy(const std::string& fileName, int fd, int firstByte) {
    const int copy = ::memfd_create("tolvo-pipe", MFD_CLOEXEC);
    if (copy < 0) return -1;
    char buffer[1 << 16];
    for (bool first = firstByte >= 0;; first = false) {
      if (first) buffer[0] = static_cast<char>(firstByte);
      const ssize_t got = first ? 1 : ::read(fd, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(copy);
        errno = error;
        return -1;
      }
      for (ssize_t written = 0; written < got;) {
        const ssize_t n = ::write(copy, buffer + written, static_cast<std::size_t>(got - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          const int error = n < 0 ? errno : ENOSPC;
          ::close(copy);
          errno = error;
          return -1;
        }
        written += n;
      }
    }
    std::lock_guard lock(FLock);
    const auto [entry, added] = FCopies.emplace(fileName, copy);
    if (!added) ::close(copy);
    return Reopen(entry->second);
  }

 private:
  // An open of its own, so that two readers do not share a position; without /proc, a
  // duplicate from the start.
  static int Reopen(int copy) {
    const int fd =
        ::open(("/proc/self/fd/" + std::to_string(copy)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    const int duplicate = ::fcntl(copy, F_DUPFD_CLOEXEC, 0);
    if (duplicate >= 0) ::lseek(duplicate, 0, SEEK_SET);
    return duplicate;
  }

  std::mutex FLock;
  std::map<std::string, int> FCopies;  // kept for the program's life
};

TPipeCopies& PipeCopies() {
  static TPipeCopies* copies = new TPipeCopies;  // used until the very end: never destroyed
  return *copies;
}

// Opens fileName for reading: a folder is refused, a named pipe waits for its writer a
// while, never for ever, and is then read to its end (TPipeCopies).
std::FILE* OpenForReading(const std::string& fileName, bool& seekable) {
  if (const int copy = PipeCopies().Open(fileName); copy >= 0) {
    seekable = true;
    std::FILE* file = ::fdopen(copy, "rb");
    if (file == nullptr) ::close(copy);
    return file;
  }
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const auto refuse = [&](std::string_view reason) {
    ::close(fd);
    RaisePlatformError<EFOpenError>(platform_msg::CannotOpenFile, {fileName, reason});
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) refuse(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) refuse(std::strerror(EISDIR));
  int ahead = kNoByteAhead;
  if (S_ISFIFO(info.st_mode)) {
    ahead = WaitForPipeWriter(fd);
    if (ahead == kNoWriter) {
      refuse(FormatMessageText(platform_msg::NobodyWritesToPipe,
                               {std::to_string(kPipeWriterWaitMs / 1000)}));
    }
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refuse(std::strerror(errno));
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    const int copy = PipeCopies().Copy(fileName, fd, ahead);
    if (copy < 0) refuse(std::strerror(errno));
    ::close(fd);
    seekable = true;
    std::FILE* file = ::fdopen(copy, "rb");
    if (file == nullptr) {
      const int error = errno;
      ::close(copy);
      RaisePlatformError<EFOpenError>(platform_msg::CannotOpenFile,
                                      {fileName, std::strerror(error)});
    }
    return file;
  }
  seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) refuse(std::strerror(errno));
  if (ahead >= 0) std::ungetc(ahead, file);
  return file;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
  const char* how = mode == TFileMode::fmOpenRead ? "rb"
                    : mode == TFileMode::fmCreate ? "wb"
                                                  : "r+b";
  if (fileName.empty()) {
    FFile = nullptr;
  } else if (mode == TFileMode::fmOpenRead) {
    FFile = OpenForReading(fileName, FSeekable);
  } else {
    FFile = std::fopen(fileName.c_str(), how);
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
