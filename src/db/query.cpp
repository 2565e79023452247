/*
 * Opens a statement through the connection and writes posted rows back to its table. Open and
 * OpenOrExecute note the table name found in the statement text; Post later builds an INSERT or
 * UPDATE for that table from the modified fields and runs it on the connection's driver. The
 * in-memory row is kept only after that write succeeds, since an error leaves Post by exception.
 * SetConnection has to come before opening or posting.
 */
#include "db/query.h"

#include <cctype>
#include <vector>

#include "common/log.h"
#include "db/driver_connection.h"

namespace quorlin {
namespace {

bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Whether `sql` holds the word "from", in any letter case, at `at`.
bool FromWordAt(std::string_view sql, size_t at) {
  static constexpr std::string_view kFrom = "from";
  // A character has to follow the word, so "from" at the very end does not count, and the check of
  // that character below stays in range.
  if (at + kFrom.size() >= sql.size()) return false;
  for (size_t i = 0; i < kFrom.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(sql[at + i])) != kFrom[i]) return false;
  }
  // Blanks are required around the word, so "from_date" or "valid_from" is not taken for it.
  return (at == 0 || IsSpace(sql[at - 1])) && IsSpace(sql[at + kFrom.size()]);
}

// The table an editable query writes back to: the word after "from".
std::string TableNameOf(std::string_view sql) {
  for (size_t at = 0; at < sql.size(); ++at) {
    if (!FromWordAt(sql, at)) continue;
    size_t begin = at + 4;
    while (begin < sql.size() && IsSpace(sql[begin])) ++begin;
    // The name ends at a blank or semicolon: "select * from users;" gives "users". The first
    // "from" decides.
    size_t end = begin;
    while (end < sql.size() && !IsSpace(sql[end]) && sql[end] != ';') ++end;
    return std::string(sql.substr(begin, end - begin));
  }
  // No name is no error here; only writing a row back demands one.
  return {};
}

}  // namespace

TDSQuery::~TDSQuery() = default;

void TDSQuery::Open(std::string_view sql) {
  if (connection_ == nullptr) throw TDBError("query has no connection");
  table_ = TableNameOf(sql);
  connection_->Open(sql, *this);
}

bool TDSQuery::OpenOrExecute() {
  if (connection_ == nullptr) throw TDBError("query has no connection");
  table_ = TableNameOf(SQL);
  return connection_->OpenOrExecute(SQL, *this);
}

void TDSQuery::Post() {
  if (State() == TDataSetState::dsInsert) {
    PostInsert();
  } else if (State() == TDataSetState::dsEdit) {
    PostUpdate();
  }
  // Reached in the other states too, where nothing is written to the database.
  TDSMemTable::Post();
}

void TDSQuery::PostInsert() {
  if (connection_ == nullptr || table_.empty()) throw TDBError("query has no table to write to");
  TDriverConnection& link = connection_->Driver();
  std::string columns;
  std::string values;
  std::vector<TBindValue> params;
  for (size_t i = 0; i < FieldCount(); ++i) {
    // Fields not set are left out of the statement, so the database applies its own defaults to
    // them.
    if (!Modified(i)) continue;
    if (!params.empty()) {
      columns += ',';
      values += ',';
    }
    columns += link.QuoteIdentifier(Fields(i).FieldName());
    params.push_back({Fields(i).DataType(), Fields(i).IsNull()
                                                ? std::nullopt
                                                : std::optional<std::string>(Fields(i).Text())});
    // The value is already in params, so numbering starts at 1: with fields 0 and 2 set, they get
    // placeholders 1 and 2.
    values += link.Placeholder(params.size());
  }
  if (params.empty()) throw TDBError("no field of the new row was set");
  std::string sql = "insert into " + table_ + " (" + columns + ") values (" + values + ")";
  if (!link.InsertReturnsRow()) {
    const TRunResult result = link.Run(sql, params, nullptr);
    const std::vector<std::string> key = link.PrimaryKey(table_);
    // The assigned id is stored only if there is one, the key is a single column and the caller
    // did not set that field, so a key given by the caller is kept.
    if (result.insert_id != 0 && key.size() == 1) {
      if (const TField* field = FindField(key.front()); field && !Modified(field->Index())) {
        StoreBuffered(field->Index(), std::to_string(result.insert_id));
      }
    }
    return;
  }
  sql += " returning *";
  TDSMemTable stored;
  link.Run(sql, params, &stored);
  if (stored.IsEmpty()) return;
  for (size_t i = 0; i < stored.FieldCount(); ++i) {
    // Matched by name, because the returned row has the table's columns, which may differ in
    // number and order from the query's.
    if (const TField* field = FindField(stored.Fields(i).FieldName())) {
      StoreBuffered(field->Index(), stored.Fields(i).IsNull()
                                        ? std::nullopt
                                        : std::optional<std::string>(stored.Fields(i).Text()));
    }
  }
}

void TDSQuery::PostUpdate() {
  if (connection_ == nullptr || table_.empty()) throw TDBError("query has no table to write to");
  TDriverConnection& link = connection_->Driver();
  std::string assignments;
  std::vector<TBindValue> params;
  for (size_t i = 0; i < FieldCount(); ++i) {
    if (!Modified(i)) continue;
    if (!params.empty()) assignments += ',';
    params.push_back({Fields(i).DataType(), Fields(i).IsNull()
                                                ? std::nullopt
                                                : std::optional<std::string>(Fields(i).Text())});
    assignments +=
        link.QuoteIdentifier(Fields(i).FieldName()) + "=" + link.Placeholder(params.size());
  }
  // An edit that changed nothing is no error, unlike an insert without fields, and sends no
  // statement.
  if (params.empty()) return;
  const std::vector<std::string> key = link.PrimaryKey(table_);
  if (key.empty()) throw TDBError("table " + table_ + " has no primary key to locate the row");
  std::string condition;
  for (const std::string& column : key) {
    const TField* field = FindField(column);
    if (field == nullptr) throw TDBError("key field '" + column + "' is not in the query");
    // The row is located by the key it was read with: if the key was edited from 5 to 7, the
    // statement sets 7 where the key is 5.
    const auto original = OriginalValue(field->Index());
    // In SQL, "=" never matches a null, so such a row could not be found.
    if (!original) throw TDBError("key field '" + column + "' is null");
    if (!condition.empty()) condition += " and ";
    // Key values follow the assigned ones in the same list: two changed fields and a one-column
    // key use placeholders 1, 2 and 3.
    params.push_back({field->DataType(), std::string(*original)});
    condition += link.QuoteIdentifier(field->FieldName()) + "=" + link.Placeholder(params.size());
  }
  const std::string sql = "update " + table_ + " set " + assignments + " where " + condition;
  // Throwing here keeps Post from accepting a row the database did not change.
  if (link.Run(sql, params, nullptr).affected == 0) {
    throw TDBError("the row to update was not found in " + table_);
  }
}

std::string TDSQuery::toJSONObjectAndClose() {
  const std::lock_guard<std::mutex> lock(lock_);
  // The text is taken first, as moving on and closing give up the current row.
  const std::string json = TDSMemTable::toJSONObject();
  Next();
  Close();
  return json;
}

void TDSQuery::SetValues(const IJObject& map) {
  if (State() != TDataSetState::dsInsert && State() != TDataSetState::dsEdit) return;
  if (!map || map->O() == nullptr) return;
  for (const auto& [name, value] : map->O()->members()) {
    TField* field = FindField(name);
    if (field == nullptr) continue;
    // The try is inside the loop so that one rejected value does not stop the members after it.
    try {
      // A JSON null clears the field, while an empty string is passed on as text.
      if (value.IsNull()) {
        field->Clear();
      } else {
        field->SetText(value.ValueText());
      }
    } catch (const TDBError&) {
      // A value the field rejects is skipped; the value itself is not logged.
      QueueLog("字段" + field->FieldName() + "不接受所给的值，已跳过");
    }
  }
}

}  // namespace quorlin
