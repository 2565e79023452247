// Lost links: the gate that waits for a restarting server (on a stand-in
// server that is switched up and down), which statements may be sent again,
// and statements whose link the server ends while they run (PostgreSQL and
// MariaDB, each session ended from a second session of the test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/db.h"
#include "db/driver_connection.h"
#include "db/link_gate.h"
#include "db_fixture.h"

namespace quorlin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A server for the gate: refuses links while down, and records how many links
// were being opened at once.
class TStandInServer {
 public:
  std::unique_ptr<TDriverConnection> Open() {
    const int opening = ++opening_;
    const bool down = !up;
    Raise(down ? most_opening_while_down : most_opening, opening);
    std::this_thread::sleep_for(5ms);
    --opening_;
    if (down) {
      ++refused;
      throw TDBError("connection refused");
    }
    return nullptr;  // the gate never looks inside a link
  }

  std::atomic<bool> up{true};
  std::atomic<int> refused{0};
  std::atomic<int> most_opening{0};
  std::atomic<int> most_opening_while_down{0};

 private:
  static void Raise(std::atomic<int>& most, int value) {
    int seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
  }
  std::atomic<int> opening_{0};
};

class LinkGateTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDriverConnection> Open(std::chrono::milliseconds wait) {
    uint64_t generation = 0;
    return gate_.Open([this] { return server_.Open(); }, wait, generation);
  }

  testing::LogCapture log_;
  TStandInServer server_;
  TLinkGate gate_{"main", TLinkGateOptions{20ms, 2}};
};

TEST_F(LinkGateTest, RestartShorterThanTheWaitCostsNoFailure) {
  server_.up = false;
  const auto down = Clock::now();
  // Without waiting: the gate learns that the server is down.
  EXPECT_THROW(Open(0ms), TLinkDownError);
  std::atomic<int> failed{0};
  std::vector<std::thread> borrowers;
  for (int i = 0; i < 8; ++i) {
    borrowers.emplace_back([&] {
      try {
        Open(5s);
      } catch (const TDBError&) {
        ++failed;
      }
    });
  }
  std::this_thread::sleep_for(200ms);
  server_.up = true;
  const auto down_for = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - down);
  for (std::thread& borrower : borrowers) borrower.join();

  EXPECT_EQ(failed, 0);
  EXPECT_GT(server_.refused, 0);
  // While down, one borrower at a time tries, at most once per check interval.
  EXPECT_EQ(server_.most_opening_while_down, 1);
  EXPECT_LE(server_.refused, down_for.count() / 20 + 2);
  // Back up: no storm of new links.
  EXPECT_LE(server_.most_opening, 2);
  EXPECT_FALSE(gate_.Down());
  const std::string text = log_.Text();
  EXPECT_EQ(CountOf(text, "数据库链接失败：main：connection refused"), 1u) << text;
  EXPECT_EQ(CountOf(text, "数据库链接已恢复：main"), 1u) << text;
}

TEST_F(LinkGateTest, ServerThatStaysDownFailsAfterTheWaitThenAtOnce) {
  server_.up = false;
  const auto start = Clock::now();
  EXPECT_THROW(Open(400ms), TLinkDownError);
  const auto first = Clock::now() - start;
  EXPECT_GE(first, 380ms);
  EXPECT_LT(first, 1400ms);

  // The outage is older than the wait now: nobody waits for it any more.
  for (int i = 0; i < 5; ++i) {
    const auto asked = Clock::now();
    EXPECT_THROW(Open(400ms), TLinkDownError);
    EXPECT_LT(Clock::now() - asked, 200ms);
  }
  const std::string text = log_.Text();
  EXPECT_EQ(CountOf(text, "数据库链接失败："), 1u) << text;

  // Probes go on (one per check interval), so the recovery is seen.
  server_.up = true;
  std::this_thread::sleep_for(30ms);
  EXPECT_NO_THROW(Open(400ms));
  EXPECT_FALSE(gate_.Down());
}

TEST_F(LinkGateTest, LostLinksOfOneGenerationMakeOneOutage) {
  uint64_t before = 0;
  gate_.Open([this] { return server_.Open(); }, 1s, before);
  gate_.ReportLoss(before, "server closed the connection");
  gate_.ReportLoss(before, "server closed the connection");
  EXPECT_TRUE(gate_.Down());
  EXPECT_TRUE(gate_.Outdated(before));

  uint64_t after = 0;
  gate_.Open([this] { return server_.Open(); }, 1s, after);
  EXPECT_FALSE(gate_.Down());
  EXPECT_FALSE(gate_.Outdated(after));
  // A link of the old generation found dead later belongs to the same outage.
  gate_.ReportLoss(before, "server closed the connection");
  EXPECT_FALSE(gate_.Down());

  const std::string text = log_.Text();
  EXPECT_EQ(CountOf(text, "数据库链接断开：main：server closed the connection"), 1u) << text;
  EXPECT_EQ(CountOf(text, "数据库链接已恢复：main"), 1u) << text;
}

TEST(PlainReadTest, OnlySingleReadingStatementsMayBeSentTwice) {
  const struct {
    const char* sql;
    bool read;
  } cases[] = {
      {"select * from t", true},
      {"  SELECT 1;", true},
      {"-- list\n/* all */ select a from t where b = 'x'", true},
      {"show tables", true},
      {"values (1)", true},
      {"select into_count from t", true},
      {"insert into t values (1)", false},
      {"update t set a = 1", false},
      {"delete from t", false},
      {"select * into copy from t", false},
      {"select 1 into @x", false},
      {"select 1; delete from t", false},
      {"with gone as (delete from t returning *) select * from gone", false},
      {"-- only a comment", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainRead(c.sql), c.read) << c.sql;
}

// A handle on the backend whose session a second handle ends in the middle of
// a statement. Each backend names its session, how to end it and whether it
// is still running a given statement.
class LinkEndedWhileRunningTest : public testing::BackendSuite {
 protected:
  void SetUp() override {
    BackendSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const bool pg = GetParam() == testing::Backend::kPostgreSQL;
    session_query_ = pg ? "select pg_backend_pid() as id" : "select connection_id() as id";
    table_ = testing::Unique("t_link_ended");
    db_->ExecSQL("drop table if exists " + table_);
    ASSERT_EQ(db_->ExecSQL("create table " + table_ + " (k integer)"), 0);
  }
  void TearDown() override {
    if (db_) db_->ExecSQL("drop table if exists " + table_);
  }

  // Ends the session of `db_` from another handle once it is running a
  // statement that holds `marker`; false when it never did.
  bool EndSessionWhenItRuns(const std::string& session, const std::string& marker) {
    const bool pg = GetParam() == testing::Backend::kPostgreSQL;
    TDB other(*pool_);
    const std::string running =
        pg ? "select 1 as busy from pg_stat_activity where pid = " + session +
                 " and state = 'active' and query like '%" + marker + "%'"
           : "select 1 as busy from information_schema.processlist where id = " + session +
                 " and info like '%" + marker + "%'";
    for (int i = 0; i < 500; ++i) {
      const IDataSet rows = other.Query(running);
      if (rows && !rows->isEmpty()) {
        other.ExecSQL(pg ? "select pg_terminate_backend(" + session + ")" : "kill " + session);
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string Session() {
    const IDataSet rows = db_->Query(session_query_);
    return rows ? rows->GetS("id") : "";
  }

  std::string Sleep(const std::string& seconds) const {
    return GetParam() == testing::Backend::kPostgreSQL ? "pg_sleep(" + seconds + ")"
                                                       : "sleep(" + seconds + ")";
  }

  std::string session_query_;
  std::string table_;
};

TEST_P(LinkEndedWhileRunningTest, ReadIsSentAgainOnANewLink) {
  testing::LogCapture log;
  const std::string session = Session();
  ASSERT_FALSE(session.empty());
  std::thread ender([&] { EXPECT_TRUE(EndSessionWhenItRuns(session, "read_marker")); });
  const IDataSet rows = db_->Query("select " + Sleep("1") + " as s, 7 as read_marker");
  ender.join();
  ASSERT_NE(rows, nullptr) << log.Text();
  EXPECT_EQ(rows->GetI("read_marker"), 7);
  EXPECT_NE(Session(), session);
  const std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "数据库链接断开：main"), 1u) << text;
  EXPECT_EQ(CountOf(text, "数据库链接已恢复：main"), 1u) << text;
}

// The insert runs before the sleep: on MariaDB it is committed when the link
// ends, on PostgreSQL it goes with the statement's implicit transaction. Sent
// again, it would leave one row more.
TEST_P(LinkEndedWhileRunningTest, WriteWhoseFateIsUnknownIsNotSentTwice) {
  testing::LogCapture log;
  const std::string session = Session();
  ASSERT_FALSE(session.empty());
  std::thread ender([&] { EXPECT_TRUE(EndSessionWhenItRuns(session, "write_marker")); });
  const int32_t affected = db_->ExecSQL("insert into " + table_ + " values (1); select " +
                                        Sleep("1") + " as write_marker");
  ender.join();
  EXPECT_EQ(affected, 0);
  EXPECT_NE(log.Text().find("it is not sent twice"), std::string::npos) << log.Text();

  const IDataSet rows = db_->Query("select count(*) as n from " + table_);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->GetI("n"), GetParam() == testing::Backend::kPostgreSQL ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, LinkEndedWhileRunningTest,
                         ::testing::Values(testing::Backend::kPostgreSQL, testing::Backend::kMySQL),
                         [](const auto& info) { return testing::BackendName(info.param); });

}  // namespace
}  // namespace quorlin
