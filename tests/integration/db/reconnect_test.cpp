// The server while its database goes away (a probe controller reads and
// writes one table): a restart of PostgreSQL or MariaDB under a steady stream
// of reads and writes, a database that stays down, and a SQLite file replaced
// under the running server. The server databases are restarted through the
// functions of scripts/test-services.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/test_services.h"

namespace quorlin::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The probe server on the database `definition` (a DBConfig member, named
// MYDB), waiting `wait_ms` for a restarting database.
std::unique_ptr<TServerProcess> StartProbeServer(TJsonValue definition, int wait_ms) {
  TServerProcess::TOptions options;
  options.executable = QUORLIN_TEST_SERVER;
  options.edit_config = [definition, wait_ms](TJsonValue& config) {
    TJsonValue databases = TJsonValue::Object();
    databases.Add("MYDB", definition);
    *config.Find("DBConfig") = std::move(databases);
    config.Find("Config")->Add("db_reconnect_wait", TJsonValue::Number(std::to_string(wait_ms)));
    // The shipped migrations (the back-office tables) go in at the first start.
    *config.Find("Config")->Find("auto_migrate") = TJsonValue::Bool(true);
  };
  return std::make_unique<TServerProcess>(options);
}

// One GET on a new connection; nullopt when no answer came.
std::optional<THttpReply> Get(uint16_t port, const std::string& target) {
  try {
    return Fetch(port, "GET", target);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

int StatusOf(const std::optional<THttpReply>& reply) {
  return reply ? reply->status : 0;
}

// A database server of the test services.
struct TServerBackend {
  std::string name;     // for the test names
  std::string driver;   // DriverID
  std::string prefix;   // of its QUORLIN_TEST_<prefix>_* variables
  std::string service;  // of its functions in test-services.sh
  // Config.db_reconnect_wait for the restart: on a busy machine PostgreSQL
  // takes about a second to stop and start again, MariaDB about three.
  int restart_wait_ms = 0;
};

void PrintTo(const TServerBackend& backend, std::ostream* out) {
  *out << backend.name;
}

class ServerDatabaseTest : public ::testing::TestWithParam<TServerBackend> {
 protected:
  void SetUp() override {
    const TServerBackend& backend = GetParam();
    const std::string prefix = "QUORLIN_TEST_" + backend.prefix + "_";
    if (TestEnv(prefix + "HOST").empty()) GTEST_SKIP() << backend.name << " is not configured";
    definition_ = SharedDatabaseDefinition(backend.driver, backend.prefix);
  }

  // The server's log lines that report the database lost and found again
  // (the log is written about every 100 ms).
  static void ExpectOneOutageLogged(const TServerProcess& server) {
    std::string log = server.LogText();
    for (int i = 0; i < 30 && log.find("数据库链接已恢复：MYDB") == std::string::npos; ++i) {
      std::this_thread::sleep_for(100ms);
      log = server.LogText();
    }
    EXPECT_EQ(CountOf(log, "数据库链接断开：MYDB") + CountOf(log, "数据库链接失败：MYDB"), 1u)
        << log;
    EXPECT_EQ(CountOf(log, "数据库链接已恢复：MYDB"), 1u) << log;
  }

  TJsonValue definition_;
};

TEST_P(ServerDatabaseTest, RestartUnderLoadFailsNoReadAndRunsNoWriteTwice) {
  const auto server = StartProbeServer(definition_, GetParam().restart_wait_ms);
  const uint16_t port = server->port();
  ASSERT_EQ(StatusOf(Get(port, "/probe/reset")), 200) << server->LogText();

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> failed_reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 16; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        try {
          THttpConnection connection(port);
          while (!stop) {
            const auto reply = connection.Request(BuildRequest("GET", "/probe/read"));
            ++reads;
            if (!reply || reply->status != 200) ++failed_reads;
            if (!reply) break;
          }
        } catch (const std::runtime_error&) {
          ++failed_reads;  // could not connect
        }
      }
    });
  }
  std::mutex keys_mutex;
  std::vector<std::string> committed;
  std::vector<std::string> failed_writes;
  std::thread writer([&] {
    for (int k = 0; !stop; ++k) {
      const std::string key = "w" + std::to_string(k);
      const bool ok = StatusOf(Get(port, "/probe/write?k=" + key)) == 200;
      const std::lock_guard<std::mutex> lock(keys_mutex);
      (ok ? committed : failed_writes).push_back(key);
    }
  });

  std::this_thread::sleep_for(500ms);
  const int reads_before = reads;
  const bool restarted = ServiceCommand("restart_" + GetParam().service);
  const int reads_at_restart = reads;
  std::this_thread::sleep_for(1s);
  stop = true;
  for (std::thread& reader : readers) reader.join();
  writer.join();

  ASSERT_TRUE(restarted);
  EXPECT_GT(reads_before, 0);
  EXPECT_GT(reads.load(), reads_at_restart);
  EXPECT_EQ(failed_reads, 0) << "of " << reads << " reads";

  // Each write either committed once (and said so) or failed: never twice.
  const auto tally = Get(port, "/probe/tally");
  ASSERT_EQ(StatusOf(tally), 200);
  std::map<std::string, int> rows;
  std::istringstream lines(tally->body);
  std::string key;
  int count = 0;
  while (lines >> key >> count) rows[key] = count;
  EXPECT_FALSE(committed.empty());
  for (const std::string& written : committed) EXPECT_EQ(rows[written], 1) << written;
  for (const auto& [written, times] : rows) EXPECT_LE(times, 1) << written;
  std::printf("%d reads, %zu writes committed, %zu failed\n", reads.load(), committed.size(),
              failed_writes.size());
  ExpectOneOutageLogged(*server);
}

TEST_P(ServerDatabaseTest, DatabaseThatStaysDownFailsWithinTheWait) {
  constexpr auto kWait = 1500ms;
  const auto server = StartProbeServer(definition_, static_cast<int>(kWait.count()));
  const uint16_t port = server->port();
  ASSERT_EQ(StatusOf(Get(port, "/probe/reset")), 200) << server->LogText();

  TResumeAtExit resume(GetParam().service);
  ASSERT_TRUE(ServiceCommand("halt_" + GetParam().service));
  std::vector<std::thread> readers;
  std::atomic<int> answered_500{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      const auto asked = Clock::now();
      if (StatusOf(Get(port, "/probe/read")) == 500) ++answered_500;
      // The wait, and time for the statement and the answer.
      EXPECT_LT(Clock::now() - asked, kWait + 1500ms);
    });
  }
  // Meanwhile what needs no database answers at once.
  std::this_thread::sleep_for(200ms);
  for (const char* target : {"/static/css/quorlin.css", "/probe/ping"}) {
    const auto asked = Clock::now();
    EXPECT_EQ(StatusOf(Get(port, target)), 200) << target;
    EXPECT_LT(Clock::now() - asked, 1s) << target;
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(answered_500, 4);

  // The outage is older than the wait: requests fail without waiting.
  for (int i = 0; i < 3; ++i) {
    const auto asked = Clock::now();
    EXPECT_EQ(StatusOf(Get(port, "/probe/read")), 500);
    EXPECT_LT(Clock::now() - asked, 1s);
  }

  ASSERT_TRUE(resume.Resume());
  EXPECT_EQ(StatusOf(Get(port, "/probe/read")), 200);
  ExpectOneOutageLogged(*server);
  EXPECT_EQ(CountOf(server->LogText(), "SQL执行异常"), 0u) << server->LogText();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerDatabaseTest,
    ::testing::Values(TServerBackend{"PostgreSQL", "PG", "PG", "postgresql", 5000},
                      TServerBackend{"MariaDB", "MySQL", "MYSQL", "mariadb", 10000}),
    [](const auto& info) { return info.param.name; });

// Reads from 8 clients at once (so that several pooled links are open); the
// answers that were not `rows` with status 200.
int WrongReads(uint16_t port, const std::string& rows) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        const auto reply = Get(port, "/probe/read");
        if (!reply || reply->status != 200 || reply->body != rows) ++wrong;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  return wrong;
}

TEST(SQLiteFileReplacedTest, ServerAnswersFromTheNewFileWithoutRestart) {
  TJsonValue definition = TJsonValue::Object();
  definition.Add("DriverID", TJsonValue::String("SQLite"));
  definition.Add("Database", TJsonValue::String("probe.db"));
  const auto server = StartProbeServer(definition, 2000);
  const uint16_t port = server->port();
  ASSERT_EQ(StatusOf(Get(port, "/probe/reset")), 200) << server->LogText();
  ASSERT_EQ(StatusOf(Get(port, "/probe/write?k=a")), 200);
  ASSERT_EQ(WrongReads(port, "1"), 0);

  const std::string file = server->base() + "probe.db";
  const std::string saved = server->base() + "saved.db";
  std::filesystem::copy_file(file, saved);
  const struct {
    const char* how;
    std::function<void()> replace;
    const char* rows;
  } cases[] = {
      {"emptied, then restored by copy",
       [&] {
         std::filesystem::resize_file(file, 0);
         EXPECT_EQ(StatusOf(Get(port, "/probe/read")), 500);  // its table is gone
         int status = -1;
         RunProgram({"cp", saved, file}, &status);
         EXPECT_EQ(status, 0);
       },
       "1"},
      {"replaced by another file under its name",
       [&] {
         const std::string other = server->base() + "other.db";
         std::filesystem::copy_file(saved, other);
         int status = -1;
         RunProgram({"sqlite3", other, "insert into probe values ('b')"}, &status);
         EXPECT_EQ(status, 0);
         std::filesystem::rename(other, file);
       },
       "2"},
  };
  for (const auto& c : cases) {
    c.replace();
    EXPECT_EQ(WrongReads(port, c.rows), 0) << c.how;
  }
}

}  // namespace
}  // namespace quorlin::testing
