// Actions that wait on the database run on the server's database workers
// (Server.DatabaseWorkers), so that a server with one I/O thread goes on
// answering other connections while they wait: a slow action beside quick
// requests, slow actions side by side, a pipelined request behind a slow one,
// a deferred action that fails, a client that leaves while its action waits,
// and a stop while one is in flight. PostgreSQL waits (pg_sleep); the suite is
// skipped without it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/json.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/test_services.h"

namespace quorlin::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DatabaseWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestEnv("QUORLIN_TEST_PG_HOST").empty()) GTEST_SKIP() << "PostgreSQL is not configured";
  }

  // The server on PostgreSQL with one I/O thread and `workers` database workers.
  static std::unique_ptr<TServerProcess> StartServer(int workers = 4) {
    TServerProcess::TOptions options;
    options.executable = QUORLIN_TEST_SERVER;
    options.edit_config = [workers](TJsonValue& config) {
      TJsonValue databases = TJsonValue::Object();
      databases.Add("MYDB", SharedDatabaseDefinition("PG", "PG"));
      *config.Find("DBConfig") = std::move(databases);
      *config.Find("Config")->Find("auto_migrate") = TJsonValue::Bool(true);
      TJsonValue& server = *config.Find("Server");
      *server.Find("ChildThreadCount") = TJsonValue::Number("1");
      server.Add("DatabaseWorkers", TJsonValue::Number(std::to_string(workers)));
    };
    return std::make_unique<TServerProcess>(options);
  }

  static std::string Get(const std::string& target) { return BuildRequest("GET", target); }
};

TEST_F(DatabaseWorkersTest, ASlowActionLeavesTheIoThreadFreeForOthers) {
  const auto server = StartServer();
  THttpConnection slow(server->port());
  THttpConnection second_slow(server->port());
  const auto start = Clock::now();
  ASSERT_TRUE(slow.Send(Get("/slow/sleep?seconds=2")));
  ASSERT_TRUE(second_slow.Send(Get("/slow/sleep?seconds=2")));
  std::this_thread::sleep_for(200ms);

  // Quick requests on other connections are answered while both wait.
  for (int i = 0; i < 3; ++i) {
    const auto asked = Clock::now();
    const std::optional<THttpReply> quick = Fetch(server->port(), "GET", "/quick/ping");
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->body, "pong");
    EXPECT_LT(Clock::now() - asked, 1s) << "a quick request waited for the slow actions";
  }

  // Both slow actions ran at once, each on its own worker and link.
  for (THttpConnection* connection : {&slow, &second_slow}) {
    const std::optional<THttpReply> reply = connection->Read(10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "slept");
  }
  EXPECT_LT(Clock::now() - start, 3500ms) << "the slow actions ran one after the other";
}

TEST_F(DatabaseWorkersTest, APipelinedRequestIsAnsweredAfterTheSlowOneBeforeIt) {
  const auto server = StartServer();
  THttpConnection connection(server->port());
  ASSERT_TRUE(connection.Send(Get("/slow/sleep?seconds=1") + Get("/quick/ping")));
  const std::optional<THttpReply> first = connection.Read(10s);
  const std::optional<THttpReply> second = connection.Read(10s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "slept");
  EXPECT_EQ(second->body, "pong");
}

TEST_F(DatabaseWorkersTest, AFailingDeferredActionIsAnswered500AndLogged) {
  const auto server = StartServer();
  THttpConnection connection(server->port());
  const std::optional<THttpReply> failed = connection.Request(Get("/slow/fail"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  // The connection stays usable, and so does the worker.
  const std::optional<THttpReply> next = connection.Request(Get("/slow/sleep?seconds=0"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "slept");
  std::string log;
  for (int i = 0; i < 30 && log.find("failed on purpose") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    log = server->LogText();
  }
  EXPECT_NE(log.find("failed on purpose"), std::string::npos) << log;
}

TEST_F(DatabaseWorkersTest, AClientThatLeavesWhileItsActionWaitsCostsNothingElse) {
  const auto server = StartServer(1);
  {
    THttpConnection leaving(server->port());
    ASSERT_TRUE(leaving.Send(Get("/slow/sleep?seconds=1")));
    std::this_thread::sleep_for(100ms);
  }  // closed while its action waits
  // The only worker finishes that action, writes to the closed connection,
  // and serves the next.
  const std::optional<THttpReply> quick = Fetch(server->port(), "GET", "/quick/ping");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body, "pong");
  const std::optional<THttpReply> next = Fetch(server->port(), "GET", "/slow/sleep?seconds=0");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "slept");
}

TEST_F(DatabaseWorkersTest, AStopAnswersTheActionInFlightFirst) {
  auto server = StartServer();
  THttpConnection connection(server->port());
  ASSERT_TRUE(connection.Send(Get("/slow/sleep?seconds=1")));
  std::this_thread::sleep_for(200ms);
  std::future<int> stopped = std::async(std::launch::async, [&] { return server->Stop(); });
  const std::optional<THttpReply> reply = connection.Read(10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "slept");
  EXPECT_EQ(stopped.get(), 0);
}

}  // namespace
}  // namespace quorlin::testing
