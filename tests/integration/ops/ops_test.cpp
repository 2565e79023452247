// The paths the server answers itself (health, readiness, metrics) and the
// access log, through the real executable on the shipped site.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/datetime.h"
#include "common/files.h"
#include "common/json.h"
#include "support/http_client.h"
#include "support/nginx_process.h"
#include "support/server_process.h"

namespace quorlin::testing {
namespace {

using namespace std::chrono_literals;

struct TOwnPathCase {
  std::string name;
  std::function<void(TJsonValue& server)> settings;  // on the Server object
  std::string method;
  std::string target;
  int status;
  std::string body;  // "" when any
};

void PrintTo(const TOwnPathCase& c, std::ostream* out) {
  *out << c.name;
}

class OwnPathTest : public ::testing::TestWithParam<TOwnPathCase> {};

TEST_P(OwnPathTest, AnswersBeforeThePipeline) {
  const TOwnPathCase& c = GetParam();
  TServerProcess::TOptions options;
  options.edit_config = [&](TJsonValue& config) {
    if (c.settings) c.settings(*config.Find("Server"));
  };
  TServerProcess server(options);
  THttpConnection connection(server.port());
  ASSERT_TRUE(connection.Send(BuildRequest(c.method, c.target)));
  const auto reply = connection.Read(10s, c.method == "HEAD");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, c.status) << reply->body;
  if (!c.body.empty()) {
    EXPECT_EQ(reply->body, c.body);
  }
  if (c.status == 200) {
    // Answered by the server layer: no session, no request id of the pipeline.
    EXPECT_EQ(reply->Header("Set-Cookie"), "");
    EXPECT_EQ(reply->Header("X-Request-Id"), "");
    EXPECT_EQ(reply->Header("Cache-Control"), "no-store");
  }
}

// The exposition counts requests under their route key, and an unknown path
// under one label whatever the path, so that a scanner cannot grow it.
TEST(MetricsTest, RouteKeysAreBounded) {
  TServerProcess::TOptions options;
  options.edit_config = [](TJsonValue& config) {
    *config.Find("Server")->Find("Metrics") = TJsonValue::Bool(true);
  };
  TServerProcess server(options);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(Fetch(server.port(), "GET", "/scan/" + std::to_string(i))->status, 404);
  }
  ASSERT_EQ(Fetch(server.port(), "GET", "/user/Login")->status, 200);
  const auto reply = Fetch(server.port(), "GET", "/metrics");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(reply->Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = reply->body;
  EXPECT_NE(
      text.find(
          "quorlin_http_requests_total{method=\"GET\",route=\"unknown\",status=\"4xx\"} 50\n"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          "quorlin_http_requests_total{method=\"GET\",route=\"/user/Login\",status=\"2xx\"} 1\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("/scan/"), std::string::npos);
  for (const char* family :
       {"quorlin_http_request_duration_seconds_count ", "quorlin_http_open_connections ",
        "quorlin_http_body_memory_bytes 0", "quorlin_db_pool_contexts{state=\"idle\"}",
        "quorlin_sessions{store=\"memory\"}", "process_resident_memory_bytes",
        "process_cpu_seconds_total", "process_open_fds", "quorlin_page_cache_misses_total"}) {
    EXPECT_NE(text.find(family), std::string::npos) << family;
  }
}

void SetPath(TJsonValue& server, const char* name, const char* path) {
  server.Remove(name);
  server.Add(name, TJsonValue::String(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnPathTest,
    ::testing::Values(
        TOwnPathCase{"Health", {}, "GET", "/healthz", 200, R"({"status":"ok"})"},
        TOwnPathCase{"HealthWithQuery", {}, "GET", "/healthz?probe=1", 200, ""},
        TOwnPathCase{"ReadyOnTheShippedSQLite", {}, "GET", "/readyz", 200, R"({"status":"ready"})"},
        TOwnPathCase{"HeadOfReady", {}, "HEAD", "/readyz", 200, ""},
        TOwnPathCase{"PostGoesToThePipeline", {}, "POST", "/healthz", 404, ""},
        TOwnPathCase{"LongerPathGoesToThePipeline", {}, "GET", "/healthz/x", 404, ""},
        TOwnPathCase{"MovedHealthPath",
                     [](TJsonValue& s) { SetPath(s, "HealthPath", "/ops/live"); }, "GET",
                     "/ops/live", 200, R"({"status":"ok"})"},
        TOwnPathCase{"OldHealthPathAfterTheMove",
                     [](TJsonValue& s) { SetPath(s, "HealthPath", "/ops/live"); }, "GET",
                     "/healthz", 404, ""},
        TOwnPathCase{"MetricsOffByDefault", {}, "GET", "/metrics", 404, ""},
        TOwnPathCase{"MetricsOn",
                     [](TJsonValue& s) { *s.Find("Metrics") = TJsonValue::Bool(true); }, "GET",
                     "/metrics", 200, ""},
        TOwnPathCase{"MetricsOnlyToAllowedAddresses",
                     [](TJsonValue& s) {
                       *s.Find("Metrics") = TJsonValue::Bool(true);
                       TJsonValue allowed = TJsonValue::Array();
                       allowed.Append(TJsonValue::String("192.0.2.1"));
                       *s.Find("MetricsAllow") = std::move(allowed);
                     },
                     "GET", "/metrics", 404, ""},
        TOwnPathCase{"EmptyReadyPathLeavesItToThePipeline",
                     [](TJsonValue& s) { SetPath(s, "ReadyPath", ""); }, "GET", "/readyz", 404,
                     ""}),
    [](const auto& info) { return info.param.name; });

// ---- the access log

// The lines of today's access log that hold `part`, waiting up to two seconds
// for at least `expected` of them (the log thread writes every 100 ms).
std::vector<std::string> AccessLines(const TServerProcess& server, const std::string& part,
                                     size_t expected = 1) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    lines.clear();
    std::string bytes;
    ReadWholeFile(server.base() + "Log/Access_" + FormatLocal(Now(), "%Y%m%d") + ".txt", bytes);
    std::istringstream text(bytes);
    for (std::string line; std::getline(text, line);) {
      if (line.find(part) != std::string::npos) lines.push_back(line);
    }
    if (lines.size() >= expected) break;
    std::this_thread::sleep_for(50ms);
  }
  return lines;
}

// The shipped site writes the access log; a line for each request, with the
// request id it answered.
TEST(AccessLogTest, OneLinePerRequestWithItsId) {
  TServerProcess server;
  struct TCase {
    std::string target;
    int status;
  };
  for (const TCase& c : {TCase{"/", 200}, TCase{"/no/such/page", 404}}) {
    const auto reply = Fetch(server.port(), "GET", c.target, {{"User-Agent", "ops-test"}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, c.status);
    const std::string id = reply->Header("X-Request-Id");
    ASSERT_FALSE(id.empty());
    const auto lines = AccessLines(server, " " + id + " ");
    ASSERT_EQ(lines.size(), 1u) << c.target;
    EXPECT_TRUE(lines[0].starts_with("127.0.0.1 - - [")) << lines[0];
    EXPECT_NE(lines[0].find("] \"GET " + c.target + " HTTP/1.1\" " + std::to_string(c.status) +
                            " " + std::to_string(reply->body.size()) + " \"-\" \"ops-test\" "),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" " + id + " -")) << lines[0];
  }
  // The server's own paths are not logged.
  ASSERT_EQ(Fetch(server.port(), "GET", "/healthz?marker-not-logged")->status, 200);
  ASSERT_EQ(Fetch(server.port(), "GET", "/marker-logged")->status, 404);
  ASSERT_EQ(AccessLines(server, "marker-logged").size(), 1u);
  EXPECT_TRUE(AccessLines(server, "marker-not-logged", 0).empty());
}

TEST(AccessLogTest, HostileRequestStaysOneEscapedLine) {
  TServerProcess server;
  const std::string long_agent = "agent\\\"" + std::string(3000, 'a');
  const std::string forged = "x\" 200 0 \"-\" \"forged";
  const auto reply =
      Fetch(server.port(), "GET", "/%0d%0a127.0.0.9%20-%20-%20/" + std::string(3000, 'p'),
            {{"User-Agent", long_agent}, {"Referer", forged}, {"X-Request-Id", "hostile-1"}});
  ASSERT_TRUE(reply);
  const auto lines = AccessLines(server, " hostile-1 ");
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_TRUE(line.starts_with("127.0.0.1 - - [")) << line;
  EXPECT_NE(line.find("\"x\\\" 200 0 \\\"-\\\" \\\"forged\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"agent\\\\\\\""), std::string::npos) << line;
  EXPECT_NE(line.find("...[cut, "), std::string::npos) << line;
  EXPECT_LT(line.size(), 4000u);
  EXPECT_TRUE(AccessLines(server, "127.0.0.9 - -", 0).empty());
}

// Requests the server refuses itself, before any handler, get their line too.
TEST(AccessLogTest, RefusedRequestsAreLoggedToo) {
  TServerProcess server;
  struct TCase {
    std::string raw;
    std::string expected;  // in the line
  };
  const TCase cases[] = {
      {BuildRequest("GET", "/refused-431", {{"X-Big", std::string(70000, 'b')}}),
       "] \"GET /refused-431 HTTP/1.1\" 431 0 "},
      {"POST /refused-400 HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "] \"POST /refused-400 HTTP/1.1\" 400 0 "},
  };
  for (const TCase& c : cases) {
    THttpConnection connection(server.port());
    ASSERT_TRUE(connection.Send(c.raw));
    ASSERT_TRUE(connection.Read());
    const auto lines = AccessLines(server, c.expected);
    EXPECT_EQ(lines.size(), 1u) << c.expected;
  }
}

// logrotate moves the file and sends SIGHUP: the next lines go to a new file.
TEST(AccessLogTest, OpenedAnewOnHangUp) {
  TServerProcess server;
  ASSERT_EQ(Fetch(server.port(), "GET", "/", {{"X-Request-Id", "before-1"}})->status, 200);
  ASSERT_EQ(AccessLines(server, " before-1 ").size(), 1u);
  const std::string file = server.base() + "Log/Access_" + FormatLocal(Now(), "%Y%m%d") + ".txt";
  ASSERT_EQ(std::rename(file.c_str(), (file + ".1").c_str()), 0);
  ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
  std::this_thread::sleep_for(100ms);  // the signal arrives
  ASSERT_EQ(Fetch(server.port(), "GET", "/", {{"X-Request-Id", "after-1"}})->status, 200);
  EXPECT_EQ(AccessLines(server, " after-1 ").size(), 1u);
  std::string rotated;
  ReadWholeFile(file + ".1", rotated);
  EXPECT_NE(rotated.find(" before-1 "), std::string::npos);
  EXPECT_EQ(rotated.find(" after-1 "), std::string::npos);
}

// Behind nginx as a trusted proxy the line names the client nginx saw (not an
// address the client wrote itself) and nginx as the peer; that client may not
// read the metrics, which the shipped site opens to local addresses only.
TEST(AccessLogTest, RealClientBehindTrustedProxyAndMetricsRefusedToIt) {
  TServerProcess::TOptions options;
  options.edit_config = [](TJsonValue& config) {
    TJsonValue proxies = TJsonValue::Array();
    proxies.Append(TJsonValue::String("127.0.0.1"));
    *config.Find("Server")->Find("TrustedProxies") = std::move(proxies);
    *config.Find("Server")->Find("Metrics") = TJsonValue::Bool(true);
  };
  TServerProcess server(options);
  const TNginxProcess nginx([&](const TempDir&, uint16_t port) {
    return "server {\n"
           "  listen 127.0.0.1:" +
           std::to_string(port) +
           ";\n"
           "  location / {\n"
           "    proxy_pass http://127.0.0.1:" +
           std::to_string(server.port()) +
           ";\n"
           "    proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
           "  }\n"
           "}\n";
  });
  // The shipped site lets only local addresses read the metrics: the client
  // behind nginx is not one, though nginx itself is.
  ASSERT_EQ(Fetch(server.port(), "GET", "/metrics")->status, 200);
  EXPECT_EQ(Fetch(nginx.port(), "GET", "/metrics", {}, {}, "127.0.0.2")->status, 404);
  const auto reply =
      Fetch(nginx.port(), "GET", "/through-nginx",
            {{"X-Forwarded-For", "6.6.6.6"}, {"X-Request-Id", "proxied-1"}}, {}, "127.0.0.2");
  ASSERT_TRUE(reply) << nginx.ErrorLog();
  const auto lines = AccessLines(server, " proxied-1 ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("127.0.0.2 - - [")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" proxied-1 127.0.0.1")) << lines[0];
}

}  // namespace
}  // namespace quorlin::testing
