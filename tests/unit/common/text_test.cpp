#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorlin {
namespace {

// Outside text in a log line: no control character survives (so no text can
// start a line of its own), bytes that are not UTF-8 are shown as escapes, and
// long text is cut at a character boundary with its full length named.
TEST(EscapeForLog, EscapesControlsAndCutsLongText) {
  struct Case {
    std::string text;
    size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"/menu/Del/1", 512, "/menu/Del/1"},
      {"/a\r\n2026-01-01 00:00:00  forged", 512, "/a\\r\\n2026-01-01 00:00:00  forged"},
      {std::string("x\0y\x1B[31m\x7F\tz", 11), 512, "x\\x00y\\x1B[31m\\x7F\\tz"},
      {"/\xFF\xFE", 512, "/\\xFF\\xFE"},
      {"/\xC0\xAE", 512, "/\\xC0\\xAE"},  // overlong "." is not UTF-8
      {"\xE4\xB8\xAD\xE6\x96\x87", 512, "\xE4\xB8\xAD\xE6\x96\x87"},
      {"abcdef", 4, "abcd...[cut, 6 bytes]"},
      {"ab\xE4\xB8\xAD", 4, "ab...[cut, 5 bytes]"},  // not half a character
      {"abcd", 4, "abcd"},
      {"", 4, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeForLog(c.text, c.limit), c.expected) << c.text;
  }
  const std::string long_path = "/menu/Del/1/" + std::string(30000, 'A');
  const std::string logged = EscapeForLog(long_path);
  EXPECT_EQ(logged, long_path.substr(0, kLoggedTextLimit) + "...[cut, 30012 bytes]");
}

TEST(IsValidUtf8, RefusesOverlongSurrogateAndCutSequences) {
  EXPECT_TRUE(IsValidUtf8("plain \xE4\xB8\xAD \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xFF", "\xC0\xAE", "\xED\xA0\x80", "\xE4\xB8", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
  // ASCII is scanned a word at a time: a sequence, good or bad, may start at
  // any offset, inside a word, across two, or in the tail after the last one.
  for (size_t offset = 0; offset < 20; ++offset) {
    const std::string ascii(offset, 'a');
    EXPECT_TRUE(IsValidUtf8(ascii + "\xE4\xB8\xAD" + ascii)) << offset;
    for (const char* bad : {"\xFF", "\xC0\xAE", "\xE4\xB8"}) {
      EXPECT_FALSE(IsValidUtf8(ascii + bad)) << offset << " " << bad;
      EXPECT_FALSE(IsValidUtf8(ascii + bad + "tail of ascii")) << offset << " " << bad;
    }
  }
}

}  // namespace
}  // namespace quorlin
