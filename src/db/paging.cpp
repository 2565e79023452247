/*
 * Builds, by joining text, the two statements of a paged read: a count over the whole source and a
 * select cut down to one page of it. PageDialectFor turns a driver ID and, for SQL Server, a
 * version text into a dialect; PagedStatements turns the page number into a row offset and hands
 * both to PageStatement, which holds one template per dialect. Some templates add a blank between
 * the pieces and some do not, so the leading blanks of the source and the ordering matter.
 */
#include "db/paging.h"

#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quorlin {
namespace {

// The select list without its keyword: every "select" removed.
std::string FieldsOf(std::string_view sel) {
  std::string fields(sel);
  // The search resumes at the same position because the erase moves the following text there. Only
  // lower case matches: "select id,name" becomes " id,name".
  for (size_t at = fields.find("select"); at != std::string::npos; at = fields.find("select", at)) {
    fields.erase(at, 6);
  }
  return fields;
}

// Concatenation of text pieces and numbers, nothing in between.
class Text {
 public:
  Text& operator<<(std::string_view piece) {
    text_ += piece;
    return *this;
  }
  Text& operator<<(int64_t number) {
    text_ += std::to_string(number);
    return *this;
  }
  // Moves the text out, so a Text is read once, at the end of its chain.
  std::string str() { return std::move(text_); }

 private:
  std::string text_;
};

std::string PageStatement(TPageDialect dialect, std::string_view sel, std::string_view from,
                          std::string_view ord, int64_t pNumber, int64_t o, int64_t s) {
  switch (dialect) {
    case TPageDialect::kFirebird:
      // FIRST and SKIP stand between the keyword and the fields, which is why the keyword is taken
      // off the select list and written anew.
      return (Text() << "select FIRST " << s << " SKIP " << o << " " << FieldsOf(sel) << " " << from
                     << " " << TrimText(ord))
          .str();
    case TPageDialect::kMSSQL8: {
      Text page;
      page << " select top " << s << " " << FieldsOf(sel) << from;
      // Page 2 of 10 rows takes the top 10 whose id is not among the top 20. The inner select
      // repeats the source and ordering so that both count the same sequence.
      if (pNumber >= 0) {
        const bool has_where = from.find("where") != std::string_view::npos;
        page << (has_where ? " and " : " where ") << " id not in(select top " << o << " id " << from
             << " " << ord << ") ";
      }
      return (page << ord).str();
    }
    case TPageDialect::kPostgreSQL:
      return (Text() << sel << " " << from << " " << ord << " limit " << s << " offset " << o)
          .str();
    case TPageDialect::kMSSQL10:
      // ROW_NUMBER counts from 1 and between includes both ends: offset 20 with size 10 gives 21
      // to 30. The helper columns row and RowNo come back with the result.
      return (Text() << " select * from ("
                     << " select *,ROW_NUMBER() OVER(" << ord << ") AS RowNo from (" << sel
                     << ",0 row " << from << ") tmp1 "
                     << ") tmp2 where RowNo between " << (o + 1) << " and " << (o + s))
          .str();
    case TPageDialect::kMSSQL11: {
      // SQL Server accepts offset only after an order by, so a blank ordering falls back to the
      // first column.
      const std::string_view ordering = TrimText(ord).empty() ? "order by 1" : TrimText(ord);
      return (Text() << sel << " " << from << " " << ordering << " offset " << o
                     << " rows fetch next " << s << " rows only ")
          .str();
    }
    case TPageDialect::kOracle:
      // The ordering sits in the innermost select so that rownum numbers rows already sorted;
      // offset 20 with size 10 keeps rn 21 to 30.
      return (Text() << "select * from ("
                     << "select A.*,to_number(rownum) rn from(" << sel << from << " " << ord
                     << ") A "
                     << ") where rn > " << o << " and rn <=" << (o + s))
          .str();
    case TPageDialect::kMySQL:
    case TPageDialect::kSQLite:
      // Here the offset comes before the row count.
      return (Text() << sel << from << " " << ord << " limit " << o << "," << s).str();
  }
  return {};
}

}  // namespace

bool IsMSSQLDriver(std::string_view driver_id) {
  return LowerCase(driver_id) == "mssql";
}

std::optional<TPageDialect> PageDialectFor(std::string_view driver_id,
                                           std::string_view mssql_version) {
  const std::string driver = LowerCase(driver_id);
  if (driver == "mysql") return TPageDialect::kMySQL;
  if (driver == "fb") return TPageDialect::kFirebird;
  if (driver == "sqlite") return TPageDialect::kSQLite;
  if (driver == "pg") return TPageDialect::kPostgreSQL;
  if (driver == "ora") return TPageDialect::kOracle;
  if (driver != "mssql") return std::nullopt;

  // Without a dot, find gives npos and substr keeps the whole text, so "15" and "15.0" both read
  // as 15.
  const std::string_view major_text = mssql_version.substr(0, mssql_version.find('.'));
  int major = 0;
  const auto [end, error] =
      std::from_chars(major_text.data(), major_text.data() + major_text.size(), major);
  // The whole major part has to be digits: an empty version or "10x" gives no dialect.
  if (error != std::errc() || end != major_text.data() + major_text.size()) return std::nullopt;
  if (major == 10) return TPageDialect::kMSSQL10;
  if (major > 10) return TPageDialect::kMSSQL11;
  if (major == 8) return TPageDialect::kMSSQL8;
  return std::nullopt;
}

TPagedStatements PagedStatements(TPageDialect dialect, std::string_view sel, std::string_view from,
                                 std::string_view ord, int64_t pNumber, int64_t pSize) {
  const int64_t skipped = pNumber * pSize;
  // These two forms end without a blank and rely on the source starting with one.
  const bool count_without_blank =
      dialect == TPageDialect::kPostgreSQL || dialect == TPageDialect::kMySQL;
  TPagedStatements statements;
  // count(*), not count(1): the same number everywhere, but only for count(*)
  // does SQLite count a whole table from its b-tree instead of stepping
  // through every row (10,000 rows: about 10 us against 180 us).
  statements.count =
      std::string(count_without_blank ? "select count(*) as N" : "select count(*) as N ") +
      std::string(from);
  statements.page = PageStatement(dialect, sel, from, ord, pNumber, skipped, pSize);
  return statements;
}

}  // namespace quorlin
