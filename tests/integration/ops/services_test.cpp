// The server's readiness and metrics while the services it needs go away: the
// readiness path follows PostgreSQL (the shared test server, halted and
// resumed through scripts/test-services.sh) and Redis in session mode (a
// server of the test's own); Prometheus scrapes the metrics path and sees the
// requests made and the links lost by a PostgreSQL restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/json.h"
#include "support/http_client.h"
#include "support/prometheus_process.h"
#include "support/redis_process.h"
#include "support/server_process.h"
#include "support/test_services.h"

namespace quorlin::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The shared PostgreSQL of the test services; null when it is not configured.
std::optional<TJsonValue> PostgreSQLDefinition() {
  if (TestEnv("QUORLIN_TEST_PG_HOST").empty()) return std::nullopt;
  return SharedDatabaseDefinition("PG", "PG");
}

// The site on `definition`, its pending migrations applied at start (the
// shared database may not have the back-office tables yet).
void UseDatabase(TJsonValue& config, const TJsonValue& definition) {
  TJsonValue databases = TJsonValue::Object();
  databases.Add("MYDB", definition);
  *config.Find("DBConfig") = std::move(databases);
  *config.Find("Config")->Find("auto_migrate") = TJsonValue::Bool(true);
}

int ReadyStatus(uint16_t port, std::string* body = nullptr) {
  try {
    const auto reply = Fetch(port, "GET", "/readyz");
    if (!reply) return 0;
    if (body != nullptr) *body = reply->body;
    return reply->status;
  } catch (const std::runtime_error&) {
    return 0;
  }
}

// How long until the readiness path answers `status` (polled every 50 ms);
// nullopt when it did not within `limit`.
std::optional<std::chrono::milliseconds> TimeUntilReady(uint16_t port, int status,
                                                        std::chrono::milliseconds limit,
                                                        std::string* body = nullptr) {
  const auto start = Clock::now();
  while (Clock::now() - start < limit) {
    if (ReadyStatus(port, body) == status) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

TEST(ReadinessTest, FollowsPostgreSQLDownAndBack) {
  const auto definition = PostgreSQLDefinition();
  if (!definition) GTEST_SKIP() << "PostgreSQL is not configured";
  TServerProcess::TOptions options;
  options.edit_config = [&](TJsonValue& config) { UseDatabase(config, *definition); };
  TServerProcess server(options);
  ASSERT_TRUE(TimeUntilReady(server.port(), 200, 5s)) << server.LogText();

  TResumeAtExit resume("postgresql");
  ASSERT_TRUE(ServiceCommand("halt_postgresql"));
  std::string body;
  const auto down = TimeUntilReady(server.port(), 503, 3s, &body);
  ASSERT_TRUE(down) << "still ready after PostgreSQL stopped";
  EXPECT_LE(down->count(), 1000);
  TJsonValue report;
  ASSERT_TRUE(ParseJson(body, report)) << body;
  ASSERT_NE(report.Find("down"), nullptr) << body;
  EXPECT_NE(report.Find("down")->Find("database"), nullptr) << body;
  // Liveness does not depend on the database.
  EXPECT_EQ(Fetch(server.port(), "GET", "/healthz")->status, 200);

  ASSERT_TRUE(resume.Resume());
  EXPECT_TRUE(TimeUntilReady(server.port(), 200, 10s)) << "not ready after PostgreSQL came back";
}

TEST(ReadinessTest, FollowsRedisInSessionMode) {
  TRedisProcess redis;
  TServerProcess::TOptions options;
  options.edit_config = [&](TJsonValue& config) {
    TJsonValue* settings = config.Find("Redis");
    *settings->Find("SessionToRedis") = TJsonValue::Bool(true);
    *settings->Find("Host") = TJsonValue::String("127.0.0.1");
    *settings->Find("Port") = TJsonValue::Number(std::to_string(redis.port()));
  };
  TServerProcess server(options);
  ASSERT_TRUE(TimeUntilReady(server.port(), 200, 5s)) << server.LogText();

  redis.Stop();
  std::string body;
  const auto down = TimeUntilReady(server.port(), 503, 3s, &body);
  ASSERT_TRUE(down) << "still ready after Redis stopped";
  EXPECT_LE(down->count(), 1000);
  EXPECT_NE(body.find("\"redis\""), std::string::npos) << body;
  EXPECT_EQ(body.find("\"database\""), std::string::npos) << body;

  redis.Start();
  EXPECT_TRUE(TimeUntilReady(server.port(), 200, 5s)) << "not ready after Redis came back";
}

// ---- Prometheus

// Polls `promql` through Prometheus until `satisfied` holds for its value (an
// absent series reads as 0), for up to `limit`; the last value read.
double QueryUntil(const TPrometheusProcess& prometheus, const std::string& promql,
                  const std::function<bool(double)>& satisfied,
                  std::chrono::milliseconds limit = 15s,
                  const std::function<void()>& meanwhile = {}) {
  const auto start = Clock::now();
  double value = 0;
  while (Clock::now() - start < limit) {
    value = prometheus.Query(promql).value_or(0);
    if (satisfied(value)) break;
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(200ms);
  }
  return value;
}

TEST(PrometheusTest, ScrapesRequestsAndLostLinks) {
  const auto definition = PostgreSQLDefinition();
  if (!definition) GTEST_SKIP() << "PostgreSQL is not configured";
  TServerProcess::TOptions options;
  options.edit_config = [&](TJsonValue& config) {
    UseDatabase(config, *definition);
    *config.Find("Server")->Find("Metrics") = TJsonValue::Bool(true);
  };
  TServerProcess server(options);
  // A link to the database: the readiness check borrows a pooled context.
  ASSERT_TRUE(TimeUntilReady(server.port(), 200, 5s)) << server.LogText();
  TPrometheusProcess prometheus(server.port(), "/metrics");
  ASSERT_EQ(QueryUntil(prometheus, "up{job=\"quorlin\"}", [](double up) { return up == 1; }), 1)
      << prometheus.TargetHealth() << "\n"
      << prometheus.Log();

  const std::string requests = "sum(quorlin_http_requests_total{route=\"/index\",status=\"2xx\"})";
  const double before = prometheus.Query(requests).value_or(0);
  constexpr int kRequests = 25;
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(Fetch(server.port(), "GET", "/")->status, 200);
  EXPECT_EQ(
      QueryUntil(prometheus, requests, [&](double value) { return value >= before + kRequests; }),
      before + kRequests);

  const std::string lost = "quorlin_db_lost_links_total{definition=\"MYDB\"}";
  const std::string reconnects = "quorlin_db_reconnects_total{definition=\"MYDB\"}";
  ASSERT_TRUE(prometheus.Query(lost)) << "the pool's counters are not scraped";
  const double lost_before = prometheus.Query(lost).value_or(0);
  const double reconnects_before = prometheus.Query(reconnects).value_or(0);
  ASSERT_TRUE(ServiceCommand("restart_postgresql"));
  // Each readiness check borrows the context whose link the restart broke.
  const auto use_database = [&] { ReadyStatus(server.port()); };
  EXPECT_GT(
      QueryUntil(
          prometheus, lost, [&](double value) { return value > lost_before; }, 15s, use_database),
      lost_before);
  EXPECT_GT(QueryUntil(
                prometheus, reconnects, [&](double value) { return value > reconnects_before; },
                15s, use_database),
            reconnects_before);
}

}  // namespace
}  // namespace quorlin::testing
