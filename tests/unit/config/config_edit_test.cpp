/*
 * Checks that one string setting can be changed in a JSON file without rewriting the rest.
 * WithConfigString works on text alone and is compared byte for byte, then parsed again to show
 * that the result is still JSON. StoreConfigString makes such a change in a file on disk, where
 * the tests also look at the access bits, at leftovers and at what a failure leaves behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "config/config_edit.h"
#include "support/temp_dir.h"

namespace quorlin {
namespace {

// Each case sets Office.Key to new"v, whose quote has to come out as \" in the file. Whole texts
// are compared, so a changed blank or a reordered member fails too.
TEST(ConfigEditTest, OneMemberChangesAndTheRestOfTheFileStaysAsWritten) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"value replaced",
       "{\n  \"A\": 1,\n  \"Office\": { \"Key\": \"old\", \"Other\": \"x\" }\n}\n",
       "{\n  \"A\": 1,\n  \"Office\": { \"Key\": \"new\\\"v\", \"Other\": \"x\" }\n}\n"},
      {"escaped old value", R"({"Office":{"Key":"a\"b\\","B":2}})",
       R"({"Office":{"Key":"new\"v","B":2}})"},
      {"non-string old value", R"({"Office":{"Key":null}})", R"({"Office":{"Key":"new\"v"}})"},
      {"member of the same name elsewhere untouched", R"({"Key":"top","Office":{"Key":"old"}})",
       R"({"Key":"top","Office":{"Key":"new\"v"}})"},
      {"member added first", R"({"Office":{"B":2}})",
       "{\"Office\":{\n    \"Key\": \"new\\\"v\",\"B\":2}}"},
      {"member added to an empty object", R"({"Office":{}})",
       "{\"Office\":{\n    \"Key\": \"new\\\"v\"\n  }}"},
      {"section added", R"({"A":[1,{"Office":{}}]})",
       "{\n  \"Office\": {\n    \"Key\": \"new\\\"v\"\n  },\"A\":[1,{\"Office\":{}}]}"},
      {"section added to an empty file object", "{}",
       "{\n  \"Office\": {\n    \"Key\": \"new\\\"v\"\n  }\n}"},
      {"byte-order mark kept", "\xEF\xBB\xBF{\"Office\":{\"Key\":\"\"}}",
       "\xEF\xBB\xBF{\"Office\":{\"Key\":\"new\\\"v\"}}"},
  };
  for (const auto& c : cases) {
    const std::string changed = WithConfigString(c.text, "Office", "Key", "new\"v");
    EXPECT_EQ(changed, c.expected) << c.name;
    TJsonValue parsed;
    // The three bytes of the byte-order mark are not JSON, so they are cut off before parsing.
    const std::string_view json =
        std::string_view(changed).substr(changed.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    // Stops the test here on failure, because the next line follows the pointers Find returns
    // without checking them.
    ASSERT_TRUE(ParseJson(json, parsed)) << c.name;
    EXPECT_EQ(parsed.Find("Office")->Find("Key")->ValueText(), "new\"v") << c.name;
  }
}

TEST(ConfigEditTest, TextThatIsNotAConfigurationObjectIsRefused) {
  // In order: nothing at all, an array at the top, a section that is a number, an object cut
  // short, and plain words.
  for (const char* text : {"", "[1]", "{\"Office\": 3}", "{\"Office\": {", "not json"}) {
    EXPECT_THROW(WithConfigString(text, "Office", "Key", "v"), std::runtime_error) << text;
  }
}

TEST(ConfigEditTest, StoringReplacesTheFileAndTakesAccessFromOtherUsers) {
  const testing::TempDir dir;
  const std::string path = dir.path() + "config.json";
  dir.Write("config.json", R"({"Office":{"Key":""}})");
  ::chmod(path.c_str(), 0644);

  StoreConfigString(path, "Office", "Key", "secret");
  EXPECT_EQ(dir.Read("config.json"), R"({"Office":{"Key":"secret"}})");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The file began as 0644. The read bit of other users is gone and the group keeps its own; the
  // mask drops the file type bits from st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // No file with the added ".new" ending may stay beside the stored one.
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));

  // A broken file is left exactly as it was.
  dir.Write("config.json", "{broken");
  EXPECT_THROW(StoreConfigString(path, "Office", "Key", "x"), std::runtime_error);
  EXPECT_EQ(dir.Read("config.json"), "{broken");
  EXPECT_THROW(StoreConfigString(dir.path() + "absent.json", "Office", "Key", "x"),
               std::runtime_error);
}

}  // namespace
}  // namespace quorlin
