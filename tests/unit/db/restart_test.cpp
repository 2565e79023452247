// A stopped PostgreSQL server makes operations fail cleanly (after waiting
// for it once) and is logged once; once it is back, the same handle reaches
// it again. Stops and starts the test server through
// pg_ctl (QUORLIN_TEST_PG_BIN, QUORLIN_TEST_PG_DATA, QUORLIN_TEST_PG_OSUSER).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "db/db.h"
#include "db_fixture.h"

namespace quorlin {
namespace {

int PgCtl(const std::string& action) {
  const std::string user = testing::Env("QUORLIN_TEST_PG_OSUSER");
  const std::string as_user =
      ::geteuid() == 0 && !user.empty() ? "runuser -u " + user + " -- " : "";
  const std::string command = as_user + testing::Env("QUORLIN_TEST_PG_BIN") + "/pg_ctl -D " +
                              testing::Env("QUORLIN_TEST_PG_DATA") + " -m fast -w -l " +
                              testing::Env("QUORLIN_TEST_PG_DATA") + "/server.log " + action +
                              " >/dev/null";
  return std::system(command.c_str());
}

TEST(ServerRestartTest, FailsCleanlyWhileStoppedAndReconnectsAfter) {
  testing::TempDir dir;
  const std::string definition = testing::DefinitionOf(testing::Backend::kPostgreSQL, dir);
  if (definition.empty() || testing::Env("QUORLIN_TEST_PG_DATA").empty()) {
    GTEST_SKIP() << "PostgreSQL is not configured";
  }
  testing::UseDBConfig(R"({"main":)" + definition + "}");
  TDBPool pool(false);
  TDB db(pool);
  ASSERT_NE(db.Query("select 1 as one"), nullptr);

  ASSERT_EQ(PgCtl("stop"), 0);
  testing::LogCapture log;
  EXPECT_EQ(db.Query("select 1 as one"), nullptr);
  EXPECT_EQ(db.ExecSQL("select 1"), 0);
  EXPECT_EQ(db.Find(NewSQL("pg_class"), 0, 1), nullptr);
  EXPECT_EQ(db.Query("select 1 as one"), nullptr);
  // One line for the outage, not one per failed operation.
  const std::string text = log.Text();
  const size_t lost = text.find("数据库链接断开：main");
  ASSERT_NE(lost, std::string::npos) << text;
  EXPECT_EQ(text.find("数据库链接", lost + 1), std::string::npos) << text;

  ASSERT_EQ(PgCtl("start"), 0);
  const IDataSet again = db.Query("select 1 as one");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetI("one"), 1);
  EXPECT_NE(log.Text().find("数据库链接已恢复：main"), std::string::npos);
}

// Work of a transaction whose link went down must not half commit: the
// statements after the loss fail, and so does Commit.
TEST(ServerRestartTest, TransactionLostWithTheLinkFailsToCommit) {
  testing::TempDir dir;
  const std::string definition = testing::DefinitionOf(testing::Backend::kPostgreSQL, dir);
  if (definition.empty() || testing::Env("QUORLIN_TEST_PG_DATA").empty()) {
    GTEST_SKIP() << "PostgreSQL is not configured";
  }
  testing::UseDBConfig(R"({"main":)" + definition + "}");
  TDBPool pool(false);
  TDB db(pool);
  const std::string table = testing::Unique("t_lost");
  db.ExecSQL("drop table if exists " + table);
  db.ExecSQL("create table " + table + " (n integer)");

  db.StartTransaction();
  EXPECT_EQ(db.ExecSQL("insert into " + table + " values (1)"), 1);
  ASSERT_EQ(PgCtl("restart"), 0);
  EXPECT_EQ(db.ExecSQL("insert into " + table + " values (2)"), 0);
  EXPECT_EQ(db.ExecSQL("insert into " + table + " values (3)"), 0);
  EXPECT_THROW(db.Commit(), TDBError);

  const IDataSet rows = db.Query("select count(*) as n from " + table);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->GetI("n"), 0);
  db.ExecSQL("drop table " + table);
}

}  // namespace
}  // namespace quorlin
