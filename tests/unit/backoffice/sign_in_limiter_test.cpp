#include "backoffice/sign_in_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quorlin {
namespace {

using namespace std::chrono_literals;

// A limiter whose clock the test moves by hand.
class SignInLimiterTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  TSignInLimiter limiter_{[this] { return now_; }};
  const TSignInLimits limits_{3, 5, 15min};

  void Fail(const std::string& user, const std::string& address, int times = 1) {
    for (int i = 0; i < times; ++i) limiter_.RecordFailure(user, address, limits_);
  }
  bool Allowed(const std::string& user, const std::string& address) {
    return limiter_.Allowed(user, address, limits_);
  }
};

TEST_F(SignInLimiterTest, AUserNameIsRefusedFromEveryAddressAtItsLimitUntilTheWindowPasses) {
  Fail("admin", "10.0.0.1", 2);
  EXPECT_TRUE(Allowed("admin", "10.0.0.1"));
  Fail("admin", "10.0.0.2");
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    EXPECT_FALSE(Allowed("admin", address)) << address;
  }
  // Other letters and blanks do not make it another name.
  EXPECT_FALSE(Allowed(" ADMIN ", "10.0.0.3"));
  EXPECT_TRUE(Allowed("alice", "10.0.0.3"));

  now_ += 15min - 1s;
  EXPECT_FALSE(Allowed("admin", "10.0.0.3"));
  now_ += 1s;
  EXPECT_TRUE(Allowed("admin", "10.0.0.3"));
}

TEST_F(SignInLimiterTest, TheWindowSlidesOverEachFailure) {
  Fail("admin", "a");
  now_ += 10min;
  Fail("admin", "a", 2);
  EXPECT_FALSE(Allowed("admin", "a"));
  now_ += 5min;  // the first failure left the window; two remain
  EXPECT_TRUE(Allowed("admin", "a"));
  Fail("admin", "a");
  EXPECT_FALSE(Allowed("admin", "a"));
}

TEST_F(SignInLimiterTest, AnAddressIsRefusedAtItsOwnLimitWhateverTheName) {
  for (int i = 0; i < 5; ++i) Fail("user" + std::to_string(i), "10.0.0.9");
  EXPECT_FALSE(Allowed("someone-new", "10.0.0.9"));
  EXPECT_TRUE(Allowed("someone-new", "10.0.0.10"));
}

TEST_F(SignInLimiterTest, SuccessClearsTheNameButNotTheAddress) {
  Fail("admin", "10.0.0.1", 3);
  for (int i = 0; i < 2; ++i) Fail("user" + std::to_string(i), "10.0.0.1");
  EXPECT_FALSE(Allowed("admin", "10.0.0.2"));
  limiter_.RecordSuccess("Admin");
  EXPECT_TRUE(Allowed("admin", "10.0.0.2"));
  EXPECT_FALSE(Allowed("admin", "10.0.0.1"));  // the address still has its five
}

TEST_F(SignInLimiterTest, MemoryStaysBoundedUnderManyNames) {
  // More names than are tracked, all failing within the window: the newest
  // ones are still counted after the oldest were forgotten.
  const size_t names = TSignInLimiter::kMaxTrackedKeys + 1000;
  for (size_t i = 0; i < names; ++i) {
    if (i % 1000 == 0) now_ += 1ms;
    limiter_.RecordFailure("n" + std::to_string(i), "a" + std::to_string(i), limits_);
  }
  const std::string last = std::to_string(names - 1);
  limiter_.RecordFailure("n" + last, "a" + last, limits_);
  limiter_.RecordFailure("n" + last, "a" + last, limits_);
  EXPECT_FALSE(Allowed("n" + last, "elsewhere"));
}

}  // namespace
}  // namespace quorlin
