// The driver side of the client layer: one open link to a database server (or
// file) through its library, as every driver in db/drivers/ implements it.
// TConnection owns one while connected; the editable query and the
// stored-procedure object use it for what differs per database (placeholders,
// identifier quoting, the primary key, procedure calls). Also the connection
// parameters every driver reads from a definition.
//
// Thread safety: a link belongs to one thread at a time. SplitLinkParams is a
// pure function and ReportUnknownParam may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection_def.h"
#include "db/db_error.h"
#include "db/field.h"
#include "db/memtable.h"
#include "db/param.h"

namespace quorlin {

// A value bound to a statement placeholder: its field type and text (nullopt: null).
struct TBindValue {
  TFieldType type = TFieldType::ftString;
  std::optional<std::string> text;
};

struct TRunResult {
  bool has_rows = false;  // the statement returned a result set
  int64_t affected = 0;   // rows changed (statements without rows)
  int64_t insert_id = 0;  // the key the database assigned to the last inserted row
};

class TDriverConnection {
 public:
  virtual ~TDriverConnection() = default;

  // Whether the link is still usable (false once the library saw it break).
  virtual bool Alive() = 0;
  // Runs one statement with `params` bound to its placeholders; rows, when the
  // statement returns any, go into `rows` (dropped when rows is nullptr).
  // Throws TDBError with the library's message.
  virtual TRunResult Run(std::string_view sql, std::span<const TBindValue> params,
                         TDSMemTable* rows) = 0;
  // Runs one statement once for each row of `param_rows`, in order; the rows
  // of run i go into rows[i] when `rows` is not empty (it then has one table
  // per run).
  // Returns the affected rows of all runs. Throws TDBError at the first
  // failure. The base runs them one by one; a driver that sends them together
  // (one round trip) overrides it.
  virtual int64_t RunEach(std::string_view sql, std::span<const std::vector<TBindValue>> param_rows,
                          std::span<TDSMemTable* const> rows);
  // Whether RunEach outside a transaction is all or nothing by itself; when it
  // is not, TConnection::RunEach opens a transaction around the runs.
  virtual bool AtomicBatches() const { return false; }
  // The placeholder for the parameter at 1-based `index` ("?", "$1").
  virtual std::string Placeholder(size_t index) const = 0;
  // `name` quoted as an identifier ("name", `name`).
  virtual std::string QuoteIdentifier(std::string_view name) const = 0;
  // Whether "insert ... returning *" gives the stored row back.
  virtual bool InsertReturnsRow() const = 0;
  // The primary-key columns of `table` from the catalogue, in key order.
  virtual std::vector<std::string> PrimaryKey(std::string_view table) = 0;
  // Calls a stored procedure: input values in, output values written back into
  // `params`; rows, when the call returns any, go into `rows`. True when it did.
  virtual bool CallProcedure(std::string_view name, std::vector<TProcParam>& params,
                             TDSMemTable& rows) = 0;
  // Whether a failure of the last statement came from a broken link.
  virtual bool LinkLost() = 0;
  // After a failure LinkLost() reports: whether the statement may have reached
  // the server, so that its effect is unknown. A driver answers false only when
  // it knows the statement never ran (it could not be sent); the connection may
  // then send it once more on a new link, whatever it does.
  virtual bool StatementSent() { return true; }
  // Whether the link, though usable, no longer reaches what it was opened on
  // (its database file was replaced) and is to be opened again. Asked each
  // time the pool lends the link, so the check is cheap.
  virtual bool Outdated() { return false; }
};

// Connection parameters every driver accepts by these names (letter case
// ignored): Server, Port, Database, User_Name, Password, CharacterSet.
struct TLinkParams {
  std::string server;
  std::string port;
  std::string database;
  std::string user;
  std::string password;
  std::string charset;
  // Other "name=value" lines, for the driver to map or report.
  std::vector<std::pair<std::string, std::string>> extra;
};

TLinkParams SplitLinkParams(const TConnectionDef& def);
// Logs, once per process for each definition and name, that a parameter the
// driver has no option for is ignored.
void ReportUnknownParam(std::string_view def_name, std::string_view param);

}  // namespace quorlin
