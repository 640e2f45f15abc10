/*
 * Checks that tasks given to a pool hand their results or exceptions back through futures, with
 * one thread or several. A pool of one runs each task inside Submit, while larger pools queue them
 * for workers. Results are collected through the pool's own Wait, which lets a waiting thread help
 * with the queue.
 */
#include "platform/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolvo {

namespace {

TEST(TaskPool, ResultsAndExceptionsComeBackThroughTheFutures) {
  for (const int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    TTaskPool pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 100; ++i) results.push_back(pool.Submit([i] { return i * i; }));
    auto failing = pool.Submit([]() -> int { throw std::runtime_error("task failed"); });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(pool.Wait(results[static_cast<std::size_t>(i)]), i * i);
    EXPECT_THROW(pool.Wait(failing), std::runtime_error);
  }
  EXPECT_GE(TTaskPool(0).Threads(), 1);
  EXPECT_EQ(TTaskPool(0).Threads(), TTaskPool::DefaultThreads());
}

TEST(TaskPool, OneThreadRunsEachTaskAtOnceOnTheCaller) {
  TTaskPool pool(1);
  const std::thread::id caller = std::this_thread::get_id();
  // Needs no lock, since the tasks run on this same thread.
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    auto done = pool.Submit([&, i] {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      order.push_back(i);
    });
    // Already run before Submit returned.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Tasks that wait for tasks they submitted: with every worker busy waiting, the waiters run
// the queued tasks themselves instead of blocking for ever.
TEST(TaskPool, TasksWaitingForSubtasksDoNotStarveThePool) {
  TTaskPool pool(2);
  std::vector<std::future<int>> outer;
  for (int i = 0; i < 8; ++i) {
    outer.push_back(pool.Submit([&pool, i] {
      std::vector<std::future<int>> inner;
      for (int k = 0; k < 8; ++k) inner.push_back(pool.Submit([i, k] { return i * 8 + k; }));
      int sum = 0;
      for (auto& part : inner) sum += pool.Wait(part);
      return sum;
    }));
  }
  // Each outer task adds i * 8 eight times, plus 0 to 7, which is 28; for i = 3 that is 192 + 28 =
  // 220.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(pool.Wait(outer[static_cast<std::size_t>(i)]), 64 * i + 28);
}

TEST(TaskPool, DestructionFinishesQueuedTasks) {
  std::atomic<int> ran{0};
  {
    TTaskPool pool(3);
    // The futures are dropped, so only the pool's destructor ensures that the tasks have run
    // before the count is read. The counter is declared outside the block so that it outlives the
    // workers.
    for (int i = 0; i < 50; ++i) pool.Submit([&ran] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace

}  // namespace tolvo
