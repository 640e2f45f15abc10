// Steps that worker threads hand to the main thread, and the auto-reset event they wait on.
//
// A worker calls Synchronize (step): the step is queued, the wake handler (if any) is told,
// and the worker blocks until the main thread has run it through ProcessPending; an
// exception the step raises is raised again in the worker. A stop request on the worker's
// stop token withdraws a step that has not started yet (Synchronize returns false), so a
// worker that is given up never waits for a main thread that no longer serves it.
//
// The main thread serves the queue wherever it waits for workers: the window toolkit drains
// it on its event loop (the wake handler posts a call there); headless programs call
// ProcessPending or WaitAndProcess themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tolvo {

class TMainThreadQueue {
 public:
  TMainThreadQueue() = default;
  TMainThreadQueue(const TMainThreadQueue&) = delete;
  TMainThreadQueue& operator=(const TMainThreadQueue&) = delete;

  // From a worker: runs step on the main thread and returns true once it has run, or false
  // when stop was requested before the main thread took it. Must not be called on the thread
  // that serves the queue (it would wait for itself).
  bool Synchronize(const std::function<void()>& step, std::stop_token stop = {});

  // On the main thread: runs every step queued so far, in order; returns how many ran.
  int ProcessPending();
  // On the main thread: waits up to timeout for a step to arrive, then ProcessPending.
  int WaitAndProcess(std::chrono::milliseconds timeout);
  // Steps waiting to run.
  std::size_t PendingCount() const;

  // Called (on the worker's thread) whenever a step is queued; the window toolkit uses it to
  // post a drain onto its event loop. An empty handler removes it.
  void SetWakeHandler(std::function<void()> handler);
  // Called by waits on the main thread that must keep the rest of the program's events
  // flowing (a synchronous painter's sleep); empty by default.
  void SetEventPump(std::function<void()> pump);
  void PumpEvents();

 private:
  struct TStep {
    const std::function<void()>* Run;
    std::exception_ptr Error;
    bool Started = false;
    bool Done = false;
  };

  mutable std::mutex FMutex;
  std::condition_variable_any FChanged;
  std::deque<std::shared_ptr<TStep>> FSteps;
  std::function<void()> FWakeHandler;
  std::function<void()> FEventPump;
};

// The process's queue.
TMainThreadQueue& MainThreadQueue();

// An event that lets one waiter through per Signal and then resets itself.
class TAutoResetEvent {
 public:
  void Signal();
  // Waits until signalled (true) or until timeout has passed (false); a negative timeout
  // waits without limit.
  bool WaitFor(std::int64_t timeoutMs);

 private:
  std::mutex FMutex;
  std::condition_variable FSignalled;
  bool FSet = false;
};

}  // namespace tolvo
