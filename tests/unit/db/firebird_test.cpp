// What only Firebird has: its column types in the result JSON, selectable
// procedures, and making the database file a definition names.
#include <gtest/gtest.h>
#include <unistd.h>

#include "db/db.h"
#include "db/driver_connection.h"
#include "db/drivers/firebird.h"
#include "db/service.h"
#include "db_fixture.h"

namespace quorlin {
namespace {

using testing::Backend;

// Runs SQL on a live Firebird database through the connection the base suite sets up and compares
// what comes back as JSON, fields and parameters. The column test works on one uniquely named
// table, dropped before and after each test so that a leftover cannot spoil its create statement.
// The procedure test makes and drops its own procedure, and the last test loads a definition under
// another name and connects through that instead.
class FirebirdTest : public testing::BackendSuite {
 protected:
  void SetUp() override {
    BackendSuite::SetUp();
    // The base suite can skip or fail before there is a usable connection, so nothing may run
    // after that point.
    if (IsSkipped() || HasFatalFailure()) return;
    Run(testing::DropTableIfExists(Backend::kFirebird, table_));
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped or failed, hence the check of db_ and the
    // connection attempt before the drop.
    if (db_ && db_->TryConn()) db_->ExecSQL(testing::DropTableIfExists(Backend::kFirebird, table_));
    BackendSuite::TearDown();
  }

  void Run(const std::string& sql) { db_->Conn()->ExecSQL(sql); }

  const std::string table_ = testing::Unique("t_types");
};

TEST_P(FirebirdTest, ColumnTypesInTheResultJson) {
  Run("create table " + table_ +
      " (id bigint, amount numeric(10,2), rate decimal(18,4), small smallint, memo blob sub_type"
      " text, code char(5), on_day date, at_time time, stamp timestamp, ok boolean, none_ "
      "integer)");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
  // would show up as ...992.
  Run("insert into " + table_ +
      " values (9007199254740993, 12.5, -0.05, -3, '中文 \"text\"', 'ab', '2024-03-05',"
      " '07:08:09', '2024-03-05 07:08:09.1234', false, null)");
  const IDataSet row = db_->Query("select * from " + table_);
  ASSERT_NE(row, nullptr);
  // Numbers are padded to the column's scale (12.5 becomes 12.50), the padding of char(5) is
  // trimmed, the fraction of a second is dropped and a null integer reads as 0.
  EXPECT_EQ(
      row->toJSONObject(),
      R"({"id":9007199254740993,"amount":12.50,"rate":-0.0500,"small":-3,)"
      R"("memo":"\u4E2D\u6587 \"text\"","code":"ab","on_day":"2024-03-05","at_time":"07:08:09",)"
      R"("stamp":"2024-03-05 07:08:09","ok":false,"none_":0})");

  // Bound values reach the same columns, a long text into the blob.
  TDriverConnection& link = db_->Conn()->Driver();
  // 70000 is beyond 65535, the most one Firebird blob segment can hold, so the text has to be
  // written and read in several pieces.
  const std::string long_text(70000, 'x');
  // Values match the question marks by position; nullopt binds SQL null.
  const std::vector<TBindValue> values = {{TFieldType::ftLargeint, std::string("-7")},
                                          {TFieldType::ftWideMemo, long_text},
                                          {TFieldType::ftBoolean, std::string("true")},
                                          {TFieldType::ftDateTime, std::nullopt}};
  link.Run("insert into " + table_ + " (id, memo, ok, stamp) values (?, ?, ?, ?)", values, nullptr);
  const IDataSet bound = db_->Query("select memo, ok, stamp from " + table_ + " where id = -7");
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->GetS("memo"), long_text);
  EXPECT_TRUE(bound->GetB("ok"));
  // The field itself is asked, because a null can look like an ordinary value once converted, as
  // none_ does above.
  EXPECT_TRUE(bound->DS()->FieldByName("stamp").IsNull());
}

TEST_P(FirebirdTest, SelectableProcedureGivesItsRows) {
  const std::string name = testing::Unique("p_rows");
  // Each suspend hands one row to the caller: with a = 3 the rows are 3 with the quoted text, then
  // 4 with null.
  Run("create or alter procedure " + name +
      " (a integer) returns (n integer, s varchar(20)) as begin"
      " n = a; s = 'He said \"hi\"'; suspend; n = a + 1; s = null; suspend; end");
  TStoredProc proc(*db_, name);
  proc.AddParams("a", TFieldType::ftInteger, int64_t{3}, TParamType::ptInput);
  proc.AddParams("n", TFieldType::ftInteger, {}, TParamType::ptOutput);
  EXPECT_TRUE(proc.Open());
  // The output parameter holds the first row's value, while ToJSON still gives both rows and turns
  // the null string into "".
  EXPECT_EQ(proc.StoredProc()->FindParam("n")->Value, TParamValue(int64_t{3}));
  EXPECT_EQ(proc.ToJSON(), R"([{"n":3,"s":"He said \"hi\""},{"n":4,"s":""}])");
  Run("drop procedure " + name);
}

TEST_P(FirebirdTest, MissingDatabaseFileIsCreatedOnce) {
  const std::string existing = testing::Env("QUORLIN_TEST_FIREBIRD_DATABASE");
  // Keeps the final slash; without one, npos + 1 wraps to 0 and the folder is empty.
  const std::string folder = existing.substr(0, existing.rfind('/') + 1);
  const IJObject definition = NewJObject(testing::DefinitionOf(Backend::kFirebird, dir_));
  definition->SetS("Database", folder + testing::Unique("fresh") + ".fdb");
  testing::UseDBConfig(R"({"fresh":)" + definition->toJSON() + "}");
  const auto def = DBManager().Find("fresh");
  ASSERT_TRUE(def);
  EXPECT_TRUE(CreateFirebirdDatabaseIfMissing(*def));
  // The file now exists, so the second call reports that it made nothing.
  EXPECT_FALSE(CreateFirebirdDatabaseIfMissing(*def));
  TConnection fresh("fresh");
  EXPECT_EQ(fresh.ExecSQLScalar("select rdb$character_set_name from rdb$database"), "UTF8");
  fresh.Disconnect();

  // A folder that is not there is reported, not made.
  definition->SetS("Database", folder + "no_such_folder/x.fdb");
  testing::UseDBConfig(R"({"fresh":)" + definition->toJSON() + "}");
  EXPECT_THROW(CreateFirebirdDatabaseIfMissing(*DBManager().Find("fresh")), TDBError);
}

INSTANTIATE_TEST_SUITE_P(Firebird, FirebirdTest, ::testing::Values(Backend::kFirebird),
                         [](const auto& info) { return testing::BackendName(info.param); });

}  // namespace
}  // namespace quorlin
