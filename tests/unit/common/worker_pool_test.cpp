// The worker pool: jobs run on several threads at once, a stop lets every job
// already queued run before it returns, and a job given after the stop is
// refused, not run.
#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorlin {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTest, JobsRunSideBySide) {
  TWorkerPool pool(3, "test-pool");
  std::mutex lock;
  std::condition_variable changed;
  int running = 0;
  bool release = false;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.Post([&] {
      std::unique_lock<std::mutex> guard(lock);
      ++running;
      changed.notify_all();
      changed.wait(guard, [&] { return release; });
    }));
  }
  std::unique_lock<std::mutex> guard(lock);
  // Each job waits until all three run: they can only if each has a thread.
  EXPECT_TRUE(changed.wait_for(guard, 5s, [&] { return running == 3; }));
  release = true;
  changed.notify_all();
}

TEST(WorkerPoolTest, StopRunsWhatIsQueuedThenRefusesMore) {
  std::atomic<int> done{0};
  TWorkerPool pool(1, "test-pool");
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool.Post([&] {
      std::this_thread::sleep_for(1ms);
      ++done;
    }));
  }
  pool.Stop();
  EXPECT_EQ(done.load(), 20);
  EXPECT_FALSE(pool.Post([&] { ++done; }));
  pool.Stop();  // a second stop returns at once
  EXPECT_EQ(done.load(), 20);
}

}  // namespace
}  // namespace quorlin
