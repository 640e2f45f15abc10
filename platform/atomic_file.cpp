#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/exceptions.h"
#include "platform/platform_errors.h"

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

// Removes the temporary file unless the rename consumed it.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string name) : FName(std::move(name)) {}
  ~TemporaryFile() {
    if (!FName.empty()) ::unlink(FName.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Name() const { return FName; }
  void Release() { FName.clear(); }

 private:
  std::string FName;
};

}  // namespace

void SaveFileAtomically(const std::string& fileName, const std::function<void(TStream&)>& write) {
  if (fileName.empty()) {
    RaisePlatformError<EFCreateError>(platform_msg::CannotCreateFile,
                                      {fileName, platform_msg::NoSuchFile});
  }
  std::string pattern = FolderOf(fileName) + ".tolvo-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) {
    RaisePlatformError<EFCreateError>(platform_msg::CannotCreateFile,
                                      {fileName, std::strerror(errno)});
  }
  ::close(fd);
  TemporaryFile temporary(buffer.data());

  {
    TFileStream stream(temporary.Name(), TFileMode::fmOpenReadWrite);
    write(stream);
    stream.Close();
  }
  const int syncFd = ::open(temporary.Name().c_str(), O_RDONLY | O_CLOEXEC);
  if (syncFd >= 0) {
    ::fsync(syncFd);
    ::close(syncFd);
  }

  struct stat existing {};
  const mode_t mode = ::stat(fileName.c_str(), &existing) == 0 ? (existing.st_mode & 07777)
                                                               : (0666 & ~CurrentUmask());
  ::chmod(temporary.Name().c_str(), mode);
  if (::rename(temporary.Name().c_str(), fileName.c_str()) != 0) {
    RaisePlatformError<EFCreateError>(platform_msg::CannotCreateFile,
                                      {fileName, std::strerror(errno)});
  }
  temporary.Release();
}
