// SQL template files: the file format (comments, kinds, keys, children, _Param
// with "|s"), the statement built for each kind, and templates run end to end
// through Find and ExecSQL on SQLite, PostgreSQL and MariaDB.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/db.h"
#include "unit/db/db_fixture.h"
#include "unit/view/fixture_files.h"
#include "unit/view/mvc_site.h"
#include "view/sql_tpl.h"

namespace quorlin {
namespace {

using testing::Backend;

// The statement list of a template's builder, each line ended by CR LF; "<none>"
// when the template yields no builder.
std::string Statement(const std::string& file, const std::string& key, const std::string& param) {
  // An empty param text is passed as a null object, while "{}" is parsed into an object without
  // members. The two "missing" cases below therefore cover different inputs, although both expect
  // the reference to stay as written.
  const ISQL sql = NewSQLTpl(file, key, param.empty() ? nullptr : NewJObject(param))->AsISQL();
  if (!sql) return "<none>";
  std::string text;
  // Each line gets its own CR LF, the last one included, so even a one-line statement ends in
  // "\r\n" in the expected texts.
  for (const std::string& line : sql->SQL()) text += line + "\r\n";
  return text;
}

// The member site is constructed before the constructor body runs, so the configuration already
// points at the temporary folder when users.xml is written there. Templates are then named
// relative to that folder, as "sql/users.xml".
class SqlTplFileTest : public ::testing::Test {
 protected:
  SqlTplFileTest() {
    // The configuration is process-wide, so databases set up by an earlier test would otherwise
    // still be listed here.
    EditConfig([&](TConfig& config) { config.DBConfig.clear(); });
    site.dir.Write("sql/users.xml", testing::ReadFixture("users.xml"));
  }

  testing::TMvcSite site;
};

TEST_F(SqlTplFileTest, BuildsTheStatementOfEachKind) {
  struct Case {
    std::string key;
    std::string param;
    std::string statement;
  };
  const Case cases[] = {
      {"rename", R"({"name":"Tom","id":7})", "update tb_users set username='Tom' where id=7\r\n"},
      {"userlist", R"({"sex":"1"})",
       "select id,username from tb_users where sex='1' order by id desc\r\n"},
      {"add", R"({"name":"Tom"})", "insert into tb_users(username,sex) values ('Tom',1)\r\n"},
      // A quoted value holding "," and "=" stays one value.
      {"add", R"({"name":"a,b=c'd"})",
       "insert into tb_users(username,sex) values ('a,b=c''d',1)\r\n"},
      {"remove", R"({"id":5})", "delete from tb_users where id=5\r\n"},
      {"nowhere", "", "update T set x=1 \r\n"},
      {"whereonly", "", " where a=1\r\n"},
      {"raw", "", "select id\r\nfrom tb_users\r\n"},
      {"proc", R"({"id":3})", "call p(3)\r\n"},
      // The first kind in kind order wins, wherever it stands in the file.
      {"both", "", "select 'query'\r\n"},
      // Kinds and keys match without regard to case.
      {"lower", "", "select 'lower'\r\n"},
      {"LOWER", "", "select 'lower'\r\n"},
      // A missing member, and no parameters at all, leave the reference as written.
      {"missing", "{}", "select #{_Param.nope}\r\n"},
      {"missing", "", "select #{_Param.nope}\r\n"},
      // Opening tags must be written exactly: one space, a double-quoted key.
      {"twospaces", "", "<none>"},
      {"single", "", "<none>"},
      {"a", "", "<none>"},
      {"commented", "", "<none>"},
      {"nokey", "", "<none>"},
      {"", "", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Statement("sql/users.xml", c.key, c.param), c.statement) << c.key << " " << c.param;
  }
}

// Pages' autoescaping never reaches a statement: its values are SQL, not markup.
TEST_F(SqlTplFileTest, TheSiteAutoescapeSettingLeavesStatementsAsWritten) {
  EditConfig([](TConfig& config) { config.template_autoescape = true; });
  // The value a<b&'c' only has its quotes doubled. The three quotes at the end are the doubled
  // quote after c followed by the one that closes the literal.
  EXPECT_EQ(Statement("sql/users.xml", "rename", R"({"name":"a<b&'c'","id":7})"),
            "update tb_users set username='a<b&''c''' where id=7\r\n");
}

// Joined in the order select, from, order, the three parts give the one-line "userlist" statement
// expected above. The where condition belongs to the from part, and the later parts carry their
// own leading blank.
TEST_F(SqlTplFileTest, AQueryWithChildrenKeepsItsPartsForPaging) {
  const ISQL sql = NewSQLTpl("sql/users.xml", "userlist", NewJObject(R"({"sex":"1"})"))->AsISQL();
  ASSERT_NE(sql, nullptr);
  EXPECT_EQ(sql->getSelect(), "select id,username");
  EXPECT_EQ(sql->getFrom(), " from tb_users where sex='1'");
  EXPECT_EQ(sql->getOrder(), " order by id desc");
}

TEST_F(SqlTplFileTest, TheSettersChangeWhatTheNextCallReads) {
  TSQLTpl tpl("sql/users.xml");
  EXPECT_EQ(tpl.AsISQL(), nullptr);  // no key yet
  // Key and parameters are set together here; the later setters each replace one of the three
  // inputs and leave the other two in force.
  tpl.SetKey("remove", NewJObject(R"({"id":1})"));
  ASSERT_NE(tpl.AsISQL(), nullptr);
  EXPECT_EQ(tpl.AsISQL()->SQL().front(), "delete from tb_users where id=1");
  tpl.SetParam(NewJObject(R"({"id":2})"));
  EXPECT_EQ(tpl.AsISQL()->SQL().front(), "delete from tb_users where id=2");
  // The new file uses the same key, "remove", so changing the file alone is enough to find a
  // template. It has no condition, which leaves the blank after the table name at the end of the
  // statement.
  site.dir.Write("sql/other.xml", R"(<DeleteSQL key="remove"><delete>t2</delete></DeleteSQL>)");
  tpl.SetTpl("sql/other.xml");
  EXPECT_EQ(tpl.AsISQL()->SQL().front(), "delete from t2 ");
}

TEST_F(SqlTplFileTest, AMissingOrCommentOnlyFileIsLoggedAndGivesNone) {
  // The capture has to exist before the lookups whose messages it collects.
  const testing::LogCapture log;
  site.dir.Write("sql/comments.xml", "<!-- nothing\nbut comments -->\n<!-- here -->\n");
  EXPECT_EQ(Statement("sql/none.xml", "x", ""), "<none>");
  EXPECT_EQ(Statement("sql/comments.xml", "x", ""), "<none>");
  EXPECT_EQ(Statement("sql/users.xml", "nokey", ""), "<none>");
  const std::string text = log.Text();
  EXPECT_NE(text.find("sql/none.xml文件不存在"), std::string::npos);
  EXPECT_NE(text.find("sql/comments.xml文件不存在"), std::string::npos);
  // A file that exists but lacks a usable key also yields no builder, yet must not be reported as
  // a missing file.
  EXPECT_EQ(text.find("sql/users.xml文件不存在"), std::string::npos);
}

// Templates run through the data-access operations.
class SqlTplRunTest : public testing::BackendSuite {
 protected:
  void SetUp() override {
    BackendSuite::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so it is checked here
    // before db_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    site_.dir.Write("sql/people.xml", testing::ReadFixture("people.xml"));
    db_->ExecSQL("drop table if exists " + table_);
    // The last branch serves MariaDB simply because it is the only other backend in the list at
    // the end.
    const std::string id = GetParam() == Backend::kSQLite ? "id integer primary key autoincrement"
                           : GetParam() == Backend::kPostgreSQL
                               ? "id serial primary key"
                               : "id int auto_increment primary key";
    ASSERT_EQ(
        db_->ExecSQL("create table " + table_ + " (" + id + ", name varchar(50), sex char(1))"), 0);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skipped or failed SetUp, so db_ may be null or
    // without a connection.
    if (db_ && db_->TryConn()) db_->ExecSQL("drop table if exists " + table_);
  }

  // The table name is unique to the test instance, so it reaches the template as a parameter. It
  // is written into the caller's own object, which therefore must not be null.
  ISQLTpl Tpl(const std::string& key, IJObject param) {
    param->SetS("table", table_);
    return NewSQLTpl("sql/people.xml", key, param);
  }

  testing::TMvcSite site_;
  const std::string table_ = testing::Unique("t_people");
};

TEST_P(SqlTplRunTest, InsertsReadsPageByPageAndUpdatesWithQuotedParameters) {
  for (int n = 1; n <= 30; ++n) {
    const IJObject row = NewJObject();
    row->SetS("name", "O'Neil " + std::to_string(n));
    // Rows 1 to 25 get sex "1" and rows 26 to 30 get "2", which gives the totals checked below.
    row->SetS("sex", n <= 25 ? "1" : "2");
    ASSERT_EQ(db_->ExecSQL(Tpl("add", row)), 1) << n;
  }
  // Pages count from 0: page 2 of size 10 skips 20 of the 25 matching rows and holds the remaining
  // 5, starting with number 21. Count gives the total of all pages, RecordCount only the rows
  // fetched.
  const IDataSet page = db_->Find(Tpl("bysex", NewJObject(R"({"sex":"1"})")), 2, 10);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Count(), 25);
  EXPECT_EQ(page->DS()->RecordCount(), 5u);
  EXPECT_EQ(page->GetS("name"), "O'Neil 21");

  const IDataSet all = db_->Find(Tpl("bysex", NewJObject(R"({"sex":"2"})")));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->DS()->RecordCount(), 5u);

  const int id = page->GetI("id");
  const IJObject rename = NewJObject();
  // The quote, semicolon and comment marker must all stay inside one literal; reading the name
  // back unchanged by id shows that they did.
  rename->SetS("name", "D'Arcy; --");
  rename->SetI("id", id);
  EXPECT_EQ(db_->ExecSQL(Tpl("rename", rename)), 1);
  const IJObject one = NewJObject();
  one->SetI("id", id);
  const IDataSet renamed = db_->Find(Tpl("one", one));
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->GetS("name"), "D'Arcy; --");
}

TEST_P(SqlTplRunTest, ATemplateWithoutBuilderIsLoggedAndGivesNothing) {
  const testing::LogCapture log;
  EXPECT_EQ(db_->Find(NewSQLTpl("sql/people.xml", "nokey")), nullptr);
  EXPECT_EQ(db_->Find(NewSQLTpl("sql/people.xml", "nokey"), 0, 10), nullptr);
  EXPECT_EQ(db_->ExecSQL(NewSQLTpl("sql/people.xml", "nokey")), 0);
  EXPECT_NE(log.Text().find("没有获取SQL脚本"), std::string::npos);
}

// A further backend needs its own id column in SetUp, or it falls through to the auto_increment
// form.
INSTANTIATE_TEST_SUITE_P(Databases, SqlTplRunTest,
                         ::testing::Values(Backend::kSQLite, Backend::kPostgreSQL, Backend::kMySQL),
                         [](const auto& info) { return testing::BackendName(info.param); });

}  // namespace
}  // namespace quorlin
