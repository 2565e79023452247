#include "http/busy_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quorlin {
namespace {

// Counts its lives, so that a test sees each one end.
struct TCounted {
  explicit TCounted(int& alive_count) : alive(alive_count) { ++alive; }
  ~TCounted() { --alive; }
  TCounted(const TCounted&) = delete;
  TCounted& operator=(const TCounted&) = delete;

  int& alive;
  std::string text = "state";
};

TEST(BusyPage, HoldsItsStateAndReadBufferUntilReset) {
  int alive = 0;
  {
    TOnBusyPage<TCounted> page;
    EXPECT_FALSE(page);
    ASSERT_TRUE(page.Emplace(alive));
    EXPECT_EQ(alive, 1);
    // The whole read buffer is the page's, apart from the state.
    std::memset(page.ReadBuffer(), 'x', TBusyPage::kReadSize);
    EXPECT_EQ(page->text, "state");

    page.Reset();
    EXPECT_FALSE(page);
    EXPECT_EQ(alive, 0);
    page.Reset();  // holds nothing: nothing

    // Pages come back from the cache: the state is made anew on each.
    for (int round = 0; round < 20; ++round) {
      ASSERT_TRUE(page.Emplace(alive));
      ASSERT_TRUE(page.Emplace(alive));  // ends the state it held
      EXPECT_EQ(alive, 1);
      EXPECT_EQ(page->text, "state");
      page.Reset();
    }
    ASSERT_TRUE(page.Emplace(alive));
  }
  EXPECT_EQ(alive, 0);  // the holder's end ends its state
}

}  // namespace
}  // namespace quorlin
