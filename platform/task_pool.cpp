#include "platform/task_pool.h"

#include <algorithm>

namespace tolvo {

TTaskPool::TTaskPool(int threads, std::int64_t smallestShared)
    : FThreads(threads < 1 ? DefaultThreads() : threads), FSmallestShared(smallestShared) {}

TTaskPool::~TTaskPool() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FTaskArrived.notify_all();
  for (std::thread& worker : FWorkers) worker.join();
}

int TTaskPool::DefaultThreads() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void TTaskPool::Enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(FLock);
    FQueue.push_back(std::move(task));
    // The caller's thread counts as one: it runs tasks whenever it waits for one.
    if (FWorkers.empty()) {
      FWorkers.reserve(static_cast<std::size_t>(FThreads - 1));
      for (int i = 1; i < FThreads; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
    }
  }
  FTaskArrived.notify_one();
  // A caller in WaitUntil may take it too.
  FTaskFinished.notify_all();
}

void TTaskPool::WorkerLoop() {
  std::unique_lock lock(FLock);
  while (true) {
    FTaskArrived.wait(lock, [this] { return FStopping || !FQueue.empty(); });
    // Stopping still empties the queue: every future gets its result.
    if (FQueue.empty()) return;
    std::function<void()> task = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    task();  // a packaged task: its exception goes into its future
    lock.lock();
    FTaskFinished.notify_all();
  }
}

void TTaskPool::WaitUntil(const std::function<bool()>& ready) {
  std::unique_lock lock(FLock);
  while (!ready()) {
    if (!FQueue.empty()) {
      std::function<void()> task = std::move(FQueue.front());
      FQueue.pop_front();
      lock.unlock();
      task();
      lock.lock();
      FTaskFinished.notify_all();
      continue;
    }
    FTaskFinished.wait(lock);
  }
}

}  // namespace tolvo
