/*
 * Checks how the boundary is read from a content type and how a multipart body is cut into parts
 * with name, file name, type and bytes. One sample body serves several tests: split whole, cut
 * short, and held against the part limit. A body that cannot be split at all gives no value,
 * whereas one with no usable part gives an empty list.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

#include "http/fields.h"

namespace quorlin {
namespace {

TEST(MultipartBoundary, ReadsQuotedAndPlainParameters) {
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc123"), "abc123");
  // Inside quotes a blank and a semicolon belong to the boundary, and the parameter's name may be
  // in capitals.
  EXPECT_EQ(MultipartBoundary("multipart/form-data; charset=utf-8; BOUNDARY=\"a b;c\""), "a b;c");
  EXPECT_EQ(MultipartBoundary("multipart/form-data"), "");
}

// A body as browsers send it: a text field, a file with a non-ASCII name and
// binary bytes holding CR LF and dashes, and a part without a content type.
const std::string kBinary("\r\n--not\r\n\0\xFF--XyZ", 16);
// The binary bytes end in "--XyZ" without a line break before it, so that text is data and not a
// delimiter. They also hold a zero byte, which is why their length of 16 is given explicitly.
const std::string kBody =
    "preamble\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
    "hello world\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"up\\\"load\"; "
    "filename=\"\xE7\x85\xA7\xE7\x89\x87.png\"\r\n"
    "Content-Type: image/png\r\n\r\n" +
    kBinary +
    "\r\n--XyZ\r\n"
    "content-disposition: form-data; name=note\r\n\r\n"
    "\r\n"
    "--XyZ--\r\nepilogue";

TEST(ParseMultipart, SplitsTextAndFileParts) {
  const auto parts = ParseMultipart(kBody, "XyZ");
  ASSERT_TRUE(parts.has_value());
  // The text before the first delimiter and after the closing one is not a part.
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].name, "title");
  EXPECT_FALSE((*parts)[0].filename.has_value());
  EXPECT_EQ((*parts)[0].body, "hello world");

  EXPECT_EQ((*parts)[1].name, "up\"load");
  // A file part is told from a text field by having a file name at all, hence the optional.
  EXPECT_EQ((*parts)[1].filename, "\xE7\x85\xA7\xE7\x89\x87.png");
  EXPECT_EQ((*parts)[1].content_type, "image/png");
  EXPECT_EQ((*parts)[1].body, kBinary);

  EXPECT_EQ((*parts)[2].name, "note");
  EXPECT_EQ((*parts)[2].content_type, "");
  // The line break before a delimiter belongs to the delimiter. After this part's headers there is
  // nothing but that break, so the body is empty.
  EXPECT_EQ((*parts)[2].body, "");
}

TEST(ParseMultipart, PrefersTheExtendedFileName) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"plain.txt\"; "
      "filename*=UTF-8''%E4%B8%AD.txt\r\n\r\nx\r\n--b--";
  const auto parts = ParseMultipart(body, "b");
  ASSERT_TRUE(parts && parts->size() == 1);
  // The encoded form wins over "plain.txt" and is percent-decoded from UTF-8.
  EXPECT_EQ((*parts)[0].filename, "\xE4\xB8\xAD.txt");
}

TEST(ParseMultipart, ToleratesBrokenBodies) {
  struct Case {
    std::string_view name;
    std::string body;
    // No value means that the body is refused; 0 means that it was read but gave no usable part.
    std::optional<size_t> parts;
  };
  // A part counts once a delimiter ends it, even if the closing "--" never comes. The cut body
  // stops in the second part's headers, so just the first part is left.
  const Case cases[] = {
      {"no boundary line", "just text", std::nullopt},
      {"empty body", "", std::nullopt},
      {"cut inside a part", kBody.substr(0, kBody.find("image/png")), 1},
      {"no closing delimiter", "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--XyZ",
       1},
      {"part without a name", "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--", 0},
      {"headers never end", "--XyZ\r\nContent-Disposition: form-data; name=a\r\n", 0},
  };
  for (const Case& c : cases) {
    const auto parts = ParseMultipart(c.body, "XyZ");
    ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.name;
    if (parts) {
      EXPECT_EQ(parts->size(), *c.parts) << c.name;
    }
  }
  EXPECT_FALSE(ParseMultipart(kBody, "").has_value());
}

TEST(ParseMultipart, StopsAtThePartLimit) {
  const auto parts = ParseMultipart(kBody, "XyZ", 3);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->size(), 3u);
  // The sample has three parts: a limit of 3 admits them, 2 throws instead of returning the first
  // two.
  EXPECT_THROW(ParseMultipart(kBody, "XyZ", 2), TTooManyFields);
}

TEST(ParseMultipart, RefusesBoundariesLongerThanSeventyCharacters) {
  // Builds a well-formed body for the given boundary, so that its length is the one thing that
  // differs between 70 and 71.
  const auto body_with = [](const std::string& boundary) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--" +
           boundary + "--\r\n";
  };
  const std::string longest(70, 'b');
  const auto parts = ParseMultipart(body_with(longest), longest);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->size(), 1u);
  const std::string too_long(71, 'b');
  EXPECT_FALSE(ParseMultipart(body_with(too_long), too_long).has_value());
}

}  // namespace
}  // namespace quorlin
