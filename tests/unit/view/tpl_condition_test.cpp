// Template conditions: tokens and operator words, the statement form per driver,
// and the decision on SQLite, PostgreSQL, MariaDB, Firebird and (through ODBC)
// PostgreSQL and MariaDB with every operand bound as text, so that quotes, "--"
// and ";" in an operand change nothing but its value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "unit/db/db_fixture.h"
#include "unit/view/mvc_site.h"
#include "view/tpl_condition.h"
#include "view/tpl_parser.h"

namespace quorlin {
namespace {

using testing::Backend;

TEST(TplConditionCompile, OperatorWordsBecomeOperatorsAndEverythingElseAParameter) {
  struct Case {
    std::string condition;
    std::string expression;
    std::vector<std::string> operands;
  };
  const Case cases[] = {
      {"1 eq 1", "$1 = $2", {"1", "1"}},
      {"a neq b and c gt d or e gte f",
       "$1 != $2 and $3 > $4 or $5 >= $6",
       {"a", "b", "c", "d", "e", "f"}},
      {"a == b  lt  c lte d", "$1 = $2 < $3 <= $4", {"a", "b", "c", "d"}},
      {"'O''Neil' eq \"two words\"", "$1 = $2", {"O'Neil", "two words"}},
      {"'a b' eq 'eq'", "$1 = $2", {"a b", "eq"}},  // a quoted operator word is an operand
      {"EQ Eq", "$1 $2", {"EQ", "Eq"}},             // operator words are lower case
      {"x' eq 1; --", "$1 = $2 $3", {"x'", "1;", "--"}},
      {"'unclosed eq x", "$1", {"unclosed eq x"}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    const TCompiledCondition compiled =
        CompileCondition(c.condition, [](size_t index) { return "$" + std::to_string(index); });
    EXPECT_EQ(compiled.expression, c.expression) << c.condition;
    EXPECT_EQ(compiled.operands, c.operands) << c.condition;
  }
}

TEST(TplConditionCompile, StatementFormFollowsTheDriver) {
  struct Case {
    std::string driver;
    std::string query;
  };
  // Firebird and Oracle select only from a table: theirs of one row.
  const Case cases[] = {
      {"SQLite", "select ? = ? as sn"},
      {"MySQL", "select ? = ? as sn"},
      {"PG", "select ? = ? as sn"},
      {"FB", "select 1 as sn from rdb$database where ? = ?"},
      {"Ora", "select 1 as sn from dual where ? = ?"},
      {"MSSQL", "select 1 as sn where ? = ?"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConditionQuery(c.driver, "? = ?"), c.query) << c.driver;
}

TEST(TplConditionCompile, FirebirdOperandsAreTypedAsTexts) {
  EXPECT_EQ(ConditionOperand("fb", "?"), "cast(? as varchar(8191))");
  for (const char* driver : {"SQLite", "MySQL", "ora", "mssql"}) {
    EXPECT_EQ(ConditionOperand(driver, "?"), "?") << driver;
  }
  EXPECT_EQ(ConditionOperand("pg", "$1"), "$1");
}

using TplConditionTest = testing::BackendSuite;

TEST_P(TplConditionTest, ComparesOperandsAsTexts) {
  struct Case {
    std::string condition;
    bool holds;
  };
  const Case cases[] = {
      {"1 eq 1", true},
      {"10 gt 9", false},  // the texts "10" and "9"
      {"9 gt 10", true},
      {"a neq b", true},
      {"a eq b", false},
      {"b gte a and a lte b", true},
      {"a lt b and b lt a", false},
      {"a eq b or c == c", true},
      {"'two words' eq \"two words\"", true},
      {"'O''Neil' eq O'Neil", true},
      // Operands that would end a literal, comment out the rest or start a
      // second statement if they were spliced in are compared as they are.
      {"x' eq x'", true},
      {"'1'' or ''1''=''1' eq x", false},
      {"-- eq --", true},
      {"'1; select 2' eq '1; select 2'", true},
      {"1 eq 1 --", false},  // "--" is a third operand: no statement, false
      {"1 eq", false},
      {"eq", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ConditionHolds(*db_, c.condition), c.holds) << c.condition;
}

TEST_P(TplConditionTest, AnOperandCannotRunAStatementOfItsOwn) {
  const std::string table = testing::Unique("t_cond");
  db_->ExecSQL(testing::DropTableIfExists(GetParam(), table));
  db_->ExecSQL("create table " + table + " (id integer)");
  const std::string drop = "'1; drop table " + table + "; --'";
  EXPECT_TRUE(ConditionHolds(*db_, drop + " eq " + drop));
  EXPECT_NE(db_->Query("select count(*) as n from " + table), nullptr);
  db_->ExecSQL("drop table " + table);
}

TEST_P(TplConditionTest, TheParserDecidesBlocksWithItsOwnHandle) {
  testing::TMvcSite site;
  const std::string definition = testing::DefinitionOf(GetParam(), dir_);
  testing::UseDBConfig(R"({"main":)" + definition + "}");
  TNameValueList param;
  param.Set("n", "10");
  const size_t lent_before = pool_->Counts().in_use;
  TTplParser parser(*pool_);
  // A page without conditions is rendered without a context of the pool.
  std::string plain = "<p>#{n}</p>";
  parser.Parser(plain, &param, "");
  EXPECT_EQ(plain, "<p>10</p>");
  EXPECT_EQ(pool_->Counts().in_use, lent_before);
  std::string text = "<#if 1 eq 1>A<#else>B</#if>|<#if #{n} gt 9>A<#else>B</#if>";
  parser.Parser(text, &param, "");
  EXPECT_EQ(text, "A\r\n|B\r\n");
  EXPECT_EQ(pool_->Counts().in_use, lent_before + 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, TplConditionTest, testing::AllBackends(),
                         [](const auto& info) { return testing::BackendName(info.param); });

TEST(TplConditionUnreachable, AConditionIsFalseWhenTheDatabaseCannotBeReached) {
  testing::TempDir dir;
  testing::TMvcSite site;
  testing::UseDBConfig(R"({"main":{"DriverID":"SQLite","Database":")" + dir.path() +
                       R"(no/such/folder/x.db"}})");
  TDBPool pool(false);
  TNameValueList param;
  std::string text = "<#if 1 eq 1>A<#else>B</#if>";
  TTplParser(pool).Parser(text, &param, "");
  EXPECT_EQ(text, "B\r\n");
}

}  // namespace
}  // namespace quorlin
