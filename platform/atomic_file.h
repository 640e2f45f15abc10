// Saving a file without ever leaving a half-written destination behind.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/stream.h"

namespace tolvo {

// Calls write with a stream on a new temporary file in fileName's folder and, once write
// returned and the data reached the disk, renames the temporary over fileName. A replaced
// file's permission bits are kept; a new file gets the usual ones (0666 less the umask).
// Temporary names are unique, so parallel saves of one destination each write their own
// file and the last rename wins with a complete file.
// When write throws, or writing, flushing to disk (fsync), closing or the rename fails, the
// temporary is removed, fileName is untouched and the error passes on: a failing write,
// fsync or close raises EWriteError "Cannot write file \"fileName\". <reason>", a failing
// rename EFCreateError. Failing to create the temporary raises EFCreateError naming
// fileName. The temporary is registered for removal by an interrupting signal
// (platform/interrupt_cleanup.h).
// When fileName is a symbolic link, the file at the end of its links is the one replaced
// (created, for a dangling link), with its temporary beside it, and the links stay. A loop
// of links raises EFCreateError naming fileName.
void SaveFileAtomically(const std::string& fileName, const std::function<void(TStream&)>& write);

// The file-system calls a save goes through, the system's by default. Tests replace them to
// make each one fail in turn; nothing else changes them.
struct TSaveFileCalls {
  ssize_t (*Write)(int fd, const void* buffer, std::size_t count);
  ssize_t (*WriteV)(int fd, const iovec* pieces, int count);
  int (*Fsync)(int fd);
  int (*Close)(int fd);
  int (*Rename)(const char* from, const char* to);
};
extern TSaveFileCalls SaveFileCalls;

}  // namespace tolvo
