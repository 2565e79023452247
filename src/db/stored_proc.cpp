#include "db/stored_proc.h"

#include "common/text.h"
#include "db/driver_connection.h"

namespace quorlin {

TProcParam* TDBStoredProc::FindParam(std::string_view name) {
  for (TProcParam& param : Params) {
    if (SameText(param.Name, name)) return &param;
  }
  return nullptr;
}

bool TDBStoredProc::OpenOrExecute() {
  if (connection_ == nullptr) throw TDBError("stored procedure has no connection");
  Close();
  return connection_->Driver().CallProcedure(StoredProcName, Params, *this);
}

}  // namespace quorlin
