#include "http/connection_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorlin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Writes into `told` its name and what it was told, when it is.
struct TNamedConnection final : TWatchedConnection {
  TNamedConnection(std::string connection_name, std::vector<std::string>& told_list)
      : name(std::move(connection_name)), told(told_list) {}
  void OnTick() override { told.push_back(name + " ticks"); }
  void OnIdleEnded(bool stopping) override {
    told.push_back(name + (stopping ? " stops" : " idled out"));
  }

  std::string name;
  std::vector<std::string>& told;
};

using TTold = std::vector<std::string>;

TEST(ConnectionWatch, IdleWaitsEndAtTheLimitOldestFirst) {
  TTold told;
  TConnectionWatch watch;
  TNamedConnection first("first", told), second("second", told), third("third", told);
  watch.WatchIdle(first);
  watch.WatchIdle(second);
  const Clock::time_point second_waits_by = Clock::now();
  std::this_thread::sleep_for(2ms);
  watch.WatchIdle(third);

  watch.Sweep(Clock::now(), 1h, false);
  EXPECT_TRUE(told.empty());
  // The first two have waited the limit at this time, the third 2 ms less.
  watch.Sweep(second_waits_by + 1h, 1h, false);
  EXPECT_EQ(told, (TTold{"first idled out", "second idled out"}));
  // One taken off is not told again; the one left is, in its time.
  watch.Sweep(Clock::now() + 1h, 1h, false);
  EXPECT_EQ(told, (TTold{"first idled out", "second idled out", "third idled out"}));
}

TEST(ConnectionWatch, BusyConnectionsTickAndLeavingStopsIt) {
  TTold told;
  TConnectionWatch watch;
  TNamedConnection first("first", told), second("second", told), third("third", told);
  watch.WatchBusy(first);
  watch.WatchIdle(second);
  watch.WatchBusy(third);
  // Busy ones tick whatever the time; they do not idle out.
  watch.Sweep(Clock::now() + 1h, 1h, false);
  EXPECT_EQ(told, (TTold{"first ticks", "third ticks", "second idled out"}));

  told.clear();
  watch.WatchIdle(first);  // from busy to idle: timed from now
  watch.WatchBusy(second);
  watch.Forget(third);
  watch.Forget(third);  // on no list: nothing
  watch.Sweep(Clock::now(), 1h, false);
  EXPECT_EQ(told, TTold{"second ticks"});

  // Left from the middle and from either end of the idle list.
  told.clear();
  watch.Forget(second);
  watch.WatchIdle(second);
  watch.WatchIdle(third);
  watch.Forget(second);
  watch.Forget(first);
  watch.Sweep(Clock::now() + 1h, 1h, false);
  EXPECT_EQ(told, TTold{"third idled out"});
}

TEST(ConnectionWatch, StoppingEndsEveryIdleWait) {
  TTold told;
  TConnectionWatch watch;
  TNamedConnection first("first", told), second("second", told), busy("busy", told);
  watch.WatchIdle(first);
  watch.WatchIdle(second);
  watch.WatchBusy(busy);
  watch.Sweep(Clock::now(), 1h, true);
  EXPECT_EQ(told, (TTold{"busy ticks", "first stops", "second stops"}));
  told.clear();
  watch.Sweep(Clock::now(), 1h, true);
  EXPECT_EQ(told, TTold{"busy ticks"});
  watch.Forget(busy);
}

}  // namespace
}  // namespace quorlin
