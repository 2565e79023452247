// Statements with bound values (db/bound_query.h) on every backend: values
// travel beside the text, runs of one statement go together and take effect
// together or not at all, and on PostgreSQL a statement kept prepared on its
// link follows a change of its table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/bound_query.h"
#include "db/db.h"
#include "db/driver_connection.h"
#include "db/transaction.h"
#include "db_fixture.h"

namespace quorlin {
namespace {

using testing::Backend;

// Each test starts from three rows, row1 to row3 with n at 0, in a freshly created table.
// Statements are built with P(), because the placeholder text comes from the driver in use.
class BoundQueryTest : public testing::BackendSuite {
 protected:
  void SetUp() override {
    BackendSuite::SetUp();
    // A skip or failed assertion in the base SetUp returns only from that function, and db_ may
    // then be empty, so this check has to come before db_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    db_->Conn()->ExecSQL(testing::DropTableIfExists(GetParam(), table_));
    // The not-null rule on name is what makes the second run fail in
    // ExecEachTakesEffectTogetherOrNotAtAll.
    db_->Conn()->ExecSQL("create table " + table_ +
                         " (id integer primary key, name varchar(20) not null, n integer)");
    for (int id = 1; id <= 3; ++id) {
      db_->Conn()->ExecSQL("insert into " + table_ + " (id, name, n) values (" +
                           std::to_string(id) + ", 'row" + std::to_string(id) + "', 0)");
    }
  }

  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when db_ holds nothing, so it is tested before the
    // connection is.
    if (db_ && db_->TryConn()) db_->ExecSQL(testing::DropTableIfExists(GetParam(), table_));
    BackendSuite::TearDown();
  }

  // The driver's placeholder for the value at 1-based `index`.
  std::string P(size_t index) { return db_->Conn()->Driver().Placeholder(index); }

  // Joins the names in id order, so the untouched table reads "row1;row2;row3;" and one string
  // comparison covers all rows.
  std::string Names() {
    const IDataSet rows = db_->Query("select name from " + table_ + " order by id");
    std::string names;
    for (rows->DS()->First(); !rows->DS()->Eof(); rows->DS()->Next()) {
      names += rows->DS()->GetS("name") + ";";
    }
    return names;
  }

  // The name differs per process but not per test, which is why SetUp drops the table before
  // creating it.
  const std::string table_ = testing::Unique("t_bound");
};

TEST_P(BoundQueryTest, ValuesAreBoundNotWrittenIntoTheText) {
  // Pasted between quotes, this text would give name = 'x' or '1'='1', which matches all three
  // rows. Bound, it is only a name that no row has.
  const std::string hostile = "x' or '1'='1";
  const IDataSet none =
      QueryBound(*db_, "select id from " + table_ + " where name = " + P(1), {BindText(hostile)});
  // No match is still a result: the pointer must be set and the set empty, since a null pointer
  // means failure.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->isEmpty());

  ASSERT_EQ(ExecBound(*db_, "update " + table_ + " set name = " + P(1) + " where id = " + P(2),
                      {BindText(hostile), BindInt(2)}),
            1);
  const IDataSet row = QueryBound(*db_, "select id, name from " + table_ + " where name = " + P(1),
                                  {BindText(hostile)});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->toJSONObject(), R"({"id":2,"name":"x' or '1'='1"})");
}

TEST_P(BoundQueryTest, QueryEachGivesOneResultPerRunInOrder) {
  // The repeated 3, the descending step to 1 and the unknown 9 show that results are neither
  // merged, sorted nor dropped when a run finds no row.
  const std::vector<std::vector<TBindValue>> ids = {
      {BindInt(3)}, {BindInt(1)}, {BindInt(3)}, {BindInt(9)}};
  const std::vector<IDataSet> rows =
      QueryEach(*db_, "select name from " + table_ + " where id = " + P(1), ids);
  ASSERT_EQ(rows.size(), ids.size());
  EXPECT_EQ(rows[0]->DS()->GetS("name"), "row3");
  EXPECT_EQ(rows[1]->DS()->GetS("name"), "row1");
  EXPECT_EQ(rows[2]->DS()->GetS("name"), "row3");
  EXPECT_TRUE(rows[3]->isEmpty());
}

TEST_P(BoundQueryTest, ExecEachTakesEffectTogetherOrNotAtAll) {
  const std::string update = "update " + table_ + " set name = " + P(1) + " where id = " + P(2);
  const std::vector<std::vector<TBindValue>> good = {{BindText("a"), BindInt(1)},
                                                     {BindText("c"), BindInt(3)}};
  // The count is the sum over the runs, 1 + 1. Repeating these runs at the end writes names
  // already in place and still expects 2, so rows matched are counted, not rows changed.
  EXPECT_EQ(ExecEach(*db_, update, good), 2);
  EXPECT_EQ(Names(), "a;row2;c;");

  // The second run breaks the not-null rule: the first must not stay.
  testing::LogCapture log;
  // If the first run were kept, Names() would start with "first;" instead of "a;".
  const std::vector<std::vector<TBindValue>> bad = {
      {BindText("first"), BindInt(1)}, {BindNull(), BindInt(2)}, {BindText("third"), BindInt(3)}};
  EXPECT_EQ(ExecEach(*db_, update, bad), std::nullopt);
  EXPECT_EQ(Names(), "a;row2;c;");
  EXPECT_NE(log.Text().find("SQL执行异常"), std::string::npos);
  // The link is usable afterwards.
  EXPECT_EQ(ExecEach(*db_, update, good), 2);
}

TEST_P(BoundQueryTest, ExecEachInsideATransactionIsRolledBackWithIt) {
  const std::string update = "update " + table_ + " set name = " + P(1) + " where id = " + P(2);
  const std::vector<std::vector<TBindValue>> change = {{BindText("b"), BindInt(2)}};
  {
    // The inner scope ends the transaction before Names() reads through the same handle. ExecEach
    // must not commit by itself here, or "b" would remain in row 2.
    TTransaction transaction(*db_);
    EXPECT_EQ(ExecEach(*db_, update, change), 1);
  }  // not committed: rolled back
  EXPECT_EQ(Names(), "row1;row2;row3;");
}

TEST_P(BoundQueryTest, FailuresGiveTheFailureValues) {
  testing::LogCapture log;
  const std::string missing = "select id from no_such_table_x where id = " + P(1);
  EXPECT_FALSE(QueryBound(*db_, missing, {BindInt(1)}));
  // A failed statement gives nullopt, which stays distinct from 0, a statement that ran and
  // changed no row.
  EXPECT_EQ(ExecBound(*db_, "delete from no_such_table_x where id = " + P(1), {BindInt(1)}),
            std::nullopt);
  const std::vector<std::vector<TBindValue>> ids = {{BindInt(1)}};
  // One run was asked for, so an empty vector means failure. A run that merely found nothing would
  // still contribute one empty result.
  EXPECT_TRUE(QueryEach(*db_, missing, ids).empty());
  const std::string text = log.Text();
  // The search includes "where" because a server's own error message may name the table; the two
  // words side by side come only from the statement.
  EXPECT_EQ(text.find("no_such_table_x where"), std::string::npos) << "statement text logged";
}

// A statement kept prepared on the link was planned for the table's old
// columns; after the table changes it is prepared anew rather than failing.
TEST_P(BoundQueryTest, PreparedStatementFollowsAChangedTable) {
  // Both queries use this same text, and select * makes its column list depend on the table's
  // current definition.
  const std::string select = "select * from " + table_ + " where id = " + P(1);
  ASSERT_TRUE(QueryBound(*db_, select, {BindInt(1)}));
  db_->Conn()->ExecSQL("alter table " + table_ + " add extra integer");
  const IDataSet row = QueryBound(*db_, select, {BindInt(1)});
  ASSERT_TRUE(row);
  // A non-null row alone would not be enough: the new column must be there, which a result shaped
  // by the old plan would lack.
  EXPECT_NE(row->DS()->FindField("extra"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Backends, BoundQueryTest,
                         ::testing::Values(Backend::kSQLite, Backend::kPostgreSQL, Backend::kMySQL),
                         [](const auto& info) { return testing::BackendName(info.param); });

}  // namespace
}  // namespace quorlin
