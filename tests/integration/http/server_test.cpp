// The server object on a real socket: lifecycle and its log lines, what a
// handler sees of a request, and what a client receives of a response.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "common/log.h"
#include "server_fixture.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace quorlin::testing {
namespace {

// Today's log lines written so far, with the log folder moved into `dir`.
class LogCapture {
 public:
  // The variable belongs to the whole process, so only one LogCapture should be alive at a time.
  // Create it before any server that should log into dir_.
  LogCapture() {
    setenv("QUORLIN_LOG_DIR", dir_.path().c_str(), 1);
    LogThread().SetQueueEnabled(true);
  }
  // Unsets the variable instead of restoring an earlier value. The body runs before dir_ is
  // destroyed, so the variable stops naming the folder while its TempDir still exists.
  ~LogCapture() { unsetenv("QUORLIN_LOG_DIR"); }
  std::string Text() {
    // With the queue on, a line may still be waiting in memory, so the file is read only after a
    // flush. If there is no file, the stream fails to open and the result is an empty string.
    LogThread().Flush();
    std::ifstream in(TLogThread::TodayFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  TempDir dir_;
};

// Start() returns nothing, so Action() is what tells success from failure. The good case has a
// leading zero: 40123 becomes "040123", which must be read as decimal, since as octal it would be
// 16467 and the BoundPort() check would fail. The bad cases cover no digits, trailing text, empty
// text, a number above 65535 and a negative one.
TEST(ServerLifecycle, PortTextDecidesTheStart) {
  LogCapture log;
  const uint16_t free_port = FindFreePort();
  struct Case {
    std::string port;
    bool starts;
  };
  const Case cases[] = {{"0" + std::to_string(free_port), true},
                        {"abc", false},
                        {"80x", false},
                        {"", false},
                        {"70000", false},
                        {"-1", false}};
  for (const Case& c : cases) {
    EditConfig([&](TConfig& config) { config.Port = c.port; });
    EditConfig([&](TConfig& config) { config.ThreadCount = 2; });
    // A null handler is enough because no request is sent in the lifecycle tests.
    THTTPServer server(nullptr);
    server.Start();
    EXPECT_EQ(server.Action(), c.starts) << c.port;
    if (c.starts) {
      EXPECT_EQ(server.BoundPort(), free_port);
      server.Stop();
    }
  }
  // Read once after the loop, so the text holds the lines of all six cases. The failure line is
  // expected to quote the refused port text.
  const std::string text = log.Text();
  EXPECT_NE(text.find("  服务启动\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  服务停止\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  服务启动失败：'abc'"), std::string::npos) << text;
}

TEST(ServerLifecycle, PortInUseFailsAndStopClosesTheListener) {
  LogCapture log;
  EditConfig([&](TConfig& config) { config.Port = "0"; });
  EditConfig([&](TConfig& config) { config.ThreadCount = 2; });
  auto first = std::make_unique<THTTPServer>(nullptr);
  first->Start();
  ASSERT_TRUE(first->Action());
  const uint16_t port = first->BoundPort();
  // With Port still "0", a second bind would be given a new port by the system, so an unchanged
  // BoundPort() shows that nothing was bound again.
  first->Start();  // a second Start does nothing
  EXPECT_EQ(first->BoundPort(), port);

  // Names the port that the first server is still listening on, so the second must fail at binding
  // and not at reading the text.
  EditConfig([&](TConfig& config) { config.Port = std::to_string(port); });
  THTTPServer second(nullptr);
  second.Start();
  EXPECT_FALSE(second.Action());
  EXPECT_NE(log.Text().find("服务启动失败："), std::string::npos);

  first->Stop();
  first.reset();
  // The braces matter: with round brackets this statement would declare a variable called port
  // instead of connecting to it. The refused connection surfaces as an exception from the
  // constructor.
  EXPECT_THROW(THttpConnection{port}, std::runtime_error);
}

// Writes the request variables a handler sees, one "name=value" line each.
void EchoVariables(TRequest& request, TResponse& response) {
  // The GET test compares the whole body, so the order and the names of these lines are part of
  // its expectation. Content stays last, and the JSON test relies on the newline written after it.
  std::string text;
  const auto line = [&](std::string_view name, const std::string& value) {
    text += std::string(name) + "=" + value + "\n";
  };
  line("Method", request.Method());
  line("URL", request.URL());
  line("PathInfo", request.PathInfo());
  line("Query", request.Query());
  line("x", request.QueryFields().Values("x"));
  line("y", request.QueryFields().Values("y"));
  line("RemoteAddr", request.RemoteAddr());
  line("RemoteIP", request.RemoteIP());
  line("ServerPort", std::to_string(request.ServerPort()));
  line("Content", request.Content());
  response.SetContentType("text/plain; charset=utf-8");
  response.SetContent(text);
  response.SendResponse();
}

TEST_F(ServerTest, HandlerSeesTheVariablesOfAnEncodedGet) {
  Serve(EchoVariables);
  const auto reply = Fetch(port_, "GET", "/a%20b?x=1&y=%E4%B8%AD");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // URL and Query keep their escapes, while PathInfo and the query fields are decoded: %20 becomes
  // a blank and %E4%B8%AD the three bytes E4 B8 AD. RemoteAddr is expected empty although RemoteIP
  // is filled, and ServerPort is 80 although the client connected to port_.
  EXPECT_EQ(reply->body,
            "Method=GET\nURL=/a%20b?x=1&y=%E4%B8%AD\nPathInfo=/a b\nQuery=x=1&y=%E4%B8%AD\nx=1\n"
            "y=\xE4\xB8\xAD\nRemoteAddr=\nRemoteIP=127.0.0.1\nServerPort=80\nContent=\n");
}

TEST_F(ServerTest, JsonBodyWithAnEscapeReachesContentUnchanged) {
  Serve(EchoVariables);
  // Decoding would turn %41 into A and would meet an incomplete escape at the lone percent sign,
  // so either change to the body shows up in the comparison.
  const std::string json = R"({"q":"%41 and 100%"})";
  const auto reply = Fetch(port_, "POST", "/api", {{"Content-Type", "application/json"}}, json);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("\nContent=" + json + "\n"), std::string::npos) << reply->body;
}

TEST_F(ServerTest, ChunkedBodyIsCollectedWhole) {
  Serve([](TRequest& request, TResponse& response) {
    response.SetContent(request.Content() + "|" + std::to_string(request.ContentFields().Count()));
    response.SendResponse();
  });
  THttpConnection connection(port_);
  // The chunks hold 3 and 4 bytes and split the form just before the ampersand. Joined without
  // their size lines they give the 7 bytes a=1&b=2.
  const auto reply = connection.Request(
      "POST /form HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n3\r\na=1\r\n4\r\n&b=2\r\n0\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "a=1&b=2|0");  // no Content-Length: no ContentFields
}

TEST_F(ServerTest, FieldListsBeyondMaxFieldsGet413AndOneLogLine) {
  LogCapture log;
  Serve([](TRequest& request, TResponse& response) {
    std::string text;
    try {
      // Reads all four lists, of which each request fills just one, so within the limit the sum
      // equals the number of fields sent.
      text = std::to_string(request.QueryFields().Count() + request.ContentFields().Count() +
                            request.CookieFields().Count() + request.Files().size());
    } catch (const std::exception&) {
      // Swallowing the exception and still sending an answer must not hide the overflow: the
      // client is expected to get 413 with an empty body, not this text.
      text = "swallowed";  // the server refuses the request all the same
    }
    response.SetContent(text);
    response.SendResponse();
  });
  // One short field repeated, so that 10,001 of them fit in a request head.
  const auto fields = [](size_t count, std::string_view separator) {
    // The separator goes between fields and not after the last, so no empty field follows: a count
    // of 3 with "&" gives f=v&f=v&f=v. The longest list, 10,001 cookies joined by "; ", takes
    // 50,003 bytes, which stays below the 64 KiB allowed for a head.
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) text += separator;
      text += "f=v";
    }
    return text;
  };
  const auto multipart = [](size_t count) {
    std::string body;
    for (size_t i = 0; i < count; ++i) {
      // Each part takes 50 bytes and has no filename, so it is a form field and not an upload. The
      // last delimiter needs its closing dashes to end the body.
      body += "--b\r\nContent-Disposition: form-data; name=f\r\n\r\nv\r\n";
    }
    return body + "--b--\r\n";
  };
  // Each list on a path of its own, so that the four log lines differ (the log
  // counts identical lines instead of repeating them).
  const auto request = [&](std::string_view list, size_t count) {
    if (list == "query") return BuildRequest("GET", "/query?" + fields(count, "&"));
    if (list == "cookie") return BuildRequest("GET", "/cookie", {{"Cookie", fields(count, "; ")}});
    if (list == "form") {
      return BuildRequest("POST", "/form", {{"Content-Type", "application/x-www-form-urlencoded"}},
                          fields(count, "&"));
    }
    return BuildRequest("POST", "/multipart", {{"Content-Type", "multipart/form-data; boundary=b"}},
                        multipart(count));
  };
  for (const char* list : {"query", "form", "cookie", "multipart"}) {
    THttpConnection connection(port_);
    const auto within = connection.Request(request(list, kDefaultMaxFields));
    ASSERT_TRUE(within) << list;
    EXPECT_EQ(within->status, 200) << list;
    EXPECT_EQ(within->body, std::to_string(kDefaultMaxFields)) << list;
    // One field more than the request before, on the same connection, so the boundary is checked
    // from both sides: 10,000 pass and 10,001 do not.
    const auto beyond = connection.Request(request(list, kDefaultMaxFields + 1));
    ASSERT_TRUE(beyond) << list;
    EXPECT_EQ(beyond->status, 413) << list;
    EXPECT_EQ(beyond->body, "") << list;
  }
  const std::string text = log.Text();
  size_t lines = 0;
  // Steps past each match to count the entries. Four are expected, one for each refused list, so
  // the requests within the limit must add none.
  for (size_t at = text.find("413: a field list of "); at != std::string::npos;
       at = text.find("413: a field list of ", at + 1)) {
    ++lines;
    EXPECT_NE(text.find(" holds more than 10000 fields (Server.MaxFields)", at), std::string::npos);
  }
  EXPECT_EQ(lines, 4u) << text;
}

TEST_F(ServerTest, FiveMegabyteUploadArrivesByteForByte) {
  Serve([](TRequest& request, TResponse& response) {
    if (request.Files().size() != 1) return;  // answered 404
    const TUploadedFile& file = request.Files()[0];
    response.SetCustomHeader("X-File", file.FieldName + ":" + file.FileName);
    response.SetContentType("application/octet-stream");
    response.SetContent(file.Content);
    response.SendResponse();
  });
  TempDir dir;
  std::string bytes(5 * 1024 * 1024, '\0');
  // The fixed seed gives the same bytes on every run. Unsigned arithmetic wraps at 32 bits by
  // definition, and the top byte is taken because the low bits of such a generator repeat after
  // short periods.
  uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 24);
  }
  // Plants the start of a multipart delimiter at 1000, 101000 and so on, so a parser that stops at
  // these four bytes without comparing the boundary cuts the file short. Replacing four bytes by
  // four keeps the size at 5 MiB.
  for (size_t at = 1000; at < bytes.size(); at += 100000) bytes.replace(at, 4, "\r\n--");
  dir.Write("upload.bin", bytes);
  int status = -1;
  // curl writes the response headers to standard output and the body to echo.bin, so this string
  // holds headers only.
  const std::string headers =
      RunProgram({"curl", "-s", "-D", "-", "-o", dir.path() + "echo.bin", "-F",
                  "doc=@" + dir.path() + "upload.bin;filename=\xE6\x96\x87.bin",
                  "http://127.0.0.1:" + std::to_string(port_) + "/up"},
                 &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(headers.find("X-File: doc:\xE6\x96\x87.bin"), std::string::npos) << headers;
  // Compared inside EXPECT_TRUE, so that a mismatch does not print two 5 MiB strings.
  EXPECT_TRUE(dir.Read("echo.bin") == bytes);
}

TEST_F(ServerTest, CookiesAndTheSessionCookieForm) {
  Serve([](TRequest&, TResponse& response) {
    TCookie session;
    session.Name = "__guid_session";
    session.Value = "0123456789ABCDEF0123456789ABCDEF";
    session.Path = "/";
    session.Expires = std::chrono::system_clock::from_time_t(1797323405);
    response.Cookies().push_back(session);
    // Empty strings, a missing expiry and false flags add no attribute, which leaves just
    // theme=dark. Each cookie gets a Set-Cookie header of its own, in the order of the pushes.
    response.Cookies().push_back({"theme", "dark", "", "", std::nullopt, "", false, false});
    response.SendResponse();
  });
  const auto reply = Fetch(port_, "GET", "/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Headers("Set-Cookie"),
            (std::vector<std::string>{"__guid_session=0123456789ABCDEF0123456789ABCDEF; path=/; "
                                      "expires=Tue, 15 Dec 2026 08:30:05 GMT",
                                      "theme=dark"}));
}

TEST_F(ServerTest, RedirectSendsStatusLocationAndOneBlank) {
  Serve([](TRequest&, TResponse& response) {
    // The handler sets no content, so the single blank in the body comes from the redirect. The
    // %2F must reach Location still encoded.
    response.SendRedirect("/login?back=%2F");
    response.SendResponse();
  });
  const auto reply = Fetch(port_, "GET", "/admin");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->Header("Location"), "/login?back=%2F");
  EXPECT_EQ(reply->body, " ");
}

TEST_F(ServerTest, KitDefaultsForUnsentAndUntypedAnswers) {
  Serve([](TRequest& request, TResponse& response) {
    // Returning without SendResponse() gives 404, and an exception gives 500 with an empty body,
    // so its text does not reach the client.
    if (request.PathInfo() == "/silent") return;
    if (request.PathInfo() == "/throws") throw std::runtime_error("boom");
    // The line break inside the value must not start a header field: the loop below expects no
    // Injected header in the answer.
    if (request.PathInfo() == "/split") response.SetCustomHeader("X-Split", "a\r\nInjected: 1");
    if (request.PathInfo() == "/file") {
      // With this marker as content type, the content is taken as the path of a file to send. The
      // path does not exist, so the answer is 404 and shows neither the path nor the marker.
      response.SetContentType(std::string(kStaticFileMarker));
      response.SetContent("/nonexistent/file.png");
    } else {
      response.SetContent("untyped");
    }
    response.SendResponse();
  });
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* type;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/silent", 404, "application/octet-stream", ""},
      {"GET", "/throws", 500, "application/octet-stream", ""},
      {"GET", "/plain", 200, "application/octet-stream", "untyped"},
      {"GET", "/file", 404, "application/octet-stream", ""},
      {"GET", "/split", 200, "application/octet-stream", "untyped"},
  };
  for (const Case& c : cases) {
    const auto reply = Fetch(port_, c.method, c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->Header("Content-Type"), c.type) << c.path;
    EXPECT_EQ(reply->body, c.body) << c.path;
    EXPECT_EQ(reply->Header("Injected"), "") << c.path;
  }
  THttpConnection head(port_);
  ASSERT_TRUE(head.Send(BuildRequest("HEAD", "/plain")));
  // The last argument tells the reader that no body follows, although Content-Length still
  // announces the 7 bytes of "untyped" that a GET would get.
  const auto reply = head.Read(std::chrono::seconds(5), true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Header("Content-Length"), "7");
}

// A handler that gives a 204 or 304 a body must not break the connection: the
// body is not sent, and the next answer on the same connection reads cleanly.
TEST_F(ServerTest, BodilessStatusesSendNoBodyOnAKeptConnection) {
  Serve([](TRequest& request, TResponse& response) {
    const std::string path = request.PathInfo();
    // Skips the slash and reads the rest as the status, so "/204" gives 204. "/plain" needs its
    // own branch because atoi returns 0 for text without digits.
    response.SetStatusCode(path == "/plain" ? 200 : std::atoi(path.c_str() + 1));
    response.SetContent("a body the status does not allow");
    response.SendResponse();
  });
  THttpConnection connection(port_);
  // The order matters: 200 comes last, so stray body bytes after the 204 or 304 would be read as
  // the start of the next reply and spoil it.
  for (const int status : {204, 304, 200}) {
    const std::string path = status == 200 ? "/plain" : "/" + std::to_string(status);
    const auto reply = connection.Request(BuildRequest("GET", path));
    ASSERT_TRUE(reply) << status;
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->body, status == 200 ? "a body the status does not allow" : "");
    // Header() gives an empty string for an absent field, so 204 and 304 must leave Content-Length
    // out. The 32 is the length of the handler's text.
    EXPECT_EQ(reply->Header("Content-Length"), status == 200 ? "32" : "");
  }
}

TEST_F(ServerTest, StaticFileResponseSendsTheFileBytes) {
  TempDir dir;
  // The explicit length keeps the zero byte and what follows it. Without it the string would end
  // after 8 of the 13 bytes. The upper-case extension must still give image/png.
  dir.Write("logo.PNG", std::string("\x89PNG\r\n\x1A\n\0data", 13));
  // The handler borrows dir, which is destroyed at the end of the test body, before TearDown()
  // removes the server. No request may be left running at that point.
  Serve([&dir](TRequest&, TResponse& response) {
    response.SetContentType(std::string(kStaticFileMarker));
    response.SetContent(dir.path() + "logo.PNG");
    response.SendResponse();
  });
  const auto reply = Fetch(port_, "GET", "/logo");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Header("Content-Type"), "image/png");
  EXPECT_EQ(reply->body, dir.Read("logo.PNG"));
}

TEST_F(ServerTest, CompressionFollowsTheSettingAndTheRequest) {
  std::string page;
  while (page.size() < 4000) page += "<p>quorlin compresses text answers</p>\n";
  struct Case {
    const char* setting;
    const char* accept;
    const char* path;
    const char* encoding;
  };
  // The setting, in any letter case, only switches compression on, and the request picks the
  // coding: gzip set with deflate accepted gives deflate, and the reverse gives gzip. An empty
  // encoding means the answer goes out uncompressed, as for an unsupported coding on either side,
  // a short text or an image.
  const Case cases[] = {
      {"GZIP", "gzip, deflate", "/page", "gzip"},
      {"gzip", "deflate", "/page", "deflate"},
      {"deflate", "gzip", "/page", "gzip"},
      {"gzip", "br", "/page", ""},
      {"gzip", "gzip", "/small", ""},
      {"gzip", "gzip", "/image", ""},
      {"br", "gzip", "/page", ""},
      {"", "gzip", "/page", ""},
  };
  for (const Case& c : cases) {
    EditConfig([&](TConfig& config) { config.Compress = c.setting; });
    Serve([&page](TRequest& request, TResponse& response) {
      const std::string path = request.PathInfo();
      response.SetContentType(path == "/image" ? "image/png" : "text/html; charset=utf-8");
      // 511 bytes must stay uncompressed while the full page of 4,017 bytes is compressed, so the
      // size threshold lies between them.
      response.SetContent(path == "/small" ? page.substr(0, 511) : page);
      response.SendResponse();
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + c.path;
    int status = -1;
    // The Accept-Encoding given here replaces the list curl would send by itself for --compressed,
    // while that option still makes curl decode the body. The header shows the coding used, and
    // the body can be compared with the plain page.
    const std::string output =
        RunProgram({"curl", "-s", "-D", "-", "-H", std::string("Accept-Encoding: ") + c.accept,
                    "--compressed", url},
                   &status);
    ASSERT_EQ(status, 0);
    const std::string expected_header = std::string("Content-Encoding: ") + c.encoding;
    EXPECT_EQ(output.find("Content-Encoding") != std::string::npos, *c.encoding != '\0')
        << c.setting << " " << c.accept << " " << c.path;
    if (*c.encoding != '\0') {
      EXPECT_NE(output.find(expected_header), std::string::npos);
    }
    // Headers and body share one output, so the body starts 4 bytes after the beginning of the
    // first blank line.
    const std::string body = output.substr(output.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, c.path == std::string("/small") ? page.substr(0, 511) : page);
    // Removes this case's server before the next one starts. The framework calls TearDown() once
    // more after the test, which is harmless because resetting an empty pointer does nothing.
    TearDown();
  }
}

}  // namespace
}  // namespace quorlin::testing
