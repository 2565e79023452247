// The SQLite link keeps the statements it compiled and runs them again for the
// same text: a kept statement must behave exactly like a fresh one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/driver.h"
#include "support/temp_dir.h"

namespace quorlin {
namespace {

class SQLiteStatementTest : public ::testing::Test {
 protected:
  // Each call makes a separate link to the same database file, so a test can set two of them
  // against each other. Links are locals of the test bodies and so close before the fixture gives
  // up its directory.
  std::unique_ptr<TDriverConnection> Open() const {
    TConnectionDef def;
    def.Name = "main";
    def.DriverID = "SQLite";
    def.Params = {"Database=" + dir_.path() + "test.db", "BusyTimeout=200"};
    return OpenSQLite(def);
  }

  // Every row's value is followed by ";", so no rows gives "" while one row with an empty value
  // gives ";".
  static std::string Column(TDriverConnection& link, const std::string& sql,
                            const std::string& column, std::span<const TBindValue> params = {}) {
    TDSMemTable rows;
    link.Run(sql, params, &rows);
    std::string values;
    for (rows.First(); !rows.Eof(); rows.Next()) values += rows.GetS(column) + ";";
    return values;
  }

  testing::TempDir dir_;
};

TEST_F(SQLiteStatementTest, SameTextWithOtherValuesReadsTheirRows) {
  const auto link = Open();
  link->Run("create table t (id integer primary key, name text)", {}, nullptr);
  link->Run("insert into t values (1, 'one'), (2, 'two')", {}, nullptr);
  const std::string sql = "select name from t where id = ?";
  // Id 3 matches no row: a row left over from the run with id 2 would show up here as "two;".
  for (const auto& [id, expected] : {std::pair{"1", "one;"}, {"2", "two;"}, {"3", ""}}) {
    const TBindValue value{TFieldType::ftInteger, std::string(id)};
    EXPECT_EQ(Column(*link, sql, "name", {&value, 1}), expected) << id;
  }
}

TEST_F(SQLiteStatementTest, KeptStatementHoldsNoLockAfterItsRun) {
  const auto reader = Open();
  const auto writer = Open();
  reader->Run("create table t (id integer)", {}, nullptr);
  reader->Run("insert into t values (1), (2), (3)", {}, nullptr);
  // The reader's kept statement must have let its read transaction go, or
  // the writer would wait for it and fail.
  EXPECT_EQ(Column(*reader, "select id from t order by id", "id"), "1;2;3;");
  EXPECT_NO_THROW(writer->Run("insert into t values (4)", {}, nullptr));
  // The reader's text runs a second time and has to read the table afresh: row 4 came from the
  // other link.
  EXPECT_EQ(Column(*reader, "select id from t order by id", "id"), "1;2;3;4;");
}

TEST_F(SQLiteStatementTest, SchemaChangeBetweenRunsIsSeen) {
  const auto link = Open();
  link->Run("create table t (a text)", {}, nullptr);
  link->Run("insert into t values ('x')", {}, nullptr);
  // "select *" fixes its column list when it is compiled, here to the single column a.
  EXPECT_EQ(Column(*link, "select * from t", "a"), "x;");
  link->Run("drop table t", {}, nullptr);
  link->Run("create table t (b text, a text)", {}, nullptr);
  link->Run("insert into t values ('y', 'z')", {}, nullptr);
  // Column b did not exist when this text first ran. A statement still using the old column list
  // could not deliver "y".
  EXPECT_EQ(Column(*link, "select * from t", "b"), "y;");
}

TEST_F(SQLiteStatementTest, FailedRunLeavesTheTextUsable) {
  const auto link = Open();
  link->Run("create table t (id integer primary key)", {}, nullptr);
  const std::string insert = "insert into t values (?)";
  const TBindValue one{TFieldType::ftInteger, std::string("1")};
  const TBindValue two{TFieldType::ftInteger, std::string("2")};
  link->Run(insert, {&one, 1}, nullptr);
  EXPECT_THROW(link->Run(insert, {&one, 1}, nullptr), TDBError);  // duplicate key
  // SQLite refuses new values for a statement that was stepped and not reset, so the failed run
  // must reset it too. Exactly one row shows that value 2 replaced value 1.
  EXPECT_EQ(link->Run(insert, {&two, 1}, nullptr).affected, 1);
  EXPECT_EQ(Column(*link, "select id from t order by id", "id"), "1;2;");
}

TEST_F(SQLiteStatementTest, UnboundParameterAfterABoundRunIsNull) {
  const auto link = Open();
  const std::string sql = "select coalesce(?, 'none') as v";
  const TBindValue value{TFieldType::ftString, std::string("given")};
  EXPECT_EQ(Column(*link, sql, "v", {&value, 1}), "given;");
  // SQLite keeps bound values through a reset. Unless they are cleared between runs, this run
  // without parameters would answer "given;" again.
  EXPECT_EQ(Column(*link, sql, "v"), "none;");
}

TEST_F(SQLiteStatementTest, SeveralStatementsInOneTextAllRun) {
  const auto link = Open();
  const std::string script = "create table t (id integer); insert into t values (7);";
  link->Run(script, {}, nullptr);
  // The script creates the table again, which would fail if the first one were still there.
  link->Run("drop table t", {}, nullptr);
  link->Run(script, {}, nullptr);
  // One row proves that the insert ran after the second create; with only the first statement run,
  // the result would be "".
  EXPECT_EQ(Column(*link, "select id from t", "id"), "7;");
}

}  // namespace
}  // namespace quorlin
