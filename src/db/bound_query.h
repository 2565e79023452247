// Statements with bound values on a database context: the statement text is a
// constant of the caller with placeholders in the database's own form ("$1",
// "$2" on PostgreSQL; "?" on the other kinds) and the values travel beside it,
// so that a value from a request never becomes statement text and a driver may
// keep the statement prepared on its link (PostgreSQL does: parsed and planned
// once per link, not once per call).
//
// Each function follows the failure rule of TDBItem: no connection, or a
// statement the database refuses, is logged in one line (never with the text
// or the values) and gives the failure value named below.
//
// Thread safety: as the context they run on, which belongs to one thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/dataset.h"
#include "db/dbitem.h"
#include "db/driver_connection.h"

namespace quorlin {

// A value to bind: text, a whole number, or null (no argument).
TBindValue BindText(std::string_view text);
TBindValue BindInt(int64_t value);
TBindValue BindNull();

// The rows of `sql` with `params` bound; nullptr on failure.
IDataSet QueryBound(TDBItem& db, std::string_view sql, std::span<const TBindValue> params);
inline IDataSet QueryBound(TDBItem& db, std::string_view sql,
                           std::initializer_list<TBindValue> params) {
  return QueryBound(db, sql, std::span<const TBindValue>(params.begin(), params.size()));
}

// Runs `sql` with `params` bound; the affected rows, nullopt on failure.
std::optional<int64_t> ExecBound(TDBItem& db, std::string_view sql,
                                 std::span<const TBindValue> params);
inline std::optional<int64_t> ExecBound(TDBItem& db, std::string_view sql,
                                        std::initializer_list<TBindValue> params) {
  return ExecBound(db, sql, std::span<const TBindValue>(params.begin(), params.size()));
}

// Runs `sql` once for each row of values, sent together where the driver can
// (PostgreSQL: one round trip for all of them). Outside a transaction the runs
// take effect together or not at all.
// QueryEach: one data set per run, in order; empty on failure (and for no rows).
std::vector<IDataSet> QueryEach(TDBItem& db, std::string_view sql,
                                std::span<const std::vector<TBindValue>> param_rows);
// ExecEach: the affected rows of all runs; nullopt on failure.
std::optional<int64_t> ExecEach(TDBItem& db, std::string_view sql,
                                std::span<const std::vector<TBindValue>> param_rows);

}  // namespace quorlin
