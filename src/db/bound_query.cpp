/*
 * Runs statements with bound values on a context's connection and turns exceptions into failure
 * values. Each query or exec function passes the Ready check, runs the text through filterSQL,
 * then calls RunBound or RunEach inside a try block. An exception caught there goes to
 * LogStatementFailure, and the caller gets nullptr, nullopt or an empty vector.
 */
#include "db/bound_query.h"

#include "common/log.h"
#include "common/text.h"
#include "db/connection.h"
#include "db/sql_log.h"

namespace quorlin {
namespace {

// Whether the handle can run a statement now (why not is logged).
bool Ready(TDBItem& db, std::string_view sql) {
  return !IsBlank(sql) && db.ReadyForStatement();
}

}  // namespace

TBindValue BindText(std::string_view text) {
  return {TFieldType::ftString, std::string(text)};
}

TBindValue BindInt(int64_t value) {
  // The number travels as decimal text, 42 as "42"; the type beside it still marks it as an
  // integer.
  return {TFieldType::ftLargeint, std::to_string(value)};
}

TBindValue BindNull() {
  return {TFieldType::ftString, std::nullopt};
}

IDataSet QueryBound(TDBItem& db, std::string_view sql, std::span<const TBindValue> params) {
  if (!Ready(db, sql)) return nullptr;
  const std::string text = db.filterSQL(sql);
  try {
    IDataSet result = NewDataSet();
    if (!db.Conn()->RunBound(text, params, result->DS()).has_rows) {
      // Caught just below, so a statement without a result set gives nullptr although it has
      // already run.
      throw TDBError("the statement returned no result set");
    }
    return result;
  } catch (const std::exception& error) {
    LogStatementFailure(error, text);
    return nullptr;
  }
}

std::optional<int64_t> ExecBound(TDBItem& db, std::string_view sql,
                                 std::span<const TBindValue> params) {
  if (!Ready(db, sql)) return std::nullopt;
  const std::string text = db.filterSQL(sql);
  try {
    return db.Conn()->RunBound(text, params, nullptr).affected;
  } catch (const std::exception& error) {
    LogStatementFailure(error, text);
    return std::nullopt;
  }
}

std::vector<IDataSet> QueryEach(TDBItem& db, std::string_view sql,
                                std::span<const std::vector<TBindValue>> param_rows) {
  if (param_rows.empty() || !Ready(db, sql)) return {};
  const std::string text = db.filterSQL(sql);
  std::vector<IDataSet> results;
  std::vector<TDSMemTable*> tables;
  results.reserve(param_rows.size());
  tables.reserve(param_rows.size());
  for (size_t i = 0; i < param_rows.size(); ++i) {
    // Table i takes the rows of param_rows[i]; `results` owns the data sets, so it must outlive
    // these raw pointers.
    tables.push_back(results.emplace_back(NewDataSet())->DS());
  }
  try {
    db.Conn()->RunEach(text, param_rows, tables);
    return results;
  } catch (const std::exception& error) {
    LogStatementFailure(error, text);
    return {};
  }
}

std::optional<int64_t> ExecEach(TDBItem& db, std::string_view sql,
                                std::span<const std::vector<TBindValue>> param_rows) {
  // No runs counts as success, even without a connection, so this precedes Ready.
  if (param_rows.empty()) return 0;
  if (!Ready(db, sql)) return std::nullopt;
  const std::string text = db.filterSQL(sql);
  try {
    return db.Conn()->RunEach(text, param_rows, {});
  } catch (const std::exception& error) {
    LogStatementFailure(error, text);
    return std::nullopt;
  }
}

}  // namespace quorlin
