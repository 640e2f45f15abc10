// A small pool of worker threads for work that splits into independent tasks: frames of an
// animation, files of a batch. Tasks run in the order they were submitted, each on one
// worker; their results (or exceptions) come back through futures.
//
// A pool of one thread has no workers at all: Submit runs the task at once on the caller's
// thread, so a program given one thread does its work in exactly the old order. A caller
// that waits for a task through Wait runs queued tasks itself meanwhile, so tasks may wait
// for tasks they submitted without starving the pool. The workers start with the first task
// queued: a run whose work is all small (SubmitWork) never starts a thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvo {

class TTaskPool {
 public:
  // threads below 1 take the default (DefaultThreads); tasks of less work than smallestShared
  // run on the caller (SubmitWork).
  explicit TTaskPool(int threads = 0, std::int64_t smallestShared = kSharedWork);
  // Runs the tasks still queued, then joins the workers.
  ~TTaskPool();
  TTaskPool(const TTaskPool&) = delete;
  TTaskPool& operator=(const TTaskPool&) = delete;

  // The number of threads that run tasks, the caller's included (at least 1).
  int Threads() const { return FThreads; }
  // The threads of the machine (std::thread::hardware_concurrency), at least 1.
  static int DefaultThreads();

  // Work below this (in pixels or bytes, a few tens of microseconds) costs more to hand to
  // another thread than to do.
  static constexpr std::int64_t kSharedWork = 16384;

  // Queues task; its result or exception arrives through the future.
  template <class F>
  auto Submit(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
    return SubmitWork(std::max(FSmallestShared, kSharedWork), std::forward<F>(task));
  }

  // Submit for a task of about work pixels or bytes: one below the pool's smallestShared
  // runs at once on the caller's thread, its result in the future as a queued task's would be.
  template <class F>
  auto SubmitWork(std::int64_t work, F&& task)
      -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
    using TResult = std::invoke_result_t<std::decay_t<F>&>;
    auto packaged = std::make_shared<std::packaged_task<TResult()>>(std::forward<F>(task));
    std::future<TResult> result = packaged->get_future();
    if (FThreads < 2 || work < FSmallestShared) {
      (*packaged)();
    } else {
      Enqueue([packaged] { (*packaged)(); });
    }
    return result;
  }

  // Waits until future is ready, running queued tasks on this thread meanwhile; returns
  // its result or raises its exception.
  template <class T>
  T Wait(std::future<T>& future) {
    WaitReady(future);
    return future.get();
  }
  // Wait without taking the result: the future stays ready, its exception unraised.
  template <class T>
  void WaitReady(const std::future<T>& future) {
    if (!future.valid()) return;
    WaitUntil([&future] {
      return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  }

 private:
  // Queues task, starting the workers with the first one.
  void Enqueue(std::function<void()> task);
  // Runs queued tasks or sleeps until ready() holds; ready is checked under the lock.
  void WaitUntil(const std::function<bool()>& ready);
  void WorkerLoop();

  int FThreads = 1;
  std::int64_t FSmallestShared = kSharedWork;
  std::mutex FLock;
  // Workers wait here for tasks; waiters in WaitUntil for a task to finish or arrive.
  std::condition_variable FTaskArrived;
  std::condition_variable FTaskFinished;
  std::deque<std::function<void()>> FQueue;
  bool FStopping = false;
  std::vector<std::thread> FWorkers;
};

// On leaving a scope, waits for the tasks of a queue of pending work (futureOf gives each
// element's future), so that tasks referring to the scope's objects end before those go,
// whether the scope ends normally or by an exception.
template <class Pending, class FutureOf>
class TWaitOnExit {
 public:
  TWaitOnExit(TTaskPool& pool, const Pending& pending, FutureOf futureOf)
      : FPool(pool), FPending(pending), FFutureOf(futureOf) {}
  ~TWaitOnExit() {
    for (const auto& item : FPending) FPool.WaitReady(FFutureOf(item));
  }
  TWaitOnExit(const TWaitOnExit&) = delete;
  TWaitOnExit& operator=(const TWaitOnExit&) = delete;

 private:
  TTaskPool& FPool;
  const Pending& FPending;
  FutureOf FFutureOf;
};

}  // namespace tolvo

