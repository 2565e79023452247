// The byte comparison used for secrets (token signatures, password stamps,
// plain passwords kept from before): it must see every byte, the first and the
// last included, and texts of different lengths.
#include "common/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace quorlin {
namespace {

TEST(CryptoTest, EqualInConstantTimeComparesEveryByteAndTheLength) {
  const std::string secret = "0123456789abcdef";
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"equal", secret, secret, true},
      {"first byte differs", secret, "X123456789abcdef", false},
      {"middle byte differs", secret, "01234567X9abcdef", false},
      {"last byte differs", secret, "0123456789abcdeX", false},
      {"last bit of the last byte differs", "123456", "123457", false},
      {"shorter", secret, "0123456789abcde", false},
      {"longer", secret, secret + "0", false},
      {"empty against text", "", secret, false},
      {"text against empty", secret, "", false},
      {"both empty", "", "", true},
      {"embedded NUL counts", std::string("ab\0c", 4), std::string("ab\0d", 4), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualInConstantTime(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(EqualInConstantTime(c.b, c.a), c.equal) << c.name << " (swapped)";
  }
}

}  // namespace
}  // namespace quorlin
