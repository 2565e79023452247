#include "backoffice/sign_in_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quorlin {
namespace {

using namespace std::chrono_literals;

// A limiter whose clock the test moves by hand: 3 failures per pair (name,
// address), 5 per name from everywhere (soft), 8 per address.
class SignInLimiterTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  TSignInLimiter limiter_{[this] { return now_; }};
  const TSignInLimits limits_{3, 5, 8, 15min};

  void Fail(const std::string& user, const std::string& address, int times = 1) {
    for (int i = 0; i < times; ++i) limiter_.RecordFailure(user, address, limits_);
  }
  TSignInVerdict Check(const std::string& user, const std::string& address) {
    return limiter_.Check(user, address, limits_);
  }
  static constexpr TSignInVerdict kAllowed = TSignInVerdict::kAllowed;
  static constexpr TSignInVerdict kNeedsCode = TSignInVerdict::kNeedsCode;
  static constexpr TSignInVerdict kRefused = TSignInVerdict::kRefused;
};

TEST_F(SignInLimiterTest, AGuesserIsRefusedForTheNameFromItsAddressOnly) {
  Fail("admin", "10.0.0.2", 2);
  EXPECT_EQ(Check("admin", "10.0.0.2"), kAllowed);
  Fail("admin", "10.0.0.2");
  EXPECT_EQ(Check("admin", "10.0.0.2"), kRefused);
  // Other letters and blanks do not make it another name.
  EXPECT_EQ(Check(" ADMIN ", "10.0.0.2"), kRefused);
  // The owner of the name, elsewhere, and other names from the guesser's address.
  EXPECT_EQ(Check("admin", "10.0.0.1"), kAllowed);
  EXPECT_EQ(Check("alice", "10.0.0.2"), kAllowed);

  now_ += 15min - 1s;
  EXPECT_EQ(Check("admin", "10.0.0.2"), kRefused);
  now_ += 1s;
  EXPECT_EQ(Check("admin", "10.0.0.2"), kAllowed);
}

TEST_F(SignInLimiterTest, ANameGuessedFromManyAddressesAsksForACode) {
  for (int i = 0; i < 4; ++i) Fail("admin", "10.0.1." + std::to_string(i));
  EXPECT_EQ(Check("admin", "10.0.0.1"), kAllowed);
  Fail("admin", "10.0.1.9");
  EXPECT_EQ(Check("admin", "10.0.0.1"), kNeedsCode);
  EXPECT_EQ(Check("Admin", "10.0.1.0"), kNeedsCode);
  EXPECT_EQ(Check("alice", "10.0.0.1"), kAllowed);
  // A hard limit still wins over the soft one.
  Fail("admin", "10.0.1.0", 2);
  EXPECT_EQ(Check("admin", "10.0.1.0"), kRefused);
  now_ += 15min;
  EXPECT_EQ(Check("admin", "10.0.0.1"), kAllowed);
}

TEST_F(SignInLimiterTest, TheWindowSlidesOverEachFailure) {
  Fail("admin", "a");
  now_ += 10min;
  Fail("admin", "a", 2);
  EXPECT_EQ(Check("admin", "a"), kRefused);
  now_ += 5min;  // the first failure left the window; two remain
  EXPECT_EQ(Check("admin", "a"), kAllowed);
  Fail("admin", "a");
  EXPECT_EQ(Check("admin", "a"), kRefused);
}

TEST_F(SignInLimiterTest, AnAddressIsRefusedAtItsOwnLimitWhateverTheName) {
  for (int i = 0; i < 8; ++i) Fail("user" + std::to_string(i), "10.0.0.9");
  EXPECT_EQ(Check("someone-new", "10.0.0.9"), kRefused);
  EXPECT_EQ(Check("someone-new", "10.0.0.10"), kAllowed);
}

TEST_F(SignInLimiterTest, SuccessClearsThePairAndTheNameButNotTheAddress) {
  Fail("admin", "10.0.0.1", 3);
  for (int i = 0; i < 2; ++i) Fail("admin", "10.0.2." + std::to_string(i));
  for (int i = 0; i < 5; ++i) Fail("user" + std::to_string(i), "10.0.0.1");
  EXPECT_EQ(Check("admin", "10.0.0.1"), kRefused);
  EXPECT_EQ(Check("admin", "10.0.0.3"), kNeedsCode);
  limiter_.RecordSuccess("Admin", "10.0.0.3");
  EXPECT_EQ(Check("admin", "10.0.0.3"), kAllowed);
  EXPECT_EQ(Check("admin", "10.0.0.1"), kRefused);  // the guesser's pair and address stay
  limiter_.RecordSuccess("admin", "10.0.0.1");
  EXPECT_EQ(Check("admin", "10.0.0.1"), kRefused);  // the address still has its eight
  EXPECT_EQ(Check("admin", "10.0.0.4"), kAllowed);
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
  EXPECT_EQ(Check("n" + last, "a" + last), kRefused);
}

}  // namespace
}  // namespace quorlin
