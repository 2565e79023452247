// Connections of the client layer: TConnection, one link to a database made
// from the name of a connection definition (db/connection_def.h), with
// transactions and plain statements. Each database library sits behind one
// driver (db/driver_connection.h, db/drivers/); a connection opens the driver
// its definition names (db/driver.h).
//
// Thread safety: a connection belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection_def.h"
#include "db/db_error.h"
#include "db/driver_connection.h"
#include "db/memtable.h"

namespace quorlin {

// Whether `sql` is one statement that only reads (SELECT, SHOW or VALUES, and
// no INTO): running it twice changes nothing, so it may be sent again after its
// link broke while it ran.
bool IsPlainRead(std::string_view sql);

class TLinkGate;

// A connection made from a definition name. The definition is looked up when
// connecting, so a connection made before the definitions are registered can
// connect once they are. Rows are read as each library delivers them: SQLite
// row by row, MariaDB streamed from the link, PostgreSQL as one result.
//
// Lost links: a link is checked before each statement (a server that closed it
// is seen without sending anything) and a dead one is replaced. Links to a
// server go through its TLinkGate (db/link_gate.h): opening one waits for a
// restarting server up to Config.db_reconnect_wait milliseconds, and a loss is
// logged once per outage. When a statement fails because its link broke, and
// no transaction is open, it is sent once more on a new link if it is a plain
// read or the driver knows it was never sent; a write whose fate is unknown is
// never sent twice: it fails. A transaction dies with its link: its statements
// fail until the caller ends it (Commit then fails too).
class TConnection {
 public:
  explicit TConnection(std::string connection_def_name, TDefRegistry& registry = DBManager());
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  const std::string& ConnectionDefName() const { return def_name_; }
  // The definition's driver ID as configured ("SQLite", "PG", "MySQL", ...);
  // empty when the definition is not registered.
  std::string DriverID() const;
  bool Connected() const;
  // Opens the link; throws TDBError with the library's message.
  void Connect();
  void Disconnect();

  // Commit fails (TDBError) when the link, and so the transaction, was lost
  // since StartTransaction; Rollback then only forgets the transaction.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return in_transaction_; }

  // Runs a statement that returns rows into `into` (structure and all rows).
  void Open(std::string_view sql, TDSMemTable& into);
  // Runs a statement without rows; returns the affected-row count.
  int64_t ExecSQL(std::string_view sql);
  // Runs a statement; true when it returned rows (they are then in `into`).
  bool OpenOrExecute(std::string_view sql, TDSMemTable& into);
  // The first column of the first row as text; empty when there is no row.
  std::string ExecSQLScalar(std::string_view sql);

  // Statements with values bound to their placeholders (the database's own
  // form: "$1" on PostgreSQL, "?" elsewhere), so that the text stays the same
  // from one call to the next and a driver may keep it prepared.
  // RunBound runs one statement; its rows, when it returns any and `into` is
  // given, go into `into`.
  TRunResult RunBound(std::string_view sql, std::span<const TBindValue> params, TDSMemTable* into);
  // Runs the statement once per row of values (see TDriverConnection::RunEach;
  // `into` empty or one table per run) and returns the affected rows of all
  // runs. Outside a transaction the runs take effect together or not at all.
  int64_t RunEach(std::string_view sql, std::span<const std::vector<TBindValue>> param_rows,
                  std::span<TDSMemTable* const> into);

  // The driver of the open link (connecting first when needed), for the
  // editable query and stored procedures. Throws TDBError when it cannot connect.
  TDriverConnection& Driver();

  // Drops the link when it was lost, when a loss of its server outdated it, or
  // when it no longer reaches its database file; the next statement opens a
  // new one. The pool calls it each time it lends the connection.
  void RetireLostLink();
  // Whether the server is in an outage that the log already reports.
  bool ServerDown() const;

 private:
  template <typename Repeatable, typename Work>
  auto WithLink(Repeatable&& repeatable, Work&& work);
  // Reports the lost link to its server's gate and drops it.
  void DropLostLink(std::string_view detail);

  std::string def_name_;
  TDefRegistry& registry_;
  std::unique_ptr<TDriverConnection> driver_;
  std::shared_ptr<TLinkGate> gate_;  // none for SQLite files
  uint64_t generation_ = 0;          // the gate's generation driver_ belongs to
  bool link_lost_ = false;           // the next link opened replaces a lost one
  bool in_transaction_ = false;
  bool transaction_lost_ = false;  // the link went while a transaction was open
};

}  // namespace quorlin
