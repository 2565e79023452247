// The paths the server answers itself (health, readiness, metrics) and the
// access log, through the real executable on the shipped site.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/http_client.h"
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

void SetPath(TJsonValue& server, const char* name, const char* path) {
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
        TOwnPathCase{"EmptyReadyPathLeavesItToThePipeline",
                     [](TJsonValue& s) { SetPath(s, "ReadyPath", ""); }, "GET", "/readyz", 404,
                     ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorlin::testing
