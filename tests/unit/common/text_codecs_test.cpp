#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/base64.h"
#include "common/random.h"
#include "common/script_text.h"
#include "common/url_codec.h"

namespace quorlin {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(Tools, PathForms) {
  const TextCase paths[] = {
      {"C:/site//Resources/config.json", "C:/site/Resources/config.json"},
      {"\\\\server\\share", "/server/share"},
      {"Resources\\config.json", "Resources/config.json"},
      {"a\\\\\\b", "a//b"},  // three backslashes: the pair first, then the single one
      {"/already/fine", "/already/fine"},
      {"", ""},
  };
  for (const TextCase& c : paths) EXPECT_EQ(TTool::PathFmt(c.input), c.expected) << c.input;
  EXPECT_EQ(TTool::UrlFmt("\\admin\\\\user//list"), "/admin/user/list");
  EXPECT_EQ(TTool::UrlFmt("///a"), "//a");  // "//" is replaced in one pass
}

TEST(Tools, UrlDecode) {
  const TextCase cases[] = {
      {"a%20b+c", "a b+c"},
      {"%E4%B8%AD%e6%96%87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"%u4E2D%u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"%uD83D%uDE00", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
      {"x%zzy", "xy"},                       // "%" and the two characters after it dropped
      {"x%u12G4", "x2G4"},
      {"end%4", "end"},
      {"%FF", "\xEF\xBF\xBD"},         // a byte that is not UTF-8
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // characters beyond ASCII pass through
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(TTool::URLDecode(c.input), c.expected) << c.input;
}

TEST(Tools, UrlEncode) {
  const TextCase cases[] = {
      {"/a b/c+d?x=1+2&y=a b", "/a%20b/c%2Bd?x=1+2&y=a%20b"},
      {"/p%20q/%zz", "/p%20q/%25zz"},  // an existing escape stays, a bare "%" is encoded
      {"/\xE4\xB8\xAD", "/%E4%B8%AD"},
      {"*<>#\"{}|\\^[]`", "%2A%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60"},
      {"/keep-._~!$&'()=:@,;", "/keep-._~!$&'()=:@,;"},
      {"?q=?", "?q=?"},  // only the first "?" splits; the rest is query text
  };
  for (const TextCase& c : cases) EXPECT_EQ(TTool::URLEncode(c.input), c.expected) << c.input;
  EXPECT_EQ(TTool::URLDecode(TTool::URLEncode("/\xE4\xB8\xAD x")), "/\xE4\xB8\xAD x");
}

TEST(Tools, UnicodeEscapes) {
  EXPECT_EQ(TTool::Unicode("ab"), "\\u0061\\u0062");
  EXPECT_EQ(TTool::Unicode("\xE4\xB8\xAD"), "\\u4e2d");
  EXPECT_EQ(TTool::Unicode("\xF0\x9F\x98\x80"), "\\ud83d\\ude00");

  const TextCase encode[] = {
      {"\xE4\xB8\xAD\xE6\x96\x87", "\\u4E2D\\u6587"},
      {"\xC3\xA9", "\xC3\xA9"},                             // é is not in the range and stays
      {"\xE9\xBE\xA5\xE9\xBE\xA6", "\\u9FA5\xE9\xBE\xA6"},  // U+9FA5 is the last one escaped
      {"\xE3\x80\x82", "\xE3\x80\x82"},                     // ideographic full stop stays
      {"\n", "\\\\n"},
      {"a\"b", "a\\\"b"},
  };
  for (const TextCase& c : encode) {
    EXPECT_EQ(TTool::UnicodeEncode(c.input), c.expected) << c.input;
  }

  const TextCase decode[] = {
      {"ab\\u4e2dcd",
       "ab\xE4\xB8\xAD"
       "cd"},
      {"\\u4E2D\\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"\\u12", "\\u12"},  // too short: stays
      {"\\u12x4z", "\\u12x4z"},
      {"\\U4e2d", "\\U4e2d"},
  };
  for (const TextCase& c : decode) {
    EXPECT_EQ(TTool::UnicodeDecode(c.input), c.expected) << c.input;
  }
}

TEST(Tools, StringFormat) {
  // Each step in order: the first five control characters get their backslash
  // doubled by step 6, just like CR and LF, which steps 9 and 10 write doubled.
  EXPECT_EQ(TTool::StringFormat("\a\b\f\t\v"), "\\\\a\\\\b\\\\f\\\\t\\\\v");
  EXPECT_EQ(TTool::StringFormat("\r\n"), "\\\\r\\\\n");
  EXPECT_EQ(TTool::StringFormat("a\\b\"c?d'e"), "a\\\\b\\\"c\\?d'e");
  EXPECT_EQ(TTool::StringFormatF("a\\b\"\n"), "a\\\\b\"\n");
}

TEST(Tools, Base64) {
  const TextCase cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"a\xE4\xB8\xAD"
       "b",
       "YT9i"},  // "a?b"
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(TTool::Base64Encode(c.input), c.expected) << c.input;
  }
  EXPECT_EQ(TTool::Base64Decode("Zm9vYmFy"), "foobar");
  EXPECT_EQ(TTool::Base64Decode("/w=="), "?");  // bytes are read as ASCII
  EXPECT_EQ(TTool::Base64Decode("Zm9v!"), "");

  std::string bytes;
  ASSERT_TRUE(TTool::Base64DecodeBytes("Zm9v\r\nYmE=", bytes));
  EXPECT_EQ(bytes, "fooba");
  ASSERT_TRUE(TTool::Base64DecodeBytes("Zm8", bytes));  // padding may be left out
  EXPECT_EQ(bytes, "fo");
  for (const char* bad : {"Z", "Zm9vY", "Zg===", "Zg=x", "Z===", "Zm-v", "Zm_v"}) {
    EXPECT_FALSE(TTool::Base64DecodeBytes(bad, bytes)) << bad;
  }
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<char>(i);
  ASSERT_TRUE(TTool::Base64DecodeBytes(TTool::Base64EncodeBytes(all), bytes));
  EXPECT_EQ(bytes, all);
}

TEST(Tools, Guid) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string guid = TTool::GetGUID();
    ASSERT_EQ(guid.size(), 32u);
    EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace quorlin
