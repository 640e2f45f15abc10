#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/exceptions.h"
#include "platform/interrupt_cleanup.h"
#include "platform/platform_errors.h"

namespace tolvo {

TSaveFileCalls SaveFileCalls{::write, ::writev, ::fsync, ::close, ::rename};

namespace {

std::string FolderOf(const std::string& fileName) {
  const auto slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error) {
  RaisePlatformError<EFCreateError>(platform_msg::CannotCreateFile,
                                    {fileName, std::strerror(error)});
}

[[noreturn]] void RaiseWriteError(const std::string& fileName, int error) {
  RaisePlatformError<EWriteError>(platform_msg::CannotWriteFile, {fileName, std::strerror(error)});
}

// The temporary file: open descriptor and name. Unless the rename consumed it, it is closed
// and removed however the save ends.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& folder) : FName(folder + ".tolvo-XXXXXX") {
    FDescriptor = CreateLiveTemporary(FName, FSlot);
  }
  ~TemporaryFile() {
    if (FDescriptor >= 0) ::close(FDescriptor);
    if (!FName.empty()) ::unlink(FName.c_str());
    ForgetLiveTemporary(FSlot);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool IsOpen() const { return FDescriptor >= 0; }
  int Descriptor() const { return FDescriptor; }
  const std::string& Name() const { return FName; }
  // Closes through the save's calls; the descriptor is gone whatever the answer.
  int Close() {
    const int fd = FDescriptor;
    FDescriptor = -1;
    return SaveFileCalls.Close(fd);
  }
  // After the rename: nothing left to remove.
  void Release() {
    FName.clear();
    ForgetLiveTemporary(FSlot);
    FSlot = -1;
  }

 private:
  std::string FName;
  int FDescriptor = -1;
  int FSlot = -1;
};

// A seekable stream on the temporary's descriptor, buffering writes. Every failing call
// raises EWriteError naming the destination with the system's reason.
class TTemporaryStream : public TStream {
 public:
  TTemporaryStream(int fd, std::string destination)
      : FDescriptor(fd), FDestination(std::move(destination)) {}

  std::int64_t Read(void* buffer, std::int64_t count) override {
    Flush();
    if (count <= 0) return 0;
    const ssize_t n = ::read(FDescriptor, buffer, static_cast<std::size_t>(count));
    if (n < 0) RaiseWriteError(FDestination, errno);
    return n;
  }

  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (static_cast<std::size_t>(count) >= kBufferBytes) {
      Flush();
      WriteAll(bytes, static_cast<std::size_t>(count));
      return count;
    }
    if (FBuffer.size() + static_cast<std::size_t>(count) > kBufferBytes) Flush();
    FBuffer.insert(FBuffer.end(), bytes, bytes + count);
    return count;
  }

  // Large pieces go to the file straight from where they lie, up to kMaxPieces in one call;
  // small ones are buffered like other writes.
  void WritePieces(std::span<const std::span<const std::uint8_t>> pieces) override {
    std::size_t total = 0;
    for (const auto piece : pieces) total += piece.size();
    if (total < kBufferBytes) {
      for (const auto piece : pieces) Write(piece.data(), static_cast<std::int64_t>(piece.size()));
      return;
    }
    Flush();
    std::array<iovec, kMaxPieces> batch;
    std::size_t next = 0;
    while (next < pieces.size()) {
      int count = 0;
      for (; next < pieces.size() && count < static_cast<int>(kMaxPieces); ++next) {
        if (pieces[next].empty()) continue;
        batch[count++] = {const_cast<std::uint8_t*>(pieces[next].data()), pieces[next].size()};
      }
      WriteAllV(batch.data(), count);
    }
  }

  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    if (origin == TSeekOrigin::soCurrent && offset == 0) {
      const off_t position = ::lseek(FDescriptor, 0, SEEK_CUR);
      if (position < 0) RaisePlatformError<EStreamError>(platform_msg::InvalidStreamPosition);
      return position + static_cast<std::int64_t>(FBuffer.size());
    }
    Flush();
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t position = ::lseek(FDescriptor, static_cast<off_t>(offset), whence);
    if (position < 0) RaisePlatformError<EStreamError>(platform_msg::InvalidStreamPosition);
    return position;
  }

  void Flush() {
    if (FBuffer.empty()) return;
    WriteAll(FBuffer.data(), FBuffer.size());
    FBuffer.clear();
  }

 private:
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  // Pieces handed to one writev: the least IOV_MAX that POSIX allows (Linux has 1024).
  static constexpr std::size_t kMaxPieces = 1024;

  void WriteAll(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      const ssize_t n = SaveFileCalls.Write(FDescriptor, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) RaiseWriteError(FDestination, n < 0 ? errno : ENOSPC);
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
  }

  // Writes every byte of count pieces, resuming after the system took only part of them.
  void WriteAllV(iovec* pieces, int count) {
    while (count > 0) {
      const ssize_t n = SaveFileCalls.WriteV(FDescriptor, pieces, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) RaiseWriteError(FDestination, n < 0 ? errno : ENOSPC);
      auto taken = static_cast<std::size_t>(n);
      while (count > 0 && taken >= pieces->iov_len) {
        taken -= pieces->iov_len;
        ++pieces;
        --count;
      }
      if (count > 0) {
        pieces->iov_base = static_cast<std::uint8_t*>(pieces->iov_base) + taken;
        pieces->iov_len -= taken;
      }
    }
  }

  int FDescriptor;
  std::string FDestination;
  std::vector<std::uint8_t> FBuffer;
};

// Links followed before giving up, as the kernel's own limit for one path.
constexpr int kMaxLinkHops = 40;

// The file that writing to fileName reaches: fileName itself, or, when it is a symbolic
// link, the end of its chain of links, which need not exist yet (a dangling link). Renaming
// over the link itself would replace it by a plain file and leave its target stale.
std::string FinalLinkTarget(const std::string& fileName) {
  namespace fs = std::filesystem;
  fs::path path(fileName);
  for (int hop = 0;; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path.string();
    if (hop == kMaxLinkHops) RaiseCreateError(fileName, ELOOP);
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    if (error) RaiseCreateError(fileName, error.value());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
}

}  // namespace

void SaveFileAtomically(const std::string& fileName, const std::function<void(TStream&)>& write) {
  if (fileName.empty()) {
    RaisePlatformError<EFCreateError>(platform_msg::CannotCreateFile,
                                      {fileName, platform_msg::NoSuchFile});
  }
  // The temporary goes beside the file actually replaced, so the rename stays on one file
  // system and the links leading there stay as they are.
  const std::string destination = FinalLinkTarget(fileName);
  TemporaryFile temporary(FolderOf(destination));
  if (!temporary.IsOpen()) RaiseCreateError(fileName, errno);
  {
    TTemporaryStream stream(temporary.Descriptor(), fileName);
    write(stream);
    stream.Flush();
  }
  // A save is reported done only once its bytes are on the disk: a failing fsync or close
  // (delayed write errors of network and full file systems show up there) fails the save.
  if (SaveFileCalls.Fsync(temporary.Descriptor()) != 0) RaiseWriteError(fileName, errno);

  struct stat existing {};
  const mode_t mode = ::stat(destination.c_str(), &existing) == 0 ? (existing.st_mode & 07777)
                                                                  : (0666 & ~CurrentUmask());
  ::fchmod(temporary.Descriptor(), mode);
  if (temporary.Close() != 0) RaiseWriteError(fileName, errno);
  if (SaveFileCalls.Rename(temporary.Name().c_str(), destination.c_str()) != 0) {
    RaiseCreateError(fileName, errno);
  }
  temporary.Release();
}

}  // namespace tolvo
