#include "platform/main_thread_queue.h"

#include <algorithm>
#include <utility>

namespace tolvo {

bool TMainThreadQueue::Synchronize(const std::function<void()>& step, std::stop_token stop) {
  auto entry = std::make_shared<TStep>();
  entry->Run = &step;
  std::function<void()> wake;
  {
    std::lock_guard lock(FMutex);
    if (stop.stop_requested()) return false;
    FSteps.push_back(entry);
    wake = FWakeHandler;
  }
  FChanged.notify_all();
  if (wake) wake();
  std::unique_lock lock(FMutex);
  FChanged.wait(lock, stop, [&] { return entry->Done; });
  if (!entry->Done) {
    // Given up. A step the main thread is already running must finish first: it uses the
    // step's function, which lives on this thread's stack.
    if (!entry->Started) {
      std::erase(FSteps, entry);
      return false;
    }
    FChanged.wait(lock, [&] { return entry->Done; });
  }
  // The error leaves the step here, under the lock, so that this thread holds its only
  // reference: the exception object is then freed on this thread, after its handler is done
  // with it, and never by the main thread dropping the step at the same time. (The count of
  // references to an exception is kept inside the C++ runtime, where a thread checker
  // cannot see it order the free after the handler's reads.)
  std::exception_ptr error = std::move(entry->Error);
  lock.unlock();
  if (error) std::rethrow_exception(std::move(error));
  return true;
}

int TMainThreadQueue::ProcessPending() {
  int ran = 0;
  for (;;) {
    std::shared_ptr<TStep> entry;
    {
      std::lock_guard lock(FMutex);
      if (FSteps.empty()) break;
      entry = std::move(FSteps.front());
      FSteps.pop_front();
      entry->Started = true;
    }
    std::exception_ptr error;
    try {
      (*entry->Run)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(FMutex);
      entry->Error = std::move(error);
      entry->Done = true;
    }
    FChanged.notify_all();
    ++ran;
  }
  return ran;
}

int TMainThreadQueue::WaitAndProcess(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(FMutex);
    FChanged.wait_for(lock, timeout, [&] { return !FSteps.empty(); });
  }
  return ProcessPending();
}

std::size_t TMainThreadQueue::PendingCount() const {
  std::lock_guard lock(FMutex);
  return FSteps.size();
}

void TMainThreadQueue::SetWakeHandler(std::function<void()> handler) {
  std::lock_guard lock(FMutex);
  FWakeHandler = std::move(handler);
}

void TMainThreadQueue::SetEventPump(std::function<void()> pump) {
  std::lock_guard lock(FMutex);
  FEventPump = std::move(pump);
}

void TMainThreadQueue::PumpEvents() {
  ProcessPending();
  std::function<void()> pump;
  {
    std::lock_guard lock(FMutex);
    pump = FEventPump;
  }
  if (pump) pump();
}

TMainThreadQueue& MainThreadQueue() {
  static TMainThreadQueue queue;
  return queue;
}

void TAutoResetEvent::Signal() {
  {
    std::lock_guard lock(FMutex);
    FSet = true;
  }
  FSignalled.notify_one();
}

bool TAutoResetEvent::WaitFor(std::int64_t timeoutMs) {
  std::unique_lock lock(FMutex);
  const auto isSet = [this] { return FSet; };
  if (timeoutMs < 0) {
    FSignalled.wait(lock, isSet);
  } else if (!FSignalled.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
    return false;
  }
  FSet = false;
  return true;
}

}  // namespace tolvo
