// Injected faults for saves: replaces the file-system calls of platform/atomic_file.h while
// it lives, making one of them fail with a chosen errno. Write takes up to the given number
// of bytes in all and then fails (writing one block or several pieces at once alike); fsync, close and rename fail on their first call (close
// still releases the descriptor, as the system's does when it reports an error).
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/atomic_file.h"

namespace tolvo {

namespace save_faults {

enum class TFailingCall { fcWrite, fcFsync, fcClose, fcRename };

inline const char* CallName(TFailingCall call) {
  switch (call) {
    case TFailingCall::fcWrite:
      return "write";
    case TFailingCall::fcFsync:
      return "fsync";
    case TFailingCall::fcClose:
      return "close";
    case TFailingCall::fcRename:
      return "rename";
  }
  return "?";
}

inline constexpr TFailingCall kEveryCall[] = {TFailingCall::fcWrite, TFailingCall::fcFsync,
                                              TFailingCall::fcClose, TFailingCall::fcRename};

struct TFaultState {
  TFailingCall Call = TFailingCall::fcWrite;
  int Error = EIO;
  std::size_t BytesBeforeFailure = 0;
  std::size_t Written = 0;
  int Failures = 0;
};

inline TFaultState& State() {
  static TFaultState state;
  return state;
}

class TSaveFault {
 public:
  explicit TSaveFault(TFailingCall call, int error = EIO, std::size_t bytesBeforeFailure = 0)
      : FSaved(SaveFileCalls) {
    State() = TFaultState{call, error, bytesBeforeFailure, 0, 0};
    switch (call) {
      case TFailingCall::fcWrite:
        SaveFileCalls.Write = FailingWrite;
        SaveFileCalls.WriteV = FailingWriteV;
        break;
      case TFailingCall::fcFsync:
        SaveFileCalls.Fsync = FailingFsync;
        break;
      case TFailingCall::fcClose:
        SaveFileCalls.Close = FailingClose;
        break;
      case TFailingCall::fcRename:
        SaveFileCalls.Rename = FailingRename;
        break;
    }
  }
  ~TSaveFault() { SaveFileCalls = FSaved; }
  TSaveFault(const TSaveFault&) = delete;
  TSaveFault& operator=(const TSaveFault&) = delete;

  int Failures() const { return State().Failures; }

 private:
  static ssize_t FailingWrite(int fd, const void* buffer, std::size_t count) {
    TFaultState& state = State();
    const std::size_t room =
        state.BytesBeforeFailure - std::min(state.Written, state.BytesBeforeFailure);
    if (room == 0) {
      ++state.Failures;
      errno = state.Error;
      return -1;
    }
    const ssize_t n = ::write(fd, buffer, std::min(count, room));
    if (n > 0) state.Written += static_cast<std::size_t>(n);
    return n;
  }
  static ssize_t FailingWriteV(int fd, const iovec* pieces, int count) {
    TFaultState& state = State();
    std::size_t room =
        state.BytesBeforeFailure - std::min(state.Written, state.BytesBeforeFailure);
    if (room == 0) {
      ++state.Failures;
      errno = state.Error;
      return -1;
    }
    std::vector<iovec> allowed;
    for (int i = 0; i < count && room > 0; ++i) {
      allowed.push_back({pieces[i].iov_base, std::min(pieces[i].iov_len, room)});
      room -= allowed.back().iov_len;
    }
    const ssize_t n = ::writev(fd, allowed.data(), static_cast<int>(allowed.size()));
    if (n > 0) state.Written += static_cast<std::size_t>(n);
    return n;
  }
  static int FailingFsync(int) {
    ++State().Failures;
    errno = State().Error;
    return -1;
  }
  static int FailingClose(int fd) {
    ::close(fd);
    ++State().Failures;
    errno = State().Error;
    return -1;
  }
  static int FailingRename(const char*, const char*) {
    ++State().Failures;
    errno = State().Error;
    return -1;
  }

  TSaveFileCalls FSaved;
};

}  // namespace save_faults

}  // namespace tolvo
