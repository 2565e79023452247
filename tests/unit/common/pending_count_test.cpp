// TPendingCount: what runs once the operations in flight have ended.
#include "common/pending_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorlin {
namespace {

TEST(PendingCount, RunsTheWaiterOnceTheLastOperationEnds) {
  TPendingCount pending;
  int called = 0;
  pending.WhenNoneLeft([&] { ++called; });
  EXPECT_EQ(called, 1) << "nothing in flight: at once";

  pending.Add();
  pending.Add();
  // Two Add() calls need two Done() calls; the second runs the waiter before it returns, so called
  // can be read straight after.
  pending.WhenNoneLeft([&] { ++called; });
  pending.Done();
  EXPECT_EQ(called, 1) << "one still in flight";
  EXPECT_TRUE(pending.Busy());
  pending.Done();
  EXPECT_EQ(called, 2);
  EXPECT_FALSE(pending.Busy());
  pending.Add();
  pending.Done();
  EXPECT_EQ(called, 2) << "a waiter runs once";
}

TEST(PendingCount, AFailureIsTakenOnce) {
  TPendingCount pending;
  pending.Add();
  pending.Add();
  // The failure is reported by the first Done() and must outlast the plain one that follows.
  pending.Done(true);
  pending.Done();
  EXPECT_TRUE(pending.TakeFailure());
  EXPECT_FALSE(pending.TakeFailure());
}

TEST(PendingCount, WaitAndTheWaiterSeeTheEndOfOperationsOnOtherThreads) {
  TPendingCount pending;
  std::atomic<int> ended{0};
  // All four are added before the waiter is set and the thread starts; with a count of zero the
  // waiter would run at once and see ended at 0.
  for (int i = 0; i < 4; ++i) pending.Add();
  std::atomic<bool> resumed{false};
  pending.WhenNoneLeft([&] { resumed = ended.load() == 4; });
  std::thread other([&] {
    for (int i = 0; i < 4; ++i) {
      ++ended;
      pending.Done();
    }
  });
  pending.Wait();
  EXPECT_EQ(ended.load(), 4);
  // The last Done() runs the waiter on the other thread, so join before reading resumed.
  other.join();
  EXPECT_TRUE(resumed.load());
}

}  // namespace
}  // namespace quorlin
