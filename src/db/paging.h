// Paged reads: the count statement and the page statement of each database's own
// dialect, built as text from a builder's select list, source-plus-condition and
// ordering. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlin {

enum class TPageDialect {
  kMySQL,
  kFirebird,
  kSQLite,
  kPostgreSQL,
  kOracle,
  kMSSQL8,   // SQL Server 2000: top N ... id not in (select top o id ...)
  kMSSQL10,  // SQL Server 2008: ROW_NUMBER() between
  kMSSQL11,  // SQL Server 2012 and later: offset ... fetch next
};

struct TPagedStatements {
  std::string count;  // "select count(*) as N ..." of every matching row
  std::string page;   // the rows of page pNumber (counted from 0) of pSize rows
};

// Whether the driver ID (letter case ignored) names a SQL Server connection,
// whose paged form depends on the server's major version.
bool IsMSSQLDriver(std::string_view driver_id);

// The dialect for a driver ID (letter case ignored) and, for SQL Server, the
// server's version text ("10.50.1600.1"). nullopt for an unknown driver and for
// SQL Server versions without a paged form (9 and below 8).
std::optional<TPageDialect> PageDialectFor(std::string_view driver_id,
                                           std::string_view mssql_version = {});

// The two statements. `sel` is the select list ("select ..."), `from` the source
// with its condition (" from t where ..."), `ord` the ordering (" order by ...").
TPagedStatements PagedStatements(TPageDialect dialect, std::string_view sel, std::string_view from,
                                 std::string_view ord, int64_t pNumber, int64_t pSize);

}  // namespace quorlin
