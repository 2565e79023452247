// The data-access operations, run alike on SQLite, PostgreSQL and MariaDB:
// queries and their JSON, paging with the total count, Find by map, the editable
// query's insert and update, deletes, isEmpty, transactions, stored procedures,
// nulls, quoting, and failed statements.
#include <gtest/gtest.h>

#include <optional>

#include "db/db.h"
#include "db/driver.h"
#include "db/service.h"
#include "db/transaction.h"
#include "db_fixture.h"

namespace quorlin {
namespace {

using testing::Backend;

// Runs each test on a new table in the database named by the test parameter. The handle db_ and
// the folder dir_ come from BackendSuite. SetUp creates the table through the link, and TearDown
// drops it even when a test stopped halfway.
class BackendTest : public testing::BackendSuite {
 protected:
  void SetUp() override {
    BackendSuite::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that function, so it has to
    // be asked for here before the link is used.
    if (IsSkipped() || HasFatalFailure()) return;
    Run("drop table if exists " + table_);
    Run("create table " + table_ + " (" + Columns() + ")");
  }

  void TearDown() override {
    // TearDown also follows a skipped SetUp, where db_ may be null or the link closed.
    if (db_ && db_->TryConn()) db_->ExecSQL("drop table if exists " + table_);
  }

  // The same six columns in the same order for each database; only the automatic key and the type
  // names differ. The order matters, because tests compare whole JSON objects of a row.
  std::string Columns() const {
    switch (GetParam()) {
      case Backend::kSQLite:
        return "id integer primary key autoincrement, name varchar(50), age integer,"
               " ok boolean, memo text, born datetime";
      case Backend::kPostgreSQL:
        return "id serial primary key, name varchar(50), age integer, ok boolean, memo text,"
               " born timestamp";
      case Backend::kMySQL:
        return "id int auto_increment primary key, name varchar(50), age int, ok boolean,"
               " memo text, born datetime";
    }
    // Not reached for the three listed databases, but the function has to return a value after the
    // switch.
    return {};
  }

  // Runs a statement straight on the link; a failure fails the test.
  void Run(const std::string& sql) { db_->Conn->ExecSQL(sql); }

  // Rows p01..pNN with age = N and ok alternating.
  void Seed(int rows) {
    // The zero in front keeps names in the order of their ages up to 99. Seed(3) gives p01, p02
    // and p03 with ok true, false and true, and in a new table their ids are 1, 2 and 3.
    for (int n = 1; n <= rows; ++n) {
      const std::string name = (n < 10 ? "p0" : "p") + std::to_string(n);
      Run("insert into " + table_ + " (name, age, ok) values ('" + name + "', " +
          std::to_string(n) + ", " + (n % 2 == 1 ? "true" : "false") + ")");
    }
  }

  int32_t Rows() {
    const IDataSet rows = db_->Query("select count(*) as n from " + table_);
    // A failed count gives -1, which no expected number of rows can equal.
    return rows ? rows->GetI("n") : -1;
  }

  // Made once per test object, so SetUp, the test body and TearDown all name the same table.
  const std::string table_ = testing::Unique("t_person");
};

TEST_P(BackendTest, QueryWritesTypedJson) {
  Seed(2);
  Run("update " + table_ + " set born = '2024-03-05 07:08:09', memo = 'm' where age = 1");
  const IDataSet rows =
      db_->Query("select id, name, age, ok, born from " + table_ + " order by id");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->Count(), 2);
  // Numbers and booleans are written without quotes on all three databases, although each stores
  // booleans in its own way. The second row has no born value, and its null date comes out as
  // empty text.
  EXPECT_EQ(rows->toJSONArray(),
            R"([{"id":1,"name":"p01","age":1,"ok":true,"born":"2024-03-05 07:08:09"},)"
            R"({"id":2,"name":"p02","age":2,"ok":false,"born":""}])");
  // A blank statement gives null rather than an empty data set.
  EXPECT_EQ(db_->Query("  "), nullptr);
}

TEST_P(BackendTest, NullsInEachJsonClass) {
  Run("insert into " + table_ + " (name) values ('x')");
  const IDataSet row = db_->Query("select age, ok, memo, name from " + table_);
  ASSERT_NE(row, nullptr);
  // Nulls follow the class of the column: a number and a boolean both become 0, not false, and a
  // text becomes "". The reader of the JSON cannot tell them from real values.
  EXPECT_EQ(row->toJSONObject(), R"({"age":0,"ok":0,"memo":"","name":"x"})");
  // The null that JSON shows as empty text is an error when it is read directly.
  EXPECT_THROW(row->GetS("memo"), TDBError);
}

TEST_P(BackendTest, QuoteBackslashAndChineseRoundTrip) {
  // The quote would end a literal early, and MariaDB by default reads a backslash in a literal as
  // an escape while the other two do not. The value goes in once as a quoted literal and once
  // through the editable query, and both rows must match it.
  const std::string value = "O'Brien \\ 中文";
  Run("insert into " + table_ + " (name, age) values (" + TService::Q(value) + ", 1)");
  TDSQuery* added = db_->Add(table_);
  ASSERT_NE(added, nullptr);
  added->SetS("name", value);
  added->SetI("age", 2);
  added->Post();

  const ISQL sql = NewSQL(table_);
  sql->Select("name");
  sql->AndEq("name", value);
  sql->Order("age");
  const IDataSet rows = db_->Find(sql);
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->Count(), 2);
  EXPECT_EQ(rows->GetS("name"), value);
  EXPECT_EQ(rows->toJSONObject(), R"({"name":"O'Brien \\ \u4E2D\u6587"})");
  rows->Next();
  EXPECT_EQ(rows->GetS("name"), value);
}

TEST_P(BackendTest, PagedReadCarriesTheTotal) {
  Seed(25);
  const ISQL sql = NewSQL(table_);
  sql->Select("id,name");
  sql->Order("id");
  // Pages count from 0, so page 2 of size 10 skips 20 rows and holds the last five, p21 to p25.
  // Count gives the total of 25, and the record count of the inner data set gives the rows
  // fetched.
  const IDataSet page = db_->Find(sql, 2, 10);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Count(), 25);
  EXPECT_EQ(page->DS()->RecordCount(), 5u);
  EXPECT_EQ(page->GetS("name"), "p21");

  const ISQL filtered = NewSQL(table_);
  // Ages 21 to 25 pass the condition, so the total is 5 although the page holds 3. The total
  // follows the filter, not the table.
  filtered->AndGt("age", "20");
  const IDataSet first = db_->Find(filtered, 0, 3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Count(), 5);
  EXPECT_EQ(first->DS()->RecordCount(), 3u);

  EXPECT_EQ(db_->Find(NewSQL(), 0, 10), nullptr);  // neither table nor condition
}

TEST_P(BackendTest, FindByMapAndByKey) {
  Seed(3);
  // Column names match without regard to case, and a member that names no column is left out of
  // the condition instead of failing the statement.
  const IDataSet named = db_->Find(table_, NewJObject(R"({"Name":"p02","nosuchcol":"x"})"));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Count(), 1);
  EXPECT_EQ(named->GetI("age"), 2);

  // An empty value sets no condition, so all three rows come back, not the rows with an empty
  // name.
  const IDataSet all = db_->Find(table_, NewJObject(R"({"name":""})"));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->Count(), 3);

  const IDataSet keyed = db_->FindByKey(table_, "id", "3");
  ASSERT_NE(keyed, nullptr);
  EXPECT_EQ(keyed->GetS("name"), "p03");
  // A blank key gives null, whereas a key that matches nothing gives an empty data set.
  EXPECT_EQ(db_->FindByKey(table_, "id", " "), nullptr);
}

TEST_P(BackendTest, EditableQueryInsertsAndUpdates) {
  Seed(1);
  TDSQuery* added = db_->Add(table_);
  ASSERT_NE(added, nullptr);
  // SetValues matches NAME to the column name and converts the text "30" for the integer column.
  added->SetValues(NewJObject(R"({"NAME":"new","age":"30","ok":true})"));
  added->Post();
  // Read after Post, because the key exists only once the row is stored. The seeded row took 1, so
  // this one is 2.
  const int32_t id = added->GetI("id");  // the key the database assigned
  EXPECT_EQ(id, 2);

  TDSQuery* edited = db_->Edit(table_, "id", std::to_string(id));
  ASSERT_NE(edited, nullptr);
  edited->SetS("name", "changed");
  edited->Post();
  const IDataSet row = db_->FindByKey(table_, "id", std::to_string(id));
  ASSERT_NE(row, nullptr);
  // Only name was set on the edited row, so age and ok must still hold what the insert wrote.
  EXPECT_EQ(row->toJSONObject(),
            R"({"id":2,"name":"changed","age":30,"ok":true,"memo":"","born":""})");

  // Edit returns null when no row has the key, and Add when the table name is blank, so callers
  // have to check the pointer before using it.
  EXPECT_EQ(db_->Edit(table_, "id", "999"), nullptr);
  EXPECT_EQ(db_->Add(" "), nullptr);
}

TEST_P(BackendTest, EditableQueryClosedByItsJsonObject) {
  TDSQuery* added = db_->Add(table_);
  ASSERT_NE(added, nullptr);
  added->SetS("name", "x");
  // The row has not been posted, so the key and the other unset fields are still null and take the
  // null forms of their classes.
  const std::string row = R"({"id":0,"name":"x","age":0,"ok":0,"memo":"","born":""})";
  // The plain form leaves the query as it was; the closing one ends it.
  EXPECT_EQ(added->toJSONObject(), row);
  EXPECT_TRUE(added->Active());
  EXPECT_EQ(added->toJSONObjectAndClose(), row);
  EXPECT_FALSE(added->Active());
  // Once closed, the query cannot be posted any more, and the count below shows that the pending
  // row did not reach the table.
  EXPECT_THROW(added->Post(), TDBError);
  EXPECT_EQ(Rows(), 0);
}

TEST_P(BackendTest, DeletesAndAffectedRows) {
  Seed(3);
  // The result tells whether a row was really deleted, so the same call is false the second time.
  EXPECT_TRUE(db_->DelByKey(table_, "id", "1"));
  EXPECT_FALSE(db_->DelByKey(table_, "id", "1"));
  // Row 1 is gone, so ages 2 and 3 are the two rows changed. A condition that holds for no row
  // gives 0, the same number a failed statement gives.
  EXPECT_EQ(db_->ExecSQL("update " + table_ + " set age = 0 where age > 1"), 2);
  EXPECT_EQ(db_->ExecSQL("update " + table_ + " set age = 0 where 1 = 2"), 0);
  EXPECT_EQ(Rows(), 2);
}

TEST_P(BackendTest, ByKeyHelpersQuoteTheirValue) {
  Seed(2);
  // This row has a quote in its name, doubled here because the statement is written by hand.
  Run("insert into " + table_ + " (name, age) values ('O''Brien', 9)");
  // A value is compared as a whole: text that reads as a condition matches nothing.
  for (const char* hostile : {"p01' or '1'='1", "0 or 1=1", "x'; delete from t; --"}) {
    SCOPED_TRACE(hostile);
    EXPECT_EQ(db_->Edit(table_, "name", hostile), nullptr);
    EXPECT_FALSE(db_->DelByKey(table_, "name", hostile));
    // For no match FindByKey gives an empty data set where Edit gives null, so the two results are
    // checked differently.
    const IDataSet found = db_->FindByKey(table_, "name", hostile);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->isEmpty());
  }
  // Two seeded rows and O'Brien: none of the values above deleted anything.
  EXPECT_EQ(Rows(), 3);

  // A value holding a quote is found as it is, without quoting by the caller.
  TDSQuery* edited = db_->Edit(table_, "name", "O'Brien");
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ(edited->GetI("age"), 9);
  // Ends the edit without writing, before the same row is deleted.
  edited->Cancel();
  EXPECT_TRUE(db_->DelByKey(table_, "name", "O'Brien"));
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(db_->Edit(table_, "name", " "), nullptr);
}

TEST_P(BackendTest, IsEmptyForNewAndEditedRows) {
  Seed(2);
  TResData res;
  // A true result means that the value is still free. Here p01 is taken, so res gets code -1 and a
  // message made of the given label and a fixed ending.
  EXPECT_FALSE(db_->isEmpty(table_, "id", "name", "姓名", NewJObject(R"({"name":"p01"})"), res));
  EXPECT_EQ(res.code, -1);
  EXPECT_EQ(res.message, "姓名已存在");
  EXPECT_EQ(res.toJSON(), R"({"code":-1,"message":"\u59D3\u540D\u5DF2\u5B58\u5728"})");

  // The map carries the id of the row being edited. Row 1 may keep its own name p01, but row 2 may
  // not take it, as the next check shows.
  EXPECT_TRUE(
      db_->isEmpty(table_, "id", "name", "姓名", NewJObject(R"({"id":"1","name":"p01"})"), res));
  EXPECT_EQ(res.code, 0);
  EXPECT_EQ(res.message, "成功");

  EXPECT_FALSE(
      db_->isEmpty(table_, "id", "name", "姓名", NewJObject(R"({"id":"2","name":"p01"})"), res));
  EXPECT_TRUE(db_->isEmpty(table_, "id", "name", "姓名", NewJObject(R"({"name":"p09"})"), res));
}

TEST_P(BackendTest, TransactionsCommitAndRollBack) {
  // The plain calls on the handle need an explicit Rollback or Commit; the first insert must
  // vanish and the second stay.
  db_->StartTransaction();
  db_->ExecSQL("insert into " + table_ + " (name) values ('a')");
  db_->Rollback();
  EXPECT_EQ(Rows(), 0);
  db_->StartTransaction();
  db_->ExecSQL("insert into " + table_ + " (name) values ('b')");
  db_->Commit();
  EXPECT_EQ(Rows(), 1);
}

TEST_P(BackendTest, TransactionScopeKeepsOnlyCommittedWork) {
  const std::string insert = "insert into " + table_ + " (name) values ";
  {
    // The block ends without commit, so the destructor of the scope rolls the insert back.
    TTransaction tx(*db_);
    tx.ExecSQL(insert + "('left')");
  }
  EXPECT_EQ(Rows(), 0);
  {
    TTransaction tx(*db_);
    tx.ExecSQL(insert + "('kept')");
    tx.commit();
  }
  EXPECT_EQ(Rows(), 1);

  // A failed step throws; what ran before it in the scope is undone.
  testing::LogCapture log;
  // Unlike ExecSQL on the handle, which logs a failure and returns 0, the one on the scope throws.
  // The commit is then skipped and the destructor undoes the first insert while the exception
  // leaves the block.
  EXPECT_THROW(
      {
        TTransaction tx(*db_);
        tx.ExecSQL(insert + "('undone')");
        tx.ExecSQL("update " + testing::Unique("no_such_table") + " set a = 1");
        tx.commit();
      },
      TDBError);
  EXPECT_EQ(Rows(), 1);
  EXPECT_NE(log.Text().find("SQL执行异常:"), std::string::npos);
  // The link must be out of the transaction again, or later statements on this handle would join
  // it.
  EXPECT_FALSE(db_->Conn->InTransaction());
}

TEST_P(BackendTest, RefusedRollbackIsLoggedInOneLine) {
  // SQLite refuses a ROLLBACK when no transaction is open; the other servers
  // only warn.
  if (GetParam() != Backend::kSQLite) GTEST_SKIP() << "the server accepts a stray ROLLBACK";
  testing::LogCapture log;
  {
    TTransaction tx(*db_);
    tx.ExecSQL("insert into " + table_ + " (name) values ('x')");
    // Sent straight to the link, so the scope still takes its transaction as open and tries to
    // roll back at the end of the block. SQLite refuses that, while the row is already committed
    // and stays.
    Run("COMMIT");  // ends the transaction behind the scope's back
  }
  const std::string text = log.Text();
  const size_t first = text.find("事务回滚失败:");
  ASSERT_NE(first, std::string::npos);
  // Searching on from the first hit shows that the refusal is reported once, not by several
  // layers.
  EXPECT_EQ(text.find("事务回滚失败:", first + 1), std::string::npos);
  EXPECT_EQ(Rows(), 1);
}

TEST_P(BackendTest, FailedStatementsAreLoggedAndReturnFailure) {
  testing::LogCapture log;
  const std::string missing = testing::Unique("no_such_table");
  // Each kind of call reports failure by its own value: null, 0 or false. Since 0 and false can
  // also mean that nothing matched, the log is what tells an error apart, and it holds the
  // statement too.
  EXPECT_EQ(db_->Query("select * from " + missing), nullptr);
  EXPECT_EQ(db_->ExecSQL("update " + missing + " set a = 1"), 0);
  EXPECT_FALSE(db_->DelByKey(missing, "id", "1"));
  const std::string text = log.Text();
  EXPECT_NE(text.find("SQL执行异常:"), std::string::npos);
  EXPECT_NE(text.find("-select * from " + missing), std::string::npos);
  EXPECT_NE(text.find("-update " + missing + " set a = 1"), std::string::npos);
  // The handle stays usable.
  EXPECT_EQ(Rows(), 0);
}

TEST_P(BackendTest, ShowSqlEchoesStatements) {
  testing::LogCapture log;
  // The setting is shared through the configuration, so it is switched back after one statement to
  // keep later tests from echoing theirs.
  EditConfig([&](TConfig& config) { config.show_sql = true; });
  db_->ExecSQL("delete from " + table_ + " where age = 42");
  EditConfig([&](TConfig& config) { config.show_sql = false; });
  EXPECT_NE(log.Text().find("delete from " + table_ + " where age = 42"), std::string::npos);
}

TEST_P(BackendTest, StoredProcedureWithInputAndOutput) {
  const std::string name = testing::Unique("p_double");
  switch (GetParam()) {
    case Backend::kSQLite: {
      // SQLite has no stored procedures, so opening one must throw, and there is nothing further
      // to check for it.
      TStoredProc proc(*db_, name);
      EXPECT_THROW(proc.Open(), TDBError);
      return;
    }
    case Backend::kPostgreSQL:
      Run("create or replace procedure " + name +
          "(in a integer, out b integer) language plpgsql as $$ begin b := a * 2; end $$");
      break;
    case Backend::kMySQL:
      Run("drop procedure if exists " + name);
      // This version also selects a row, so one call has to deliver both a result set and the
      // output value. The PostgreSQL procedure above gives only the output value.
      Run("create procedure " + name +
          "(in a int, out b int) begin set b = a * 2; select a as n, 'He said \"hi\"' as s; end");
      break;
  }
  TStoredProc proc(*db_, name);
  proc.AddParams("a", TFieldType::ftInteger, int64_t{21}, TParamType::ptInput);
  // An output parameter is added without a value; the call fills it in.
  proc.AddParams("b", TFieldType::ftInteger, {}, TParamType::ptOutput);
  ASSERT_NE(proc.StoredProc(), nullptr);
  EXPECT_EQ(proc.StoredProc()->Params[1].ParamType, TParamType::ptOutput);
  // Open tells whether rows came back, not whether the call worked. PostgreSQL gives false here
  // although the output is set to 21 * 2 = 42.
  const bool rows = proc.Open();
  EXPECT_EQ(proc.StoredProc()->FindParam("b")->Value, TParamValue(int64_t{42}));
  if (GetParam() == Backend::kMySQL) {
    EXPECT_TRUE(rows);
    EXPECT_EQ(proc.ToJSON(), R"([{"n":21,"s":"He said \"hi\""}])");
  } else {
    EXPECT_FALSE(rows);
    EXPECT_EQ(proc.ToJSON(), "[]");
  }
  db_->ExecSQL("drop procedure " + name);
}

// A statement of an SQL template file, as the template side would give it.
class FixedTemplate : public TSQLTplBase {
 public:
  explicit FixedTemplate(ISQL sql) : sql_(std::move(sql)) {}
  void SetKey(std::string_view, IJObject) override {}
  void SetParam(IJObject) override {}
  void SetTpl(std::string_view) override {}
  ISQL AsISQL() override { return sql_; }

 private:
  ISQL sql_;
};

TEST_P(BackendTest, TemplateStatementsAndMissingOnes) {
  Seed(12);
  const ISQL query = NewSQL(table_);
  query->Order("age");
  query->Text();  // a template's builder comes with its statement list filled
  const ISQLTpl listed = std::make_shared<FixedTemplate>(query);
  ASSERT_NE(db_->Find(listed), nullptr);
  EXPECT_EQ(db_->Find(listed)->Count(), 12);
  // Page 1 of size 5 skips ages 1 to 5, so the first row has age 6, while Count still gives all
  // 12.
  const IDataSet page = db_->Find(listed, 1, 5);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Count(), 12);
  EXPECT_EQ(page->GetI("age"), 6);

  const ISQL update = NewSQL();
  // The statement is given as two lines, and they have to be joined with a break or blank between
  // them to be valid SQL. Ages 1, 2 and 3 match.
  update->SQL() = {"update " + table_ + " set memo = 'x'", "where age <= 3"};
  EXPECT_EQ(db_->ExecSQL(ISQLTpl(std::make_shared<FixedTemplate>(update))), 3);

  testing::LogCapture log;
  // A template without a statement gives the usual failure values and a log message instead of
  // reading through the null pointer.
  const ISQLTpl missing = std::make_shared<FixedTemplate>(nullptr);
  EXPECT_EQ(db_->Find(missing), nullptr);
  EXPECT_EQ(db_->Find(missing, 0, 10), nullptr);
  EXPECT_EQ(db_->ExecSQL(missing), 0);
  EXPECT_NE(log.Text().find("没有获取SQL脚本"), std::string::npos);
}

// Rows of a statement with bound values, the form template conditions use;
// a text longer than a first fetch buffer arrives whole.
TEST_P(BackendTest, SelectWithBoundValuesReturnsItsRows) {
  Seed(3);
  const std::string long_text(3000, 'x');
  // The closing y marks the end of the 3001 characters, so a text cut at a buffer limit is
  // noticed.
  Run("update " + table_ + " set memo = '" + long_text + "y', born = '2026-01-02 03:04:05'" +
      " where age = 2");
  TDriverConnection& link = db_->Conn->Driver();
  // The value travels as text together with its type, so the comparison with age is made as
  // integers.
  const TBindValue age{TFieldType::ftInteger, std::string("2")};
  TDSMemTable rows;
  // The databases write parameter marks differently, so the driver supplies the one for position
  // 1. The list passed is a view of the single age above, which has to live until Run returns.
  const TRunResult result = link.Run("select name, age, ok, memo, born from " + table_ +
                                         " where age >= " + link.Placeholder(1) + " order by id",
                                     {&age, 1}, &rows);
  EXPECT_TRUE(result.has_rows);
  ASSERT_EQ(rows.RecordCount(), 2u);
  rows.First();
  EXPECT_EQ(rows.GetS("name"), "p02");
  EXPECT_EQ(rows.GetI("age"), 2);
  EXPECT_FALSE(rows.GetB("ok"));
  EXPECT_EQ(rows.GetS("memo"), long_text + "y");
  EXPECT_EQ(rows.GetS("born"), "2026-01-02 03:04:05");
  rows.Next();
  EXPECT_EQ(rows.GetS("name"), "p03");
  EXPECT_TRUE(rows.GetB("ok"));
  // The third row has no memo. Through the field a null can be told from an empty text, which the
  // JSON form does not allow.
  EXPECT_TRUE(rows.FieldByName("memo").IsNull());
}

TEST_P(BackendTest, OpenOrExecuteAQuery) {
  Seed(2);
  TDSQuery query;
  query.SQL = "select name from " + table_ + " order by id";
  // True means that rows were opened and can be read from the query. An update that works gives
  // false as well, so a failure is recognised by the log and not by the result.
  EXPECT_TRUE(db_->ExecSQL(&query));
  EXPECT_EQ(query.GetS("name"), "p01");
  query.SQL = "update " + table_ + " set age = 5";
  EXPECT_FALSE(db_->ExecSQL(&query));
  EXPECT_EQ(Rows(), 2);
  testing::LogCapture log;
  query.SQL = "select nothing from nowhere_at_all";
  EXPECT_FALSE(db_->ExecSQL(&query));
  EXPECT_NE(log.Text().find("SQL执行异常:"), std::string::npos);
}

TEST_P(BackendTest, WrongPasswordFailsWithoutLoggingIt) {
  if (GetParam() == Backend::kSQLite) GTEST_SKIP() << "SQLite has no log-in";
  IJObject definition = NewJObject(testing::DefinitionOf(GetParam(), dir_));
  // Only the password is changed, so the server is reached and the log-in itself is what fails.
  definition->SetS("Password", "not-the-secret-4711");
  testing::UseDBConfig(R"({"main":)" + definition->toJSON() + "}");
  testing::LogCapture log;
  // A pool made after the changed definition is stored, apart from the fixture's db_, whose
  // working link is still needed to drop the table.
  TDBPool pool(false);
  TDB db(pool);
  EXPECT_FALSE(db.TryConn());
  EXPECT_EQ(db.Query("select 1"), nullptr);
  // The message names the database entry, "main", and the password must not appear anywhere in the
  // captured text.
  const std::string text = log.Text();
  EXPECT_NE(text.find("数据库链接失败：main"), std::string::npos);
  EXPECT_EQ(text.find("not-the-secret-4711"), std::string::npos);
}

// Each test runs once per database, and the name function puts the database into the test name in
// place of a number.
INSTANTIATE_TEST_SUITE_P(Databases, BackendTest,
                         ::testing::Values(Backend::kSQLite, Backend::kPostgreSQL, Backend::kMySQL),
                         [](const auto& info) { return testing::BackendName(info.param); });

// Parameter names follow the handle's driver: "@id" on SQL Server, "id" elsewhere.
TEST(StoredProcParamTest, SqlServerNamesGetAnAtSign) {
  testing::TempDir dir;
  testing::UseDBConfig(R"({"main":)" + testing::DefinitionOf(Backend::kSQLite, dir) + "}");
  TDBPool pool(false);
  TDB db(pool);
  // The first pair is spelled out so that the type of the list can be deduced. The driver name is
  // compared without regard to case, so "mssql" gets the sign too.
  for (const auto& [driver, name] :
       {std::pair{"MSSQL", "@id"}, {"mssql", "@id"}, {"SQLite", "id"}}) {
    // Borrows the SQLite link and changes only the driver name. That is enough, because the
    // parameters are examined without opening the procedure.
    TDBI handle;
    handle.Conn = db.Conn;
    handle.setDriverName(driver);
    TStoredProc proc(handle, "p");
    proc.AddParams("id", TFieldType::ftInteger, int64_t{1}, TParamType::ptInputOutput);
    ASSERT_NE(proc.StoredProc(), nullptr);
    EXPECT_EQ(proc.StoredProc()->Params.at(0).Name, name);
    EXPECT_EQ(proc.StoredProc()->Params.at(0).ParamType, TParamType::ptInputOutput);
  }
}

// A set-returning function on PostgreSQL: its rows in the procedure JSON form.
TEST(PostgreSQLFunctionTest, RowsAsProcedureJson) {
  testing::TempDir dir;
  const std::string definition = testing::DefinitionOf(Backend::kPostgreSQL, dir);
  // Without a PostgreSQL server in the settings the definition is empty and the test is skipped.
  if (definition.empty()) GTEST_SKIP() << "PostgreSQL is not configured";
  testing::UseDBConfig(R"({"main":)" + definition + "}");
  TDBPool pool(false);
  TDB db(pool);
  const std::string name = testing::Unique("f_rows");
  db.Conn->ExecSQL("create or replace function " + name +
                   "(a integer) returns table(n integer, s text, b boolean, d date) language sql"
                   " as $$ select a, 'He said \"hi\"' || chr(10), false, date '2024-01-02' $$");
  TStoredProc proc(db, name);
  proc.AddParams("a", TFieldType::ftInteger, int64_t{3}, TParamType::ptInput);
  EXPECT_TRUE(proc.Open());
  EXPECT_EQ(proc.ToJSON(), R"([{"n":3,"s":"He said \"hi\"\u000A","b":false,"d":"2024-01-02"}])");
  db.ExecSQL("drop function " + name);
}

}  // namespace
}  // namespace quorlin
