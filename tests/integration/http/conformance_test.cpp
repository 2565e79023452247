// How the server reads the request line and the fields that every request
// depends on (Host, the request target, the HTTP version, singleton fields,
// Expect, chunk extensions): what HTTP/1.1 lets through is served, the rest is
// refused with the status the protocol names, and the connection then closes.
// The handler echoes what it was given, so a served row shows how the server
// read the request.
#include <gtest/gtest.h>

#include <string>

#include "server_fixture.h"
#include "support/http_client.h"

namespace quorlin::testing {
namespace {

class ConformanceTest : public ServerTest {
 protected:
  void SetUp() override {
    Serve([](TRequest& request, TResponse& response) {
      response.SetContent(request.Method() + " " + request.URL() + " " + request.Host());
      response.SendResponse();
    });
  }

  // Sends `raw` on a new connection; expects `status`, and for 200 the echo
  // `body`, otherwise the close.
  void Expect(const std::string& raw, int status, const std::string& body,
              const std::string& label) {
    THttpConnection connection(port_);
    connection.Send(raw);
    const auto reply = connection.Read(std::chrono::seconds(5));
    ASSERT_TRUE(reply) << label;
    EXPECT_EQ(reply->status, status) << label;
    if (status == 200) {
      EXPECT_EQ(reply->body, body) << label;
    } else {
      EXPECT_EQ(reply->Header("Connection"), "close") << label;
      EXPECT_TRUE(connection.WaitForClose(std::chrono::seconds(5))) << label;
    }
  }

  struct TCase {
    const char* label;
    std::string raw;
    int status;
    std::string body;  // the echo of a served request
  };
  void Run(const std::vector<TCase>& cases) {
    for (const auto& [label, raw, status, body] : cases) Expect(raw, status, body, label);
  }
};

std::string Get(std::string_view target, std::string_view fields = "Host: h\r\n",
                std::string_view version = "HTTP/1.1") {
  return "GET " + std::string(target) + " " + std::string(version) + "\r\n" + std::string(fields) +
         "\r\n";
}

TEST_F(ConformanceTest, HostIsOneValidAuthority) {
  Run({
      // RFC 9112 3.2: an HTTP/1.1 request has exactly one Host with a valid value.
      {"no Host", Get("/", ""), 400, ""},
      {"Host twice, same value", Get("/", "Host: h\r\nHost: h\r\n"), 400, ""},
      {"Host twice, other values", Get("/", "Host: h\r\nHost: i\r\n"), 400, ""},
      {"two values in one Host", Get("/", "Host: h, i\r\n"), 400, ""},
      {"two values without a blank", Get("/", "Host: h,i\r\n"), 400, ""},
      {"user information", Get("/", "Host: user@h\r\n"), 400, ""},
      {"a path", Get("/", "Host: h/path\r\n"), 400, ""},
      {"empty", Get("/", "Host: \r\n"), 400, ""},
      {"port not a number", Get("/", "Host: h:8x\r\n"), 400, ""},
      {"port out of range", Get("/", "Host: h:65536\r\n"), 400, ""},
      {"unclosed IPv6 literal", Get("/", "Host: [::1\r\n"), 400, ""},
      {"name and port", Get("/", "Host: example.org:8080\r\n"), 200, "GET / example.org:8080"},
      {"IPv6 literal", Get("/", "Host: [::1]:80\r\n"), 200, "GET / [::1]:80"},
      // RFC 9112 3.2: an HTTP/1.0 request may omit Host, but not repeat it.
      {"HTTP/1.0 without Host", Get("/", "", "HTTP/1.0"), 200, "GET / "},
      {"HTTP/1.0 with Host twice", Get("/", "Host: h\r\nHost: h\r\n", "HTTP/1.0"), 400, ""},
  });
}

TEST_F(ConformanceTest, RequestTargetForms) {
  Run({
      // RFC 9112 3.2.2: the absolute form is served; its authority replaces Host.
      {"absolute form", Get("http://example.org/"), 200, "GET / example.org"},
      {"absolute form, path and query", Get("http://example.org:81/a/b?c=d"), 200,
       "GET /a/b?c=d example.org:81"},
      {"absolute form without path", Get("http://example.org"), 200, "GET / example.org"},
      {"absolute form, query without path", Get("http://example.org?q=1"), 200,
       "GET /?q=1 example.org"},
      {"absolute form, scheme in capitals", Get("HTTPS://example.org/x"), 200,
       "GET /x example.org"},
      {"absolute form in HTTP/1.0 without Host", Get("http://example.org/p", "", "HTTP/1.0"), 200,
       "GET /p example.org"},
      // RFC 9112 3.2: Host is still required and checked in HTTP/1.1.
      {"absolute form without Host", Get("http://example.org/", ""), 400, ""},
      // RFC 9110 4.2.4: user information in an http URI is an error.
      {"absolute form with user information", Get("http://user@example.org/"), 400, ""},
      // RFC 9110 4.2.1: an http URI has a host.
      {"absolute form with empty authority", Get("http:///p"), 400, ""},
      {"absolute form of another scheme", Get("ftp://example.org/"), 400, ""},
      // RFC 9112 3.2: only origin, absolute, authority (CONNECT) and asterisk forms exist.
      {"relative target", Get("path"), 400, ""},
      // RFC 9112 3.2.4: the asterisk form is for OPTIONS alone.
      {"asterisk with GET", Get("*"), 400, ""},
      // RFC 9110 7.1: a fragment is not part of the target.
      {"fragment", Get("/path#frag"), 400, ""},
      {"fragment in absolute form", Get("http://example.org/#frag"), 400, ""},
      // RFC 9112 3.2 (RFC 3986 2): octets above 0x7F are sent percent-encoded.
      {"raw UTF-8 in the path", Get("/caf\xC3\xA9"), 400, ""},
      {"raw byte in the query", Get("/p?q=\xFF"), 400, ""},
  });
}

TEST_F(ConformanceTest, RequestLineVersionAndFields) {
  const std::string long_name(100 * 1024, 'A');
  Run({
      // RFC 9112 3 / RFC 9110 15.6.2: a method longer than any served is 501.
      {"100 KiB method", long_name + " / HTTP/1.1\r\nHost: h\r\n\r\n", 501, ""},
      // RFC 9112 3 / RFC 9110 15.5.15: a target longer than the server reads is 414.
      {"100 KiB target", Get("/" + long_name), 414, ""},
      // RFC 9110 2.5: a later minor version is served as the highest one known.
      {"HTTP/1.2", Get("/", "Host: h\r\n", "HTTP/1.2"), 200, "GET / h"},
      {"HTTP/1.9", Get("/", "Host: h\r\n", "HTTP/1.9"), 200, "GET / h"},
      // RFC 9112 5.2: obsolete line folding outside message/http is refused.
      {"folded field", Get("/", "Host: h\r\nX-A: a\r\n b\r\n"), 400, ""},
      {"folded field, first line empty", Get("/", "Host: h\r\nX-A:\r\n b\r\n"), 400, ""},
      {"folded Host", Get("/", "Host:\r\n h\r\n"), 400, ""},
      {"folded with a tab", Get("/", "X-A: a\r\n\tb\r\nHost: h\r\n"), 400, ""},
      // RFC 9110 5.3: a singleton field with differing values is invalid.
      {"Content-Type twice",
       Get("/", "Host: h\r\nContent-Type: text/plain\r\nContent-Type: text/html\r\n"), 400, ""},
      {"Content-Length twice, differing",
       Get("/", "Host: h\r\nContent-Length: 0\r\nContent-Length: 1\r\n"), 400, ""},
      // RFC 9110 10.1.1: an expectation the server cannot meet is 417.
      {"unknown expectation", Get("/", "Host: h\r\nExpect: 200-ok\r\n"), 417, ""},
      {"expectation among others", Get("/", "Host: h\r\nExpect: 100-continue, x\r\n"), 417, ""},
      // RFC 9112 7.1.1: chunk extensions are bounded (4 KiB here).
      {"60 KiB chunk extension",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
           std::string(60 * 1024, 'e') + "\r\nx\r\n0\r\n\r\n",
       400, ""},
  });
}

// RFC 9110 9.3.7: OPTIONS names the methods the server allows, for the server
// as a whole (asterisk form) and for a path.
TEST_F(ConformanceTest, OptionsAnswersWithAllow) {
  constexpr std::string_view kAllowed = "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS";
  THttpConnection connection(port_);
  const auto server_wide = connection.Request("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(server_wide);
  EXPECT_EQ(server_wide->status, 200);
  EXPECT_EQ(server_wide->Header("Allow"), kAllowed);
  EXPECT_EQ(server_wide->body, "");  // answered by the server, not the site
  const auto on_path = connection.Request("OPTIONS /a HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(on_path);
  EXPECT_EQ(on_path->status, 200);
  EXPECT_EQ(on_path->Header("Allow"), kAllowed);
  // The connection stays open, and other methods carry no Allow.
  const auto get = connection.Request(Get("/"));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "GET / h");
  EXPECT_EQ(get->Header("Allow"), "");
}

// What still passes keeps the connection: a short chunk extension, the same
// Content-Length and Content-Type twice.
TEST_F(ConformanceTest, ConformingRequestsKeepTheConnection) {
  THttpConnection connection(port_);
  const auto extension = connection.Request(
      "POST /e HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2;name=value\r\nab\r\n0\r\n\r\n");
  ASSERT_TRUE(extension);
  EXPECT_EQ(extension->body, "POST /e h");
  const auto same_length = connection.Request(
      "POST /l HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n"
      "Content-Length: 2\r\nContent-Type: a/b\r\nContent-Type: a/b\r\n\r\nab");
  ASSERT_TRUE(same_length);
  EXPECT_EQ(same_length->body, "POST /l h");
}

}  // namespace
}  // namespace quorlin::testing
