#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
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

// Links followed before giving up, as the kernel's own limit for one path.
constexpr int kMaxLinkHops = 40;

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error) {
  RaisePlatformError<EFCreateError>(platform_msg::CannotCreateFile,
                                    {fileName, std::strerror(error)});
}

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
  std::string pattern = FolderOf(destination) + ".tolvo-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) RaiseCreateError(fileName, errno);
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
  const mode_t mode = ::stat(destination.c_str(), &existing) == 0 ? (existing.st_mode & 07777)
                                                                  : (0666 & ~CurrentUmask());
  ::chmod(temporary.Name().c_str(), mode);
  if (::rename(temporary.Name().c_str(), destination.c_str()) != 0) {
    RaiseCreateError(fileName, errno);
  }
  temporary.Release();
}
