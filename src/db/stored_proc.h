// The stored-procedure object of the client layer (TDBStoredProc): a procedure
// name, its parameter list, and the rows of its last call, read through the
// in-memory table it is. Output parameters are read back into their Value after
// the call.
//
// Thread safety: the object belongs to one thread at a time, with its connection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/memtable.h"
#include "db/param.h"

namespace quorlin {

// The stored-procedure object: a name, a parameter list, and the rows of its
// last call. Output parameters are read back into their Value after Open.
class TDBStoredProc : public TDSMemTable {
 public:
  explicit TDBStoredProc(TConnection* connection) : connection_(connection) {}

  std::string StoredProcName;
  std::vector<TProcParam> Params;
  // The parameter with that name (letter case ignored); nullptr when absent.
  TProcParam* FindParam(std::string_view name);

  // Calls the procedure; true when it returned rows (they are then readable).
  bool OpenOrExecute();
  TConnection* Connection() const { return connection_; }

 private:
  TConnection* connection_;
};

}  // namespace quorlin
