// The editable single-table query (TDSQuery): an in-memory table opened on a
// statement through a connection, which writes a posted row back to the table
// the statement reads from. Values are bound as parameters, never written into
// the statement.
//
// Thread safety: a query belongs to one thread at a time, with its connection.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/json.h"
#include "db/connection.h"
#include "db/memtable.h"

namespace quorlin {

// The editable single-table query: opened on "select * from <table> where ...",
// it writes a posted row back to that table: an appended row as an INSERT of the
// fields that were set, an edited row as an UPDATE of the changed fields located
// by the table's primary key (read from the database's catalogue). Values are
// bound as parameters. After an INSERT the row holds what the database stored,
// the key it assigned included.
class TDSQuery : public TDSMemTable {
 public:
  TDSQuery() = default;
  ~TDSQuery() override;

  void SetConnection(TConnection* connection) { connection_ = connection; }
  TConnection* Connection() const { return connection_; }
  // The statement Open/OpenOrExecute run when called without one.
  std::string SQL;

  // Opens `sql` (or SQL); the table written back is the one named after "from".
  void Open(std::string_view sql);
  void Open() { Open(SQL); }
  // Runs SQL; true when it returned rows (the query is then open on them).
  bool OpenOrExecute();

  // Writes the buffered row to the table, then keeps it; throws TDBError.
  void Post() override;
  // The JSON object of the current row, as toJSONObject gives it; then moves to
  // the next row and closes the query (a row being inserted or edited is
  // dropped, not posted).
  std::string toJSONObjectAndClose();
  // In insert or edit state: sets each member whose name is a field (letter case
  // ignored) from the member's value text; values the field rejects are skipped.
  void SetValues(const IJObject& map);

  const std::string& TableName() const { return table_; }

 private:
  void PostInsert();
  void PostUpdate();

  TConnection* connection_ = nullptr;
  std::string table_;
  std::mutex lock_;  // held while toJSONObjectAndClose writes
};

}  // namespace quorlin
