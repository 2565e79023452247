/*
 * Checks the report of which services are down. Each check is a function that returns an empty
 * string when all is well, or else a reason; the report collects the reasons within a time bound
 * and reuses a result while it is fresh. One test blocks a check on a condition variable to show
 * that the bound holds, and another counts the runs to show the reuse.
 */
#include "http/readiness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace quorlin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A check that does not answer until released.
struct TStuck {
  std::mutex mutex;
  std::condition_variable released_signal;
  bool released = false;

  std::string Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // Testing the flag covers a release that came before the wait, as well as spurious wakeups.
    released_signal.wait(lock, [this] { return released; });
    return "";
  }
  void Release() {
    {
      // Setting the flag under the mutex keeps a waiter from missing the signal between testing
      // the flag and going to sleep.
      const std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    released_signal.notify_all();
  }
};

TEST(Readiness, NamesWhatIsDownWithItsReason) {
  TReadiness readiness({{"database", [] { return std::string(); }},
                        {"redis", []() -> std::string { throw std::runtime_error("refused"); }},
                        {"cache", [] { return std::string("full"); }}},
                       500ms);
  const auto down = readiness.Report();
  ASSERT_EQ(down.size(), 2u);
  // A check that throws is down with the exception's text as its reason. Entries keep the order in
  // which the checks were given, and the healthy database is left out.
  EXPECT_EQ(down[0], (std::pair<std::string, std::string>{"redis", "refused"}));
  EXPECT_EQ(down[1], (std::pair<std::string, std::string>{"cache", "full"}));
  EXPECT_EQ(TReadiness::ReportJson(down),
            R"({"status":"not ready","down":{"redis":"refused","cache":"full"}})");
  EXPECT_EQ(TReadiness::ReportJson({}), R"({"status":"ready"})");
}

TEST(Readiness, AStuckCheckCostsTheBoundOnceAndHoldsNoOtherCheck) {
  // Declared before the readiness object, so it outlives the check that refers to it.
  TStuck stuck;
  TReadiness readiness(
      {{"database", [&] { return stuck.Wait(); }}, {"redis", [] { return std::string(); }}}, 200ms);
  // Released before the readiness object waits for its threads, even when a check fails.
  struct TReleaseAtEnd {
    TStuck& stuck;
    ~TReleaseAtEnd() { stuck.Release(); }
  } release_at_end{stuck};
  auto start = Clock::now();
  auto down = readiness.Report();
  EXPECT_LT(Clock::now() - start, 1s);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].first, "database");
  EXPECT_EQ(down[0].second, "no answer within 200 ms");
  // Past the bound of the round still running, a report does not wait again.
  start = Clock::now();
  down = readiness.Report();
  // Half of the 200 ms bound, so a second full wait would fail here.
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_EQ(down.size(), 1u);
  stuck.Release();
  // Lets the old result go stale and the released check finish, so that the next report can come
  // back empty.
  std::this_thread::sleep_for(TReadiness::kFresh);
  EXPECT_TRUE(readiness.Report().empty());
}

TEST(Readiness, AResultIsReusedWhileFresh) {
  // Atomic because the checks run on other threads than the test's.
  std::atomic<int> runs{0};
  TReadiness readiness({{"database",
                         [&] {
                           ++runs;
                           return std::string();
                         }}},
                       500ms);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(readiness.Report().empty());
  EXPECT_EQ(runs.load(), 1);
  // The extra 20 ms puts the next report clearly past the fresh period, so it has to run the check
  // a second time.
  std::this_thread::sleep_for(TReadiness::kFresh + 20ms);
  EXPECT_TRUE(readiness.Report().empty());
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace quorlin
