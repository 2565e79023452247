// The SQL builder: conditions, quoting, the composed text and its cache.
#include "db/sql.h"
#include "db/sql_log.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorlin {
namespace {

// One row of the table below: build receives a fresh TSQL on table "t", and where is the exact
// text expected, including its leading space. name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct ConditionCase {
  const char* name;
  std::function<void(TSQL&)> build;
  const char* where;
};

class SqlConditionTest : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(SqlConditionTest, BuildsTheCondition) {
  TSQL sql("t");
  GetParam().build(sql);
  EXPECT_EQ(sql.getWhere(), GetParam().where);
}

// Blank keys or values drop the whole condition, which lets callers pass optional filters straight
// through, while "0" counts as a value. The plain methods quote their value as a literal; the Raw
// ones insert it as SQL text.
INSTANTIATE_TEST_SUITE_P(
    Conditions, SqlConditionTest,
    ::testing::Values(
        ConditionCase{"BlankValueAddsNothing", [](TSQL& s) { s.AndEq("age", ""); }, ""},
        ConditionCase{"BlankKeyAddsNothing", [](TSQL& s) { s.AndEq("", "1"); }, ""},
        ConditionCase{"SpacesAddNothing", [](TSQL& s) { s.And_("   "); }, ""},
        ConditionCase{"ZeroIsAValue", [](TSQL& s) { s.AndEq("age", "0"); }, " where age='0'"},
        ConditionCase{"RawZeroIsAValue", [](TSQL& s) { s.AndEqRaw("age", "0"); }, " where age=0"},
        ConditionCase{"BlankRawValueAddsNothing", [](TSQL& s) { s.AndGtRaw("age", " "); }, ""},
        ConditionCase{"ConditionTextStaysInsideTheQuotes",
                      [](TSQL& s) { s.AndEq("id", "1 or 1=1"); }, " where id='1 or 1=1'"},
        ConditionCase{"QuoteCannotEndTheLiteral", [](TSQL& s) { s.AndNe("name", "x' or 'a'='a"); },
                      " where name<>'x'' or ''a''=''a'"},
        ConditionCase{"QuotedValueDoublesQuotes", [](TSQL& s) { s.AndEq("name", "O'Brien"); },
                      " where name='O''Brien'"},
        ConditionCase{"LikeThenRawComparison",
                      [](TSQL& s) {
                        // Like puts a wildcard on both sides of the value. The second condition
                        // brings its own "and", and its raw 18 stays a number without quotes.
                        s.Like("name", "li");
                        s.AndGtRaw("age", "18");
                      },
                      " where name like '%li%' escape '!' and age>18"},
        ConditionCase{"LikeLeftAndRight",
                      [](TSQL& s) {
                        // The letter names the side of the wildcard: LikeL gives '%x', a match at
                        // the end of the text, and LikeR gives 'y%', a match at its start.
                        s.LikeL("a", "x");
                        s.LikeR("b", "y");
                      },
                      " where a like '%x' escape '!' and b like 'y%' escape '!'"},
        ConditionCase{"LikeMatchesWildcardsAndItsEscapeAsText",
                      [](TSQL& s) { s.Like("name", "5%_!x"); },
                      " where name like '%5!%!_!!x%' escape '!'"},
        ConditionCase{"LikeQuotesItsValue", [](TSQL& s) { s.LikeR("name", "O'B\\"); },
                      " where name like 'O''B\\%' escape '!'"},
        ConditionCase{"LikeWithBlankValueAddsNothing", [](TSQL& s) { s.Like("name", " "); }, ""},
        ConditionCase{"LikeAnyIsOneConditionOverItsKeys",
                      [](TSQL& s) {
                        // The parentheses matter because "and" binds tighter than "or": without
                        // them a row matching b alone would pass whatever its k. The value 5%'
                        // becomes 5!%'', its wildcard escaped by "!" and its quote doubled.
                        s.AndEq("k", "1");
                        s.LikeAny({"a", "b"}, "5%'");
                      },
                      " where k='1' and (a like '%5!%''%' escape '!' or b like '%5!%''%' escape "
                      "'!')"},
        ConditionCase{"LikeAnyWithoutKeysAddsNothing", [](TSQL& s) { s.LikeAny({}, "x"); }, ""},
        ConditionCase{"AddDropsLeadingAndThenKeepsCallersConnective",
                      [](TSQL& s) {
                        // As the first condition, the text loses its leading lower-case "and",
                        // which would be invalid right after "where". The second keeps its "or",
                        // and no further connective is put before it.
                        s.Add("and a=1");
                        s.Add("or b=2");
                      },
                      " where a=1 or b=2"},
        ConditionCase{"AddKeepsUpperCaseAnd", [](TSQL& s) { s.Add("AND a=1"); }, " where AND a=1"},
        ConditionCase{"AddWithoutConnective",
                      [](TSQL& s) {
                        // Add trims the text and joins it with one space but supplies no
                        // connective, so the caller has to write one.
                        s.Add("a=1");
                        s.Add("  b=2 ");
                      },
                      " where a=1 b=2"},
        ConditionCase{"OrFirstHasTwoSpaces",
                      [](TSQL& s) {
                        // The first OR_ leaves out the word "or" but keeps the space before its
                        // condition, hence two spaces after "where".
                        s.OR_("a=1");
                        s.OR_("b=2");
                      },
                      " where  a=1 or b=2"},
        ConditionCase{"EveryOperator",
                      [](TSQL& s) {
                        // The first four values go in bare and the next five as quoted literals,
                        // so one chain covers both families in call order.
                        s.AndNeRaw("a", "1");
                        s.AndLtRaw("b", "2");
                        s.AndLteRaw("c", "3");
                        s.AndGteRaw("d", "4");
                        s.AndNe("e", "x");
                        s.AndLt("f", "y");
                        s.AndLte("g", "z");
                        s.AndGt("h", "v");
                        s.AndGte("i", "w");
                      },
                      " where a<>1 and b<2 and c<=3 and d>=4 and e<>'x' and f<'y' and g<='z'"
                      " and h>'v' and i>='w'"},
        ConditionCase{"EveryRawOperator",
                      [](TSQL& s) {
                        s.AndEqRaw("a", "1");
                        // A raw right-hand side may be an expression: c+1 is computed from column
                        // c, where quoting would compare with the text 'c+1'.
                        s.AndGtRaw("b", "c+1");
                      },
                      " where a=1 and b>c+1"},
        ConditionCase{"OlderSpellingsQuoteToo",
                      [](TSQL& s) {
                        // The spellings ending in F give the same quoted literals as the plain
                        // names, with x'y written as 'x''y'.
                        s.AndEqF("a", "1");
                        s.AndNeF("b", "x'y");
                        s.AndLtF("c", "2");
                        s.AndLteF("d", "3");
                        s.AndGtF("e", "4");
                        s.AndGteF("f", "5");
                      },
                      " where a='1' and b<>'x''y' and c<'2' and d<='3' and e>'4' and f>='5'"}),
    [](const auto& info) { return info.param.name; });

// Without Select the field part is "select * " with its own trailing space, so two spaces stand
// before "from"; a given field list leaves one. The text ends with CR LF in both forms.
TEST(SqlTextTest, ComposesSelectSourceConditionAndOrdering) {
  const ISQL sql = NewSQL("tb_users");
  sql->AndEq("username", "admin");
  sql->Order("id desc");
  EXPECT_EQ(sql->Text(), "select *  from tb_users where username='admin' order by id desc\r\n");

  const ISQL listed = NewSQL("tb_users");
  listed->Select("id,username");
  listed->AndEq("username", "admin");
  listed->Order("id desc");
  EXPECT_EQ(listed->Text(),
            "select id,username from tb_users where username='admin' order by id desc\r\n");
}

// Without a source there is no statement at all, so the text is empty. Repeated Select calls
// append without a separator: "a" then "b" gives "ab", so the caller has to supply the comma.
TEST(SqlTextTest, EdgeForms) {
  EXPECT_EQ(NewSQL()->Text(), "");
  EXPECT_EQ(NewSQL("t")->Text(), "select *  from t\r\n");
  const ISQL sql = NewSQL();
  sql->Select("a");
  sql->Select("b");
  EXPECT_EQ(sql->getSelect(), "select ab");
  EXPECT_EQ(NewSQL()->getSelect(), "select * ");
}

// SQL() exposes the cached statement as a list of lines, which Text() fills. An effective change
// empties the list, and the next Text() composes it again from the parts.
TEST(SqlTextTest, CacheFollowsEffectiveChangesOnly) {
  const ISQL sql = NewSQL("t");
  EXPECT_EQ(sql->Text(), "select *  from t\r\n");
  sql->And_(" ");
  EXPECT_EQ(sql->SQL().size(), 1u);  // a blank argument keeps the cached statement
  sql->And_("a=1");
  EXPECT_TRUE(sql->SQL().empty());
  EXPECT_EQ(sql->Text(), "select *  from t where a=1\r\n");
}

TEST(SqlTextTest, SuppliedStatementWinsUntilAPartChanges) {
  const ISQL sql = NewSQL("t");
  // SQL() gives access to the list itself, so lines assigned here take the place of the composed
  // statement and the source "t" is not used.
  sql->SQL() = {"update t set a=1", "where b=2"};
  EXPECT_EQ(sql->Text(), "update t set a=1\r\nwhere b=2\r\n");
  // Changing a part throws away both supplied lines; the text is composed afresh from the source
  // given at the start and the new ordering.
  sql->Order("a");
  EXPECT_EQ(sql->Text(), "select *  from t order by a\r\n");
}

// Clear drops the source but leaves the insert, edit and delete targets and the value and set
// parts, so a reused builder still carries them. The text is empty afterwards because no source is
// left to select from.
TEST(SqlTextTest, ClearKeepsTheWriteTargets) {
  const ISQL sql = NewSQL("t");
  sql->Insert("tb_users");
  sql->Edit("tb_x");
  sql->Del("tb_y");
  sql->Value("a=1");
  sql->Set_("b=2");
  sql->AndEq("a", "1");
  sql->Clear();
  EXPECT_EQ(sql->getInsert(), "tb_users");
  EXPECT_EQ(sql->getEdit(), "tb_x");
  EXPECT_EQ(sql->getDel(), "tb_y");
  EXPECT_EQ(sql->getValue(), "a=1");
  EXPECT_EQ(sql->getSet_(), "b=2");
  EXPECT_EQ(sql->getFrom(), "");
  EXPECT_EQ(sql->Text(), "");
}

TEST(SqlTextTest, MultiLineSuppliedTextComesBackWithCrLf) {
  const ISQL sql = NewSQL();
  sql->SQL() = {"select 1"};
  // A line appended after the assignment shows up as well, and CR LF follows each line, the last
  // one included.
  sql->SQL().push_back("from t");
  EXPECT_EQ(sql->Text(), "select 1\r\nfrom t\r\n");
}

// Backslashes and double quotes pass through unchanged, and an empty value still becomes a literal
// of two quotes.
TEST(QuotedSqlTest, DoublesSingleQuotesOnly) {
  EXPECT_EQ(QuotedSQL("O'Brien"), "'O''Brien'");
  EXPECT_EQ(QuotedSQL(""), "''");
  EXPECT_EQ(QuotedSQL("a\\b\"c"), "'a\\b\"c'");
}

// The log form is the lower-cased operation and the first table name, so values such as Secret-1
// stay out of the log. An unclosed quote swallows the rest and leaves just "select"; text without
// an operation word becomes "statement".
TEST(SqlLogTest, AStatementIsNamedByItsOperationAndTableOnly) {
  const struct {
    const char* sql;
    const char* logged;
  } cases[] = {
      {"select * from tb_users where username='Secret-1'", "select tb_users"},
      {"  SELECT id FROM dict_role r inner join x", "select dict_role"},
      {"insert into tb_users (username, pwd) values ('Secret-1', '$argon2id$')", "insert tb_users"},
      {"update dict_menu set url='Secret-1' where id='3'", "update dict_menu"},
      {"delete from tb_model where id='Secret-1'", "delete tb_model"},
      // A quoted value that holds a keyword is skipped whole.
      {"select 'from Secret-1' as a from tb_device", "select tb_device"},
      {"select 'from Secret-1", "select"},
      {"create table t1 (a int)", "create t1"},
      {"", "statement"},
      {"'Secret-1'", "statement"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatementForLog(c.sql), c.logged) << c.sql;
}

// The second line of a server message can quote the statement with its values, so it is cut off at
// the line break.
TEST(SqlLogTest, AnErrorMessageKeepsItsFirstLineWithinTheBound) {
  EXPECT_EQ(DbErrorForLog("ERROR:  syntax error at or near \"x\"\nLINE 1: select 'Secret-1' x"),
            "ERROR:  syntax error at or near \"x\"");
  // This message has no line break, so the length bound alone must shorten it. The 40 bytes of
  // slack leave room for text added when a message is cut.
  const std::string logged = DbErrorForLog("unrecognized token: \"'" + std::string(100000, 'v'));
  EXPECT_LT(logged.size(), kLoggedDbErrorBytes + 40) << logged;
  // The explicit length 3 keeps the zero byte in the string; it is logged as the visible
  // characters \x00.
  EXPECT_EQ(DbErrorForLog(std::string("a\0b", 3)), "a\\x00b");
}

}  // namespace
}  // namespace quorlin
