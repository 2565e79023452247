// The stoppable background thread: it ticks at its step, a stop wakes a long
// sleep at once, and a thread never started stops as a no-op.
#include "common/stoppable_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace quorlin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StoppableThreadTest, StopWakesALongSleepAtOnce) {
  std::atomic<int> ticks{0};
  std::atomic<bool> last_sleep_passed{true};
  TStoppableThread thread([&](TStopWait& wait) {
    while (wait.Sleep(1ms)) ++ticks;
    last_sleep_passed = wait.Sleep(30s);  // already stopped: returns at once
  });
  while (ticks.load() < 3) std::this_thread::sleep_for(1ms);

  TStoppableThread sleeper([](TStopWait& wait) { wait.Sleep(30s); });
  const auto start = Clock::now();
  sleeper.Stop();
  EXPECT_LT(Clock::now() - start, 5s);
  thread.Stop();
  EXPECT_FALSE(last_sleep_passed.load());
  thread.Stop();  // a second stop changes nothing
}

TEST(StoppableThreadTest, NeverStartedStopsAsANoOp) {
  TStoppableThread idle;
  idle.Stop();
}

}  // namespace
}  // namespace quorlin
