// A database transaction as a scope (TTransaction). Made on a handle, it starts
// a transaction on the handle's connection; commit() makes the work permanent.
// A transaction that ends without a successful commit (an early return, an
// exception, a commit the server refused) is rolled back by its destructor; a
// rollback that fails is logged in one line, and the link drops the transaction
// when it is reopened.
//
//   TTransaction tx(db);
//   tx.ExecSQL("delete from dict_menu where pid=" + QuotedSQL(id));
//   tx.ExecSQL("delete from dict_menu where id=" + QuotedSQL(id));
//   tx.commit();
//
// Work that writes more than one statement runs in one. Its steps must report
// failure by throwing (ExecSQL here does, and so does the editable query's
// Post), so that the rest of the work does not run.
//
// Thread safety: a transaction belongs to the thread of its handle.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/connection.h"
#include "db/dbitem.h"

namespace quorlin {

class TTransaction {
 public:
  // Starts a transaction on db's connection, connecting first when needed.
  // Throws TDBError when the handle has no usable connection or the server
  // refuses to start one.
  explicit TTransaction(TDBItem& db);
  // Rolls back unless commit() succeeded.
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  // Runs one statement inside the transaction; returns the affected rows. A
  // failure is logged as the handle logs a failed statement, then thrown
  // (TDBError).
  int64_t ExecSQL(std::string_view sql);
  // Makes the work permanent. Throws TDBError when the server refuses; the
  // destructor then rolls back whatever is left open.
  void commit();

 private:
  TDBItem& db_;
  TConnection& connection_;
  bool committed_ = false;
};

}  // namespace quorlin
