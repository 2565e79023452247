/*
 * Checks how TResponse turns cookies, custom headers, shared header blocks, redirects, streams and
 * files into what the server side is handed. The tests set values on a fixture's response, usually
 * call SendResponse, and then read the headers, status and body from the fixture's THttpApi. Some
 * setters reach the api object at once, while cookies and the redirect status are checked after
 * SendResponse. Content type lookup by file name is tested on its own at the end.
 */
#include "http/response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "http/answer_head.h"
#include "http/server.h"
#include "support/http_fixture.h"
#include "support/temp_dir.h"

namespace quorlin {
namespace {

using testing::TRequestFixture;

// 2026-12-15 08:30:05 UTC.
const TDateTime kMoment = std::chrono::system_clock::from_time_t(1797323405);

TEST(Cookie, HeaderValueForms) {
  struct Case {
    TCookie cookie;
    std::string_view expected;
  };
  // The attributes come in a fixed order: domain, path, expires, SameSite, secure, httponly, and
  // an empty or unset one is left out. Name and value are percent-encoded, so the ; and = inside
  // x;y= can't be taken for separators.
  const Case cases[] = {
      {{"__guid_session", "0A1B", "", "/", kMoment, "", false, false},
       "__guid_session=0A1B; path=/; expires=Tue, 15 Dec 2026 08:30:05 GMT"},
      {{"k", "v", "example.org", "/app", kMoment, "Lax", true, true},
       "k=v; domain=example.org; path=/app; expires=Tue, 15 Dec 2026 08:30:05 GMT; SameSite=Lax; "
       "secure; httponly"},
      {{"a b", "x;y=\xE4\xB8\xAD", "", "", std::nullopt, "", false, false},
       "a%20b=x%3By%3D%E4%B8%AD"},
      {{"s", "1", "", "", std::nullopt, "", true, false}, "s=1; secure"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cookie.HeaderValue(), c.expected);
}

TEST(Response, TwoCookiesGiveTwoSetCookieHeaders) {
  TRequestFixture get("GET", "/");
  get.response.Cookies().push_back({"a", "1", "", "/", std::nullopt, "", false, false});
  get.response.Cookies().push_back({"b", "2", "", "/", std::nullopt, "", false, true});
  get.response.SendResponse();
  std::vector<std::string> set_cookies;
  // The cookies must stay separate headers in the order they were added. Replacing by name, as
  // custom headers do, would lose the first.
  for (const auto& [name, value] : get.api.OutHeaders()) {
    if (name == "Set-Cookie") set_cookies.push_back(value);
  }
  EXPECT_EQ(set_cookies, (std::vector<std::string>{"a=1; path=/", "b=2; path=/; httponly"}));
  get.response.SendResponse();  // answered once: nothing is added
  EXPECT_EQ(get.api.OutHeaders().size(), 2u);
}

TEST(Response, CustomHeadersReplaceAndRemove) {
  TRequestFixture get("GET", "/");
  get.response.SetContentType("text/plain");
  get.response.SetCustomHeader("X-Trace", "1");
  get.response.SetCustomHeader("x-trace", "2");
  get.response.SetCustomHeader("X-Gone", "g");
  get.response.SetCustomHeader("X-GONE", "");
  get.response.SetCustomHeader("Content-Type", "application/json");
  // Names match in any case, so x-trace replaced X-Trace and the empty value removed X-Gone. The
  // two left are X-Trace and Content-Type.
  EXPECT_EQ(get.response.CustomHeaders().Count(), 2u);
  get.response.SendResponse();
  EXPECT_EQ(get.api.OutHeaderValue("x-trace"), "2");
  EXPECT_EQ(get.api.OutHeaderValue("X-Gone"), "");
  // A custom Content-Type overrides the text/plain set earlier, and all ways of reading the type
  // agree on it.
  EXPECT_EQ(get.response.ContentType(), "application/json");
  EXPECT_EQ(get.response.GetStringVariable(TResponse::kContentTypeVariable), "application/json");
  EXPECT_TRUE(get.api.Sent());
}

// A header block must give the answer what setting its headers one by one
// with SetCustomHeader gives, whatever else is set before or after it.
TEST(Response, HeaderBlockSendsWhatItsHeadersSetOneByOneWould) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Apart from the two Access-Control headers, each entry is one that a block must drop or alter
  // just as the one-by-one path does.
  const Headers block_headers = {
      {"Access-Control-Allow-Origin", "*"},
      {"X-Empty", ""},                   // left out, as an empty custom value removes it
      {"Content-Length", "5"},           // the server writes its own
      {"Bad Name", "x"},                 // not a token
      {"X-Broken", "a\r\nInjected: 1"},  // a line break goes out as a blank
      {"Access-Control-Allow-Credentials", "false"},
  };
  const auto block = std::make_shared<const THeaderBlock>(block_headers);
  // One step: SetCustomHeader(name, value), or the block when name is empty.
  using Steps = std::vector<std::pair<std::string, std::string>>;
  // The block is placed first, last, alone and twice, with single headers before and after it that
  // share a name with the block, remove one of its headers or are unrelated. What is set later
  // must win either way.
  const Steps cases[] = {
      {{"", ""}},
      {{"X-Trace", "1"}, {"", ""}},
      {{"Access-Control-Allow-Origin", "https://a.example"}, {"", ""}},
      {{"", ""}, {"access-control-allow-origin", "https://b.example"}},
      {{"", ""}, {"Access-Control-Allow-Credentials", ""}},
      {{"", ""}, {"X-Trace", "2"}, {"", ""}},
      {{"", ""}, {"Access-Control-Allow-Origin", "c"}, {"", ""}},
  };
  // The answer's headers as the server would send them, in name order.
  const auto sent = [](const THttpApi& api) {
    // Headers can reach the answer as name and value pairs or as ready-made lines. Only the pairs
    // are filtered here, as the server would do it; the lines are taken as they are, so a header
    // the block should have left out shows up as a difference.
    Headers headers;
    for (const auto& [name, value] : api.OutHeaders()) {
      if (IsHeaderName(name) && !IsFramingHeader(name)) headers.emplace_back(name, value);
    }
    std::string lines = api.HeaderLines() ? *api.HeaderLines() : "";
    // Relies on each line ending in CRLF and holding ": " after the name. For "X: 1" the name is
    // the text before position 1 and the value starts at position 3.
    for (size_t start = 0; start < lines.size();) {
      const size_t end = lines.find("\r\n", start);
      const std::string line = lines.substr(start, end - start);
      headers.emplace_back(line.substr(0, line.find(": ")), line.substr(line.find(": ") + 2));
      start = end + 2;
    }
    // Brings both forms to one shape: the CR and the LF each become a blank, so "a\r\nInjected: 1"
    // reads as a, two blanks and the rest, and names are lower-cased because only their letters'
    // case may differ.
    for (auto& header : headers) {
      std::replace(header.second.begin(), header.second.end(), '\n', ' ');
      std::replace(header.second.begin(), header.second.end(), '\r', ' ');
      for (char& c : header.first) c = static_cast<char>(std::tolower(c));
    }
    std::sort(headers.begin(), headers.end());
    return headers;
  };
  for (const Steps& steps : cases) {
    TRequestFixture with_block("GET", "/");
    TRequestFixture one_by_one("GET", "/");
    for (const auto& [name, value] : steps) {
      // The second response gets the block's headers one at a time, at the same point in the
      // sequence where the first gets the block.
      if (name.empty()) {
        with_block.response.SetHeaderBlock(block);
        for (const auto& [block_name, block_value] : block_headers) {
          one_by_one.response.SetCustomHeader(block_name, block_value);
        }
      } else {
        with_block.response.SetCustomHeader(name, value);
        one_by_one.response.SetCustomHeader(name, value);
      }
    }
    with_block.response.SendResponse();
    one_by_one.response.SendResponse();
    EXPECT_EQ(sent(with_block.api), sent(one_by_one.api)) << steps.size() << " steps";
  }
}

TEST(Response, RedirectThenSendGives302WithLocationAndOneBlank) {
  TRequestFixture get("GET", "/old");
  get.response.SendRedirect("/new?x=\xE4\xB8\xAD");
  // The redirect marks the response as answered before anything is transmitted, so calling code
  // can see that a handler has finished with it.
  EXPECT_TRUE(get.response.Sent());
  EXPECT_FALSE(get.api.Sent());  // transmitted only by SendResponse
  get.response.SendResponse();
  EXPECT_EQ(get.api.StatusCode(), 302);
  EXPECT_EQ(get.api.OutHeaderValue("Location"), "/new?x=\xE4\xB8\xAD");
  // The body of a redirect is a single blank, not empty.
  EXPECT_EQ(get.response.Content(), " ");
}

TEST(Response, OnlyTheContentTypeVariableIsKept) {
  TRequestFixture get("GET", "/");
  get.response.SetStringVariable(6, "http://elsewhere/");  // Location has no effect
  get.response.SetStringVariable(TResponse::kContentTypeVariable, "text/css");
  EXPECT_EQ(get.response.GetStringVariable(6), "");
  EXPECT_EQ(get.response.ContentType(), "text/css");
  // The one header is the content type; the ignored Location left no entry behind.
  EXPECT_EQ(get.api.OutHeaders().size(), 1u);
}

TEST(Response, StreamsAreCopiedWholeIntoTheBodyBuffer) {
  TRequestFixture get("GET", "/");
  // The odd 17 bytes past 3 MiB leave a last piece that fills no round-sized copy buffer.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so bytes that are
  // shifted or swapped show in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  auto stream = std::make_unique<std::istringstream>(big);
  stream->seekg(100);  // copied from its start regardless
  get.response.SetContentStream(std::move(stream));
  std::istringstream more("tail");
  // A second stream is appended to the body, not put in place of the first.
  get.response.SendStream(more);
  std::istringstream empty("");
  get.api.OutStream(empty, "text/plain");  // an empty stream changes nothing
  ASSERT_TRUE(get.api.OutBuffer().has_value());
  EXPECT_EQ(*get.api.OutBuffer(), big + "tail");
  // The empty stream came with text/plain, yet the type stays unset.
  EXPECT_EQ(get.response.ContentType(), "");
}

// A body shared with a cache is sent as it is (the same bytes, not a copy),
// unless a later body text or stream body takes its place.
TEST(Response, SharedBodyIsSentUnlessReplaced) {
  const auto shared = std::make_shared<const std::string>("cached bytes");
  {
    TRequestFixture get("GET", "/");
    get.response.SetSharedContent(shared);
    EXPECT_EQ(get.response.Content(), "cached bytes");
    const std::shared_ptr<const std::string> sent = get.api.TakeSharedBody();
    // Compares addresses, not text: an equal copy would pass a text check but defeat the sharing.
    EXPECT_EQ(sent.get(), shared.get());
    EXPECT_EQ(get.api.TakeSharedBody(), nullptr);  // moved out once
  }
  {
    TRequestFixture get("GET", "/");
    get.response.SetSharedContent(shared);
    get.response.SetContent("own text");
    // Setting own text drops the shared body, so the sender can't find two bodies to choose from.
    EXPECT_EQ(get.api.TakeSharedBody(), nullptr);
    EXPECT_EQ(get.api.TakeBody(), "own text");
  }
  {
    TRequestFixture get("GET", "/");
    get.response.SetSharedContent(shared);
    std::istringstream stream("streamed");
    // The stream replaces the shared bytes; it is not appended to them.
    get.response.SendStream(stream);
    EXPECT_EQ(get.api.TakeSharedBody(), nullptr);
    EXPECT_EQ(get.api.TakeBody(), "streamed");
  }
  EXPECT_EQ(*shared, "cached bytes");  // the cache's bytes are never changed
}

// A stream that cannot seek, as a pipe's would be: read from where it stands.
class UnseekableBuffer : public std::streambuf {
 public:
  // The get area points into text_, so the text is moved into the member first and the buffer must
  // outlive the stream using it. With no seek functions overridden, std::streambuf reports failure
  // for every seek.
  explicit UnseekableBuffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 private:
  std::string text_;
};

TEST(Response, StreamThatCannotSeekIsCopiedWhole) {
  TRequestFixture get("GET", "/");
  std::string big(200 * 1024 + 3, 'x');
  // A different last byte shows that the end of the stream was reached, not just the right number
  // of bytes copied.
  big.back() = 'y';
  UnseekableBuffer buffer(big);
  std::istream stream(&buffer);
  get.api.OutStream(stream, "application/octet-stream");
  ASSERT_TRUE(get.api.OutBuffer().has_value());
  EXPECT_EQ(*get.api.OutBuffer(), big);
  EXPECT_EQ(get.response.ContentType(), "application/octet-stream");
}

TEST(Response, StaticFileMarkerSendsTheNamedFile) {
  testing::TempDir dir;
  dir.Write("photo.JPG", "jpeg bytes");
  TRequestFixture get("GET", "/");
  // With this marker as the type, the content is read as a file's path. On sending, the marker is
  // replaced by the type found from the extension.
  get.response.SetContentType(std::string(kStaticFileMarker));
  get.response.SetContent(dir.path() + "photo.JPG");
  get.response.SendResponse();
  ASSERT_TRUE(get.api.OutFile().has_value());
  EXPECT_EQ(*get.api.OutFile(), dir.path() + "photo.JPG");
  EXPECT_EQ(get.response.ContentType(), "image/jpeg");
}

TEST(ResolveMimeType, ByUpperCasedExtension) {
  // The extension is taken in any case, and the dot in the directory a.b doesn't count. Unlisted
  // extensions such as jpeg, and names without one, give application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"photo.jpg", "image/jpeg"},
      {"photo.jpeg", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"index.htm", "text/html; charset=UTF-8"},
      {"a.b/page.HTML", "text/html; charset=UTF-8"},
      {"x.png", "image/png"},
      {"x.gif", "image/gif"},
      {"favicon.ico", "image/x-icon"},
      {"app.js", "application/x-javascript"},
      {"site.css", "text/css"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(ResolveMimeType(name), type) << name;
}

}  // namespace
}  // namespace quorlin
