/*
 * Checks what TRequest reports about requests built from literal method, URL, headers, body and
 * peer address. A TRequestFixture turns those literals into a request, and the tests read it back
 * through named accessors, numbered variables and the parsed field lists. The same body is often
 * read as raw bytes, as text and as fields, because each view applies its own decoding. Malformed
 * values are expected to read as empty or zero; too many cookies is the case that throws.
 */
#include "http/request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config/config.h"

#include "support/http_fixture.h"

namespace quorlin {
namespace {

using testing::TRequestFixture;

TEST(Request, VariablesOfAnEncodedGet) {
  // The URL carries a blank and a two-digit-escaped Chinese character, so the raw views (URL,
  // Query) and the decoded ones (PathInfo, QueryFields) must differ.
  TRequestFixture get("GET", "/a%20b?x=1&y=%E4%B8%AD",
                      {{"Host", "example.org:8080"}, {"User-Agent", "probe"}}, "", "10.1.2.3");
  const TRequest& r = get.request;
  EXPECT_EQ(r.URL(), "/a%20b?x=1&y=%E4%B8%AD");
  EXPECT_EQ(r.PathInfo(), "/a b");
  EXPECT_EQ(r.PathTranslated(), "/a b");
  EXPECT_EQ(r.InternalPathInfo(), "/a b");
  EXPECT_EQ(r.Query(), "x=1&y=%E4%B8%AD");
  EXPECT_EQ(r.QueryFields().Values("x"), "1");
  // Field names match whatever their case: the query has y, the lookup asks for Y. The value is
  // percent-decoded to the three UTF-8 bytes E4 B8 AD.
  EXPECT_EQ(r.QueryFields().Values("Y"), "\xE4\xB8\xAD");
  EXPECT_EQ(r.Host(), "example.org:8080");
  EXPECT_EQ(r.UserAgent(), "probe");
  EXPECT_EQ(r.RemoteIP(), "10.1.2.3");
  EXPECT_EQ(r.RemoteAddr(), "");  // only a REMOTEIP header fills it
  EXPECT_EQ(r.ServerPort(), 80);
  EXPECT_EQ(r.ProtocolVersion(), "");
  // An index that names no variable reads as empty text or 0 and raises nothing.
  EXPECT_EQ(r.GetStringVariable(99), "");
  EXPECT_EQ(r.GetIntegerVariable(99), 0);
  EXPECT_EQ(r.MethodType(), TMethodType::mtGet);
}

TEST(Request, HeadersBehindTheirVariables) {
  TRequestFixture get("GET", "/",
                      {{"remoteip", "192.0.2.7"},
                       {"CONTENT-LENGTH", "12x"},
                       {"authorization", "Bearer t"},
                       {"Referer", "http://r/"},
                       {"X-Bad", "\xC3\x28"}});
  // The lookups must ignore case, since the headers above are spelled in lower, upper and mixed
  // case.
  const TRequest& r = get.request;
  EXPECT_EQ(r.RemoteAddr(), "192.0.2.7");
  EXPECT_EQ(r.ContentLength(), 0);  // not a number
  EXPECT_EQ(r.Authorization(), "Bearer t");
  EXPECT_EQ(r.GetStringVariable(TRequest::kReferer), "http://r/");
  EXPECT_EQ(r.GetFieldByName("x-bad"), "");  // not UTF-8
  EXPECT_EQ(r.GetFieldByName("absent"), "");
}

// Content-Length is one or more digits (blanks around them are not part of
// the value); a sign, another base or a number past int64 is no length.
TEST(Request, ContentLengthIsDigitsOnly) {
  // An empty optional marks a refused value, which keeps "0", a real length of zero, apart from
  // "", no length at all.
  constexpr std::optional<int64_t> kNone;
  const struct {
    const char* value;
    std::optional<int64_t> length;
  } cases[] = {
      {"5", 5},
      {"05", 5},
      {" 5", 5},
      {"5 ", 5},
      {"0", 0},
      {"9223372036854775807", 9223372036854775807},
      {"+5", kNone},
      {"-1", kNone},
      {"-0", kNone},
      {"0x5", kNone},
      {"5 5", kNone},
      {"", kNone},
      {"99999999999999999999", kNone},
      {"9223372036854775808", kNone},
  };
  // Each value is tried on the parser alone and then as a header of a request. The request turns a
  // refusal into 0, so only the first check can tell "-0" from "0".
  for (const auto& [value, length] : cases) {
    EXPECT_EQ(ParseContentLength(value), length) << '"' << value << '"';
    TRequestFixture post("POST", "/", {{"Content-Length", value}});
    EXPECT_EQ(post.request.ContentLength(), length.value_or(0)) << '"' << value << '"';
  }
}

TEST(Request, MethodTypeComparesExactly) {
  const std::pair<const char*, TMethodType> cases[] = {
      {"GET", TMethodType::mtGet},       {"PUT", TMethodType::mtPut},
      {"POST", TMethodType::mtPost},     {"HEAD", TMethodType::mtHead},
      {"DELETE", TMethodType::mtDelete}, {"PATCH", TMethodType::mtPatch},
      {"OPTIONS", TMethodType::mtAny},   {"get", TMethodType::mtAny},
  };
  // OPTIONS has no type of its own and "get" differs in case, so both fall to mtAny.
  for (const auto& [method, type] : cases) {
    TRequestFixture fixture(method, "/");
    EXPECT_EQ(fixture.request.MethodType(), type) << method;
  }
}

TEST(Request, JsonBodyReachesContentUnchanged) {
  // The text holds %41 and %u4E2D, which form decoding would turn into other characters. A JSON
  // body must keep them as written.
  const std::string json = "{\"name\":\"100%41 sure\",\"x\":\"%u4E2D\"}";
  TRequestFixture post("POST", "/api",
                       {{"Content-Type", "application/json; charset=utf-8"},
                        {"Content-Length", std::to_string(json.size())}},
                       json);
  EXPECT_EQ(post.request.RawContent(), json);
  EXPECT_EQ(post.request.Content(), json);
}

TEST(Request, FormBodyGivesContentFields) {
  const std::string form = "name=a+b&city=%E5%8C%97%E4%BA%AC&empty=";
  TRequestFixture post("POST", "/",
                       {{"Content-Type", "application/x-www-form-urlencoded"},
                        {"Content-Length", std::to_string(form.size())}},
                       form);
  // The raw content of a form is already normalised: the plus in a+b becomes %20, while the
  // existing UTF-8 escapes stay as they were.
  EXPECT_EQ(post.request.RawContent(), "name=a%20b&city=%E5%8C%97%E4%BA%AC&empty=");
  const TFieldList& fields = post.request.ContentFields();
  // "empty=" has no value but still counts as a field, hence three.
  ASSERT_EQ(fields.Count(), 3u);
  EXPECT_EQ(fields.Values("name"), "a b");
  EXPECT_EQ(fields.Values("city"), "\xE5\x8C\x97\xE4\xBA\xAC");
  EXPECT_TRUE(post.request.Files().empty());
}

TEST(Request, FormBodyWithoutContentLengthGivesNoFields) {
  TRequestFixture chunked(
      "POST", "/",
      {{"Content-Type", "application/x-www-form-urlencoded"}, {"Transfer-Encoding", "chunked"}},
      "a=1");
  // The body is still readable as text, but form fields are parsed only when a Content-Length is
  // given.
  EXPECT_TRUE(chunked.request.ContentFields().Empty());
  EXPECT_EQ(chunked.request.Content(), "a=1");
}

TEST(Request, AsciiFormWithOtherCharactersIsReencoded) {
  const std::string form = "q=caf%C3%A9 x";
  TRequestFixture post("POST", "/",
                       {{"Content-Type", "text/plain; charset=us-ascii"},
                        {"Content-Length", std::to_string(form.size())}},
                       form);
  // The form is decoded and encoded again within ASCII: %C3%A9 gives two bytes outside it, each
  // replaced by a question mark, and the blank becomes %20.
  EXPECT_EQ(post.request.RawContent(), "q=caf??%20x");
}

TEST(Request, InvalidUtf8BodyReadsAsEmptyText) {
  // The byte FF can't occur in UTF-8, so the text view is empty while the raw view keeps both
  // bytes.
  TRequestFixture post("POST", "/", {{"Content-Type", "text/plain"}}, "\xFF\xFE");
  EXPECT_EQ(post.request.RawContent(), "\xFF\xFE");
  EXPECT_EQ(post.request.Content(), "");
}

TEST(Request, MultipartBodyGivesFieldsAndFiles) {
  // The file's content has a line break between its two bytes. Only a line break followed by the
  // delimiter --B ends a part, so this one must survive in the file.
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n\xE6\xA0\x87\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\x01\r\n\x02\r\n--B--\r\n";
  TRequestFixture post("POST", "/up",
                       {{"Content-Type", "Multipart/Form-Data; boundary=B"},
                        {"Content-Length", std::to_string(body.size())}},
                       body);
  ASSERT_EQ(post.request.Files().size(), 1u);
  const TUploadedFile& file = post.request.Files()[0];
  EXPECT_EQ(file.FieldName, "doc");
  EXPECT_EQ(file.FileName, "a.bin");
  EXPECT_EQ(file.ContentType, "application/octet-stream");
  EXPECT_EQ(file.Content, "\x01\r\n\x02");
  EXPECT_EQ(post.request.ContentFields().Values("title"), "\xE6\xA0\x87");
  // Splitting the body into parts leaves the raw bytes as they came.
  EXPECT_EQ(post.request.RawContent(), body);
}

TEST(Request, CookieFieldsSplitAtSemicolonsAndCommas) {
  TRequestFixture get("GET", "/", {{"Cookie", "__guid_session=ABC; theme=dark%20blue,lang=zh"}});
  const TFieldList& cookies = get.request.CookieFields();
  ASSERT_EQ(cookies.Count(), 3u);
  EXPECT_EQ(cookies.Values("__guid_session"), "ABC");
  EXPECT_EQ(cookies.Values("theme"), "dark blue");
  EXPECT_EQ(cookies.Values("lang"), "zh");
}

TEST(Request, CookieValueFindsOneCookieAndRefusesTooManyAsTheListDoes) {
  TRequestFixture get("GET", "/", {{"Cookie", "theme=dark%20blue; __guid_session=ABC,lang=zh"}});
  EXPECT_EQ(get.request.CookieValue("__guid_session"), "ABC");
  // Cookie names match in any case, and the value is percent-decoded as in CookieFields.
  EXPECT_EQ(get.request.CookieValue("THEME"), "dark blue");
  EXPECT_EQ(get.request.CookieValue("none"), "");

  TRequestFixture invalid("GET", "/", {{"Cookie", "s=\xC3\x28"}});  // not UTF-8: no cookies
  EXPECT_EQ(invalid.request.CookieValue("s"), "");

  // Builds exactly kDefaultMaxFields cookies: s=1 and one f=v for each i from 1 up to the limit,
  // exclusive.
  std::string many = "s=1";
  for (int64_t i = 1; i < kDefaultMaxFields; ++i) many += "; f=v";
  TRequestFixture within("GET", "/", {{"Cookie", many}});
  EXPECT_EQ(within.request.CookieValue("s"), "1");
  TRequestFixture beyond("GET", "/", {{"Cookie", many + "; f=v"}});
  // One cookie over the limit throws although s comes first, so the lookup may not stop at its
  // match without counting the rest. The limit that was passed is also recorded on the api object.
  EXPECT_THROW(beyond.request.CookieValue("s"), TTooManyFields);
  EXPECT_EQ(beyond.api.FieldLimitExceeded(), static_cast<size_t>(kDefaultMaxFields));
}

}  // namespace
}  // namespace quorlin
