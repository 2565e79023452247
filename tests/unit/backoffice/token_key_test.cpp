// The token signing key that --init-db gives a fresh installation.
#include "backoffice/token_key.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/json.h"
#include "config/config.h"
#include "support/temp_dir.h"

namespace quorlin {
namespace {

// The key exists twice here, in the Config() held in memory and in config.json, which starts with
// "qr7k2". Tests set the one in memory, and StoredKey() shows whether the file followed.
class TokenKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("config.json", R"({"A":1,"BackOffice":{"TokenKey":"qr7k2","TokenIssuer":"x"}})");
    EditConfig([&](TConfig& config) { config.config_path = dir_.path() + "config.json"; });
    EditConfig([&](TConfig& config) { config.password_key.clear(); });
  }
  // Config() outlives each test, so a key or cipher left in it would reach the next one.
  void TearDown() override {
    EditConfig([&](TConfig& config) { config.BackOffice = TBackOfficeParams{}; });
    EditConfig([&](TConfig& config) { config.password_key.clear(); });
  }

  // ASSERT_* cannot be used in a function that returns a value, hence EXPECT_TRUE. Both Find
  // results are dereferenced unchecked, so the file must keep BackOffice.TokenKey.
  std::string StoredKey() const {
    TJsonValue config;
    EXPECT_TRUE(ParseJson(dir_.Read("config.json"), config));
    return config.Find("BackOffice")->Find("TokenKey")->ValueText();
  }

  testing::TempDir dir_;
  std::ostringstream out_;
};

TEST_F(TokenKeyTest, AnEmptyOrRetiredKeyIsReplacedByARandomOne) {
  for (const char* old_key : {"", "  ", "qr7k2"}) {
    // Only the key in memory is put back; from the second round on, the file still holds the key
    // written by the round before.
    EditConfig([&](TConfig& config) { config.BackOffice.TokenKey = old_key; });
    ASSERT_TRUE(EnsureTokenSigningKey(out_)) << out_.str();
    const std::string key = StoredKey();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(Config().BackOffice.TokenKey, key);
    EXPECT_NE(out_.str().find("wrote a new random token signing key"), std::string::npos);
    EXPECT_EQ(out_.str().find(key), std::string::npos) << "the key is not shown";
  }
  // Two installations never share a key.
  EditConfig([&](TConfig& config) { config.BackOffice.TokenKey.clear(); });
  const std::string first = StoredKey();
  ASSERT_TRUE(EnsureTokenSigningKey(out_));
  EXPECT_NE(StoredKey(), first);
}

TEST_F(TokenKeyTest, TheOperatorsKeyIsKept) {
  // The file still holds the retired "qr7k2", so this passes only if the key in memory decides.
  EditConfig([&](TConfig& config) { config.BackOffice.TokenKey = "an operator's own key"; });
  EXPECT_TRUE(EnsureTokenSigningKey(out_));
  EXPECT_EQ(StoredKey(), "qr7k2");  // the file was not touched
  EXPECT_TRUE(out_.str().empty());
}

TEST_F(TokenKeyTest, AKeyThatCannotBeStoredIsReportedAsAFailure) {
  EditConfig([&](TConfig& config) { config.BackOffice.TokenKey.clear(); });
  // A password_key that is set makes the call refuse before the file changes.
  EditConfig([&](TConfig& config) { config.password_key = "cipher"; });
  EXPECT_FALSE(EnsureTokenSigningKey(out_));
  EXPECT_NE(out_.str().find("enciphered"), std::string::npos) << out_.str();
  EXPECT_EQ(StoredKey(), "qr7k2");

  // Cleared again so that the path, whose folder was never made, is the only cause of the second
  // failure.
  EditConfig([&](TConfig& config) { config.password_key.clear(); });
  EditConfig([&](TConfig& config) { config.config_path = dir_.path() + "missing/config.json"; });
  EXPECT_FALSE(EnsureTokenSigningKey(out_));
  EXPECT_NE(out_.str().find("could not be written"), std::string::npos) << out_.str();
  // A key that could not be saved must not stay in use in memory either.
  EXPECT_TRUE(Config().BackOffice.TokenKey.empty());
}

TEST(UsableTokenKeyTest, BlankAndRetiredKeysAreNotUsable) {
  for (const char* key : {"", " \t", "qr7k2"}) EXPECT_FALSE(IsUsableTokenKey(key)) << key;
  // "qr7k2x" shows that the whole key is compared, not its beginning, and "short" that five
  // characters are enough.
  for (const char* key : {"short", "qr7k2x", "0123456789abcdef0123456789abcdef"}) {
    EXPECT_TRUE(IsUsableTokenKey(key)) << key;
  }
}

}  // namespace
}  // namespace quorlin
