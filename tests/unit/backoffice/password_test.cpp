// Password verifiers: the argon2id PHC form, salting, and the plain-text
// comparison of values kept from before.
#include "backoffice/password.h"

#include <gtest/gtest.h>

namespace quorlin {
namespace {

TEST(PasswordTest, VerifierIsSaltedArgon2idThatAcceptsOnlyItsPassword) {
  const std::string first = MakePasswordVerifier("S3cret!");
  const std::string second = MakePasswordVerifier("S3cret!");
  EXPECT_TRUE(first.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << first;
  EXPECT_NE(first, second);  // a fresh salt each time
  EXPECT_TRUE(IsPasswordVerifier(first));
  EXPECT_TRUE(VerifyPassword(first, "S3cret!"));
  EXPECT_TRUE(VerifyPassword(second, "S3cret!"));
  EXPECT_FALSE(VerifyPassword(first, "s3cret!"));
  EXPECT_FALSE(VerifyPassword(first, ""));
  EXPECT_EQ(first.find("S3cret!"), std::string::npos);
}

TEST(PasswordTest, StoredValuesOutsideTheVerifierFormCompareExactly) {
  struct Case {
    const char* stored;
    const char* typed;
    bool accepted;
  };
  const Case cases[] = {
      {"123456", "123456", true},
      {"123456", "123457", false},  // only the last byte differs
      {"123456", "023456", false},  // only the first
      {"123456", "124456", false},  // only a middle one
      {"123456", "12345", false},   // a prefix of the stored value
      {"123456", "1234567", false},
      {"123456", "", false},
      {"Abc", "abc", false},                            // letter case counts
      {"abc", "abc ", false},                           // so does a trailing blank
      {"$argon2id$broken", "$argon2id$broken", false},  // a damaged verifier matches nothing
      {"$2y$10$abc", "$2y$10$abc", true},               // other schemes are plain values here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyPassword(c.stored, c.typed), c.accepted) << c.stored << " / " << c.typed;
  }
  EXPECT_FALSE(IsPasswordVerifier("123456"));
}

}  // namespace
}  // namespace quorlin
