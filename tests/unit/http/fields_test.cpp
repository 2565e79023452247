/*
 * Checks the decoding and encoding of URL text, the splitting of queries and cookie-like headers
 * into fields, and the list that holds those fields. Splitting a whole text is the reference for
 * the single-field search, which must give the same value or refuse the same input. Field counts
 * are limited, and the two report an excess differently: the split throws, the search returns no
 * value.
 */
#include "http/fields.h"

#include <gtest/gtest.h>

namespace quorlin {
namespace {

TEST(PercentDecode, DecodesEscapesAndKeepsBrokenOnes) {
  struct Case {
    std::string_view text;
    bool plus_is_blank;
    std::string_view expected;
  };
  // An escape counts only with two hex digits after the percent sign; "%zz" and the cut "%4" stay
  // as they are. "%00" becomes a real zero byte, so that expected value needs its explicit length
  // of 2.
  const Case cases[] = {
      {"a%20b", false, "a b"},
      {"%E4%b8%AD", false, "\xE4\xB8\xAD"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"100%", true, "100%"},
      {"%zz%4", true, "%zz%4"},
      {"%00x", false, std::string_view("\0x", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentDecode(c.text, c.plus_is_blank), c.expected) << c.text;
  }
}

TEST(PercentEncode, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  // The counter is an int because an eight-bit one would wrap before reaching 256 and never end
  // the loop.
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  const std::string encoded = PercentEncode(all);
  EXPECT_EQ(encoded.find_first_of(" &=+%\r\n", encoded.find("%FF") + 3), std::string::npos);
  // Decoding with plus as blank is the stricter check: a plus sign left unencoded would come back
  // as a blank.
  EXPECT_EQ(PercentDecode(encoded, true), all);
  EXPECT_EQ(PercentEncode("a b/\xE4\xB8\xAD-_.~"), "a%20b%2F%E4%B8%AD-_.~");
}

TEST(UrlPairs, DecodeThenJoinRebuildsTheQueryText) {
  const auto pairs = DecodeUrlPairs("x=1&&y=%E4%B8%AD&flag&a+b=c+d&e=%26%3D");
  // Five, not six: the empty part between the two "&" is dropped.
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[1].second, "\xE4\xB8\xAD");
  EXPECT_EQ(pairs[2].first, "flag");
  EXPECT_EQ(pairs[2].second, "");
  EXPECT_EQ(pairs[3].first, "a b");
  EXPECT_EQ(pairs[3].second, "c d");
  EXPECT_EQ(pairs[4].second, "&=");
  // Not the input byte for byte. Values are encoded again, with a blank as %20, but names go out
  // decoded ("a b"), and a bare "flag" gains its "=".
  EXPECT_EQ(JoinUrlPairs(pairs), "x=1&y=%E4%B8%AD&flag=&a b=c%20d&e=%26%3D");
}

TEST(SplitFields, SplitsDecodesAndHonoursQuotes) {
  // Each character of ";," separates on its own. Blanks around a part are dropped, a separator
  // inside quotes does not split, and the quotes stay in the value.
  const TFieldList fields = SplitFields("a=1;  b=x%20y, c=\"p;q\";;d", ";,", false);
  ASSERT_EQ(fields.Count(), 4u);
  EXPECT_EQ(fields.Values("b"), "x y");
  EXPECT_EQ(fields.Values("c"), "\"p;q\"");
  EXPECT_TRUE(fields.Contains("d"));
  EXPECT_EQ(fields.Values("d"), "");
  // Only the first "=" divides name from value.
  EXPECT_EQ(SplitFields("q=a+b&r=1=2", "&", true).Values("r"), "1=2");
  EXPECT_EQ(SplitFields("q=a+b", "&", true).Values("Q"), "a b");
  EXPECT_TRUE(SplitFields("", "&", true).Empty());
}

TEST(SplitFields, StopsAtTheFieldLimit) {
  // Empty parts are not fields and do not count.
  EXPECT_EQ(SplitFields("a=1&&b=2&c=3&", "&", true, 3).Count(), 3u);
  // The fourth part has no "=", yet it is a field and goes over the limit of 3.
  EXPECT_THROW(SplitFields("a=1&b=2&c=3&d", "&", true, 3), TTooManyFields);
}

// Finding one field must give what splitting them all gives.
TEST(FindFieldValue, AgreesWithTheWholeSplit) {
  struct Case {
    std::string_view text;
    std::string_view separators;
    bool plus_is_blank;
    size_t max_fields;
    std::string_view name;
  };
  const Case cases[] = {
      {"__guid_session=0123ABCD; theme=dark", ";,", false, 100, "__guid_session"},
      {"theme=dark; __GUID_SESSION=77", ";,", false, 100, "__guid_session"},  // letter case
      {"s=1; s=2", ";,", false, 100, "s"},                                    // the first wins
      {"%73=escaped; s=plain", ";,", false, 100, "s"},                        // an encoded name
      {"a%3Db=c", ";,", false, 100, "a"},       // "=" decoded from an escape
      {"c=\"p;q\"; d", ";,", false, 100, "c"},  // a quoted separator
      {"d; e=", ";,", false, 100, "d"},         // no value at all
      {"q=a+b", "&", true, 100, "q"},           // plus as blank
      {"q=a+b", ";,", false, 100, "q"},         // plus as it is
      {"x=1", ";,", false, 100, "missing"},
      {"", ";,", false, 100, "x"},
      {"a=1;;b=2;c=3;", ";,", false, 3, "c"},  // empty parts do not count
  };
  for (const Case& c : cases) {
    // An empty optional means that the text was refused. A name that is absent gives an empty
    // string, just as Values does.
    const std::optional<std::string> found =
        FindFieldValue(c.text, c.separators, c.plus_is_blank, c.max_fields, c.name);
    ASSERT_TRUE(found.has_value()) << c.text;
    EXPECT_EQ(*found,
              SplitFields(c.text, c.separators, c.plus_is_blank, c.max_fields).Values(c.name))
        << c.text;
  }
  // More fields than allowed, even after the one looked for: refused as the split refuses.
  EXPECT_FALSE(FindFieldValue("s=1;b=2;c=3;d=4", ";,", false, 3, "s").has_value());
  EXPECT_THROW(SplitFields("s=1;b=2;c=3;d=4", ";,", false, 3), TTooManyFields);
}

TEST(FieldList, SetValueReplacesInPlaceAppendsAndRemoves) {
  TFieldList list;
  list.SetValue("Content-Type", "text/plain");
  list.SetValue("X-One", "1");
  list.SetValue("content-type", "text/html");
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.Names(0), "Content-Type");
  // Names match without regard to case; the replaced field keeps its place and its first spelling.
  EXPECT_EQ(list.ValueFromIndex(0), "text/html");
  // An empty value removes the field, so a list cannot be given an empty one this way. For an
  // absent name it does nothing.
  list.SetValue("CONTENT-TYPE", "");
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Names(0), "X-One");
  list.SetValue("absent", "");
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.IndexOfName("nope"), -1);
}

}  // namespace
}  // namespace quorlin
