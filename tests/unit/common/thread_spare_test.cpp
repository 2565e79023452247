// The per-thread spare room of short-lived containers: a room given back is
// taken by the next container on the same thread, a large room is freed
// rather than kept, and threads and tags do not share spares.
#include "common/thread_spare.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quorlin {
namespace {

// A vector holding a room of at least `capacity` elements and some values.
std::vector<int> Filled(size_t capacity) {
  std::vector<int> values(capacity, 7);
  return values;
}

TEST(ThreadSpareTest, RoomGivenBackIsTakenEmptyOnTheSameThread) {
  struct TGivenTag;  // each test has spares of its own
  using TSpare = TThreadSpare<std::vector<int>, 64, TGivenTag>;
  std::vector<int> first = Filled(40);
  const int* room = first.data();
  TSpare::Give(first);
  EXPECT_EQ(first.capacity(), 0u) << "the given container holds no room";

  std::vector<int> next;
  TSpare::Take(next);
  EXPECT_TRUE(next.empty());
  EXPECT_GE(next.capacity(), 40u);
  EXPECT_EQ(next.data(), room) << "the same room, not a new allocation";

  std::vector<int> after;
  TSpare::Take(after);
  EXPECT_EQ(after.capacity(), 0u) << "one spare only";
}

TEST(ThreadSpareTest, RoomAboveTheLimitIsFreedNotKept) {
  struct TLimitTag;
  using TSpare = TThreadSpare<std::vector<int>, 64, TLimitTag>;
  std::vector<int> large = Filled(1000);
  TSpare::Give(large);
  EXPECT_EQ(large.capacity(), 0u);
  std::vector<int> next;
  TSpare::Take(next);
  EXPECT_EQ(next.capacity(), 0u) << "a large room would stay with the thread for good";
}

TEST(ThreadSpareTest, ThreadsAndTagsHaveSparesOfTheirOwn) {
  struct TFirstTag;
  struct TSecondTag;
  using TFirst = TThreadSpare<std::string, 1024, TFirstTag>;
  using TSecond = TThreadSpare<std::string, 1024, TSecondTag>;
  std::string text(500, 'x');
  TFirst::Give(text);

  std::string other_tag;
  TSecond::Take(other_tag);
  EXPECT_LT(other_tag.capacity(), 500u);

  size_t taken_elsewhere = 0;
  std::thread([&taken_elsewhere] {
    std::string on_other_thread;
    TFirst::Take(on_other_thread);
    taken_elsewhere = on_other_thread.capacity();
  }).join();
  EXPECT_LT(taken_elsewhere, 500u);

  std::string here;
  TFirst::Take(here);
  EXPECT_GE(here.capacity(), 500u);
}

}  // namespace
}  // namespace quorlin
