// Paged statements of every dialect, compared as text.
#include "db/paging.h"

#include <gtest/gtest.h>

namespace quorlin {
namespace {

// Builds the count and page statements for one query in each SQL dialect and compares them with
// the full expected text, without any database. Each table entry supplies the dialect, the from
// and order parts and the page, while the select list is shared. The comparison is exact down to
// single and double spaces, so a harmless change of spacing in the builder fails here too. Two
// separate tests cover large offsets and the choice of dialect from driver and server version.
constexpr const char* kSel = "select id,username";
// The from and order parts bring their own leading space; where the builder adds another, the
// expected text has two.
constexpr const char* kFrom = " from tb_users where sex='1'";
constexpr const char* kOrd = " order by id desc";

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique.
struct PageCase {
  const char* name;
  TPageDialect dialect;
  // Whether this holds a where clause matters to kMSSQL8, which adds its "not in" test with "and"
  // after an existing condition and with "where" otherwise.
  const char* from;
  // May be empty. SQL Server accepts offset and fetch only after an order by, so kMSSQL11 then
  // puts in "order by 1"; the other dialects tested without an ordering just leave it out.
  const char* ord;
  // Counted from zero: page 1 of size 10 skips 10 rows, and page 0 skips none.
  int64_t number;
  int64_t size;
  // Has no order by, which would not affect a count.
  const char* count;
  const char* page;
};

class PagedStatementTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(PagedStatementTest, MatchesTheDialectForm) {
  const PageCase& c = GetParam();
  const TPagedStatements statements =
      PagedStatements(c.dialect, kSel, c.from, c.ord, c.number, c.size);
  EXPECT_EQ(statements.count, c.count);
  EXPECT_EQ(statements.page, c.page);
}

// The same page is written as an offset or as a row range. Page 2 of 10 is "limit 20,10" in
// SQLite, offset first, while PostgreSQL puts the size first, as in "limit 10 offset 10" for page
// 1. Row numbers start at 1, so page 0 is "rn > 0 and rn <=10" in Oracle and "between 1 and 10" in
// kMSSQL10. kMSSQL8 has no offset and excludes the ids of the earlier rows: top 20 for page 2.
INSTANTIATE_TEST_SUITE_P(
    Dialects, PagedStatementTest,
    ::testing::Values(
        PageCase{"MySQL", TPageDialect::kMySQL, kFrom, kOrd, 1, 10,
                 "select count(*) as N from tb_users where sex='1'",
                 "select id,username from tb_users where sex='1'  order by id desc limit 10,10"},
        PageCase{"MySQLFirstPage", TPageDialect::kMySQL, kFrom, "", 0, 10,
                 "select count(*) as N from tb_users where sex='1'",
                 "select id,username from tb_users where sex='1'  limit 0,10"},
        PageCase{"SQLite", TPageDialect::kSQLite, kFrom, kOrd, 2, 10,
                 "select count(*) as N  from tb_users where sex='1'",
                 "select id,username from tb_users where sex='1'  order by id desc limit 20,10"},
        PageCase{
            "PostgreSQL", TPageDialect::kPostgreSQL, kFrom, kOrd, 1, 10,
            "select count(*) as N from tb_users where sex='1'",
            "select id,username  from tb_users where sex='1'  order by id desc limit 10 offset 10"},
        PageCase{
            "Firebird", TPageDialect::kFirebird, kFrom, kOrd, 0, 10,
            "select count(*) as N  from tb_users where sex='1'",
            "select FIRST 10 SKIP 0  id,username  from tb_users where sex='1' order by id desc"},
        PageCase{"Oracle", TPageDialect::kOracle, kFrom, kOrd, 0, 10,
                 "select count(*) as N  from tb_users where sex='1'",
                 "select * from (select A.*,to_number(rownum) rn from(select id,username from "
                 "tb_users where sex='1'  order by id desc) A ) where rn > 0 and rn <=10"},
        PageCase{"SqlServer10", TPageDialect::kMSSQL10, kFrom, kOrd, 0, 10,
                 "select count(*) as N  from tb_users where sex='1'",
                 " select * from ( select *,ROW_NUMBER() OVER( order by id desc) AS RowNo from "
                 "(select id,username,0 row  from tb_users where sex='1') tmp1 ) tmp2 where RowNo "
                 "between 1 and 10"},
        PageCase{"SqlServer11", TPageDialect::kMSSQL11, kFrom, kOrd, 1, 10,
                 "select count(*) as N  from tb_users where sex='1'",
                 "select id,username  from tb_users where sex='1' order by id desc offset 10 rows "
                 "fetch next 10 rows only "},
        PageCase{"SqlServer11WithoutOrdering", TPageDialect::kMSSQL11, kFrom, "", 0, 5,
                 "select count(*) as N  from tb_users where sex='1'",
                 "select id,username  from tb_users where sex='1' order by 1 offset 0 rows fetch "
                 "next 5 rows only "},
        PageCase{"SqlServer8WithCondition", TPageDialect::kMSSQL8, kFrom, kOrd, 0, 10,
                 "select count(*) as N  from tb_users where sex='1'",
                 " select top 10  id,username from tb_users where sex='1' and  id not in(select "
                 "top 0 id  from tb_users where sex='1'  order by id desc)  order by id desc"},
        PageCase{"SqlServer8WithoutCondition", TPageDialect::kMSSQL8, " from tb_users", "", 2, 10,
                 "select count(*) as N  from tb_users",
                 " select top 10  id,username from tb_users where  id not in(select top 20 id  "
                 "from tb_users ) "}),
    [](const auto& info) { return info.param.name; });

TEST(PagedStatementTest, LargePageNumbersDoNotOverflow) {
  // 300000 * 10000 is 3000000000, above the 32-bit limit of 2147483647, so the offset must be
  // computed in 64 bits.
  const TPagedStatements statements =
      PagedStatements(TPageDialect::kSQLite, "select * ", " from t", "", 300000, 10000);
  EXPECT_EQ(statements.page, "select *  from t  limit 3000000000,10000");
}

TEST(PageDialectTest, ChoosesByDriverAndServerVersion) {
  // Driver IDs match in any of the letter cases tried here, such as "pg" and "mssql".
  EXPECT_EQ(PageDialectFor("MySQL"), TPageDialect::kMySQL);
  EXPECT_EQ(PageDialectFor("pg"), TPageDialect::kPostgreSQL);
  EXPECT_EQ(PageDialectFor("SQLite"), TPageDialect::kSQLite);
  EXPECT_EQ(PageDialectFor("FB"), TPageDialect::kFirebird);
  EXPECT_EQ(PageDialectFor("Ora"), TPageDialect::kOracle);
  EXPECT_EQ(PageDialectFor("MSSQL", "8.00.2039"), TPageDialect::kMSSQL8);
  EXPECT_EQ(PageDialectFor("MSSQL", "10.50.1600.1"), TPageDialect::kMSSQL10);
  // Major version 15 gets the kMSSQL11 form, so that form also serves servers later than 11.
  EXPECT_EQ(PageDialectFor("mssql", "15.0.2000.5"), TPageDialect::kMSSQL11);
  // Version 9 is not rounded to a neighbouring form. For it, for 7 and for an empty version there
  // is no dialect, and callers must handle nullopt.
  EXPECT_EQ(PageDialectFor("MSSQL", "9.00.5000"), std::nullopt);
  EXPECT_EQ(PageDialectFor("MSSQL", "7.0"), std::nullopt);
  EXPECT_EQ(PageDialectFor("MSSQL", ""), std::nullopt);
  // A driver ID without a paging form, or an empty one, gives nullopt and no default dialect.
  EXPECT_EQ(PageDialectFor("ODBC"), std::nullopt);
  EXPECT_EQ(PageDialectFor(""), std::nullopt);
}

}  // namespace
}  // namespace quorlin
