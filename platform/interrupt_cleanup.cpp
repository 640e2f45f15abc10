#include "platform/interrupt_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tolvo {

namespace {

// A fixed table of names, so that a handler reads it without allocating or locking. A slot
// goes free -> claimed (being filled or emptied by one thread) -> live; handlers look only at
// live slots.
enum : int { kFree = 0, kClaimed = 1, kLive = 2 };
constexpr std::size_t kSlots = 64;
constexpr std::size_t kNameBytes = 4096;

struct TSlot {
  std::atomic<int> State{kFree};
  char Name[kNameBytes] = {};
};

// Initialized at compile time (all zero, in .bss): a constructor run at start-up would touch
// every slot's page, 64 page faults in each start of every program, before it saves anything.
constinit std::array<TSlot, kSlots> Slots{};

static_assert(std::atomic<int>::is_always_lock_free, "handlers need lock-free slots");

// Blocks the interrupting signals while it lives.
class TInterruptBlock {
 public:
  TInterruptBlock() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &FPrevious);
  }
  ~TInterruptBlock() { pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr); }
  TInterruptBlock(const TInterruptBlock&) = delete;
  TInterruptBlock& operator=(const TInterruptBlock&) = delete;

 private:
  sigset_t FPrevious;
};

int Register(const std::string& name) {
  if (name.size() >= kNameBytes) return -1;
  for (std::size_t i = 0; i < Slots.size(); ++i) {
    TSlot& slot = Slots[i];
    int expected = kFree;
    if (!slot.State.compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(slot.Name, name.c_str(), name.size() + 1);
    slot.State.store(kLive, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void RemoveAndExit(int signalNumber) {
  RemoveLiveTemporaries();
  _exit(128 + signalNumber);
}

}  // namespace

int CreateLiveTemporary(std::string& pattern, int& slot) {
  const TInterruptBlock block;
  slot = -1;
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  slot = Register(pattern);
  return fd;
}

void ForgetLiveTemporary(int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= Slots.size()) return;
  Slots[static_cast<std::size_t>(slot)].State.store(kFree, std::memory_order_release);
}

void RemoveLiveTemporaries() {
  for (TSlot& slot : Slots) {
    if (slot.State.load(std::memory_order_acquire) == kLive) ::unlink(slot.Name);
  }
}

void RemoveTemporariesOnInterrupt() {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = RemoveAndExit;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    ::sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace tolvo
