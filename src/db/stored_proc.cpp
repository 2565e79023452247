/*
 * Looks up parameters by name and runs the procedure, with this object passed along to receive the
 * rows.
 */
#include "db/stored_proc.h"

#include <algorithm>
#include <cctype>

#include "db/driver_connection.h"

namespace quorlin {

TProcParam* TDBStoredProc::FindParam(std::string_view name) {
  // The unsigned parameters keep bytes above 127 from reaching tolower as negative values, for
  // which its behaviour is undefined.
  const auto same_letter = [](unsigned char a, unsigned char b) {
    return std::tolower(a) == std::tolower(b);
  };
  for (TProcParam& param : Params) {
    if (std::ranges::equal(param.Name, name, same_letter)) return &param;
  }
  return nullptr;
}

bool TDBStoredProc::OpenOrExecute() {
  if (connection_ == nullptr) throw TDBError("stored procedure has no connection");
  Close();
  return connection_->Driver().CallProcedure(StoredProcName, Params, *this);
}

}  // namespace quorlin
