// The texts the ODBC driver builds for the driver manager: the connection
// string of a definition and the call escape of a procedure; and whether the
// driver manager knows a driver.
//
// Thread safety: keep no state; may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/connection_def.h"
#include "db/param.h"

namespace quorlin {

// The DSN-less connection string of a definition: DRIVER, then SERVER, PORT and
// DATABASE (for Oracle, DBQ=//server:port/database, or the database text as a
// TNS name), UID, PWD, then the definition's other parameters as they are.
// Values are braced where the string's syntax needs it. Throws TDBError when
// no ODBC driver is named (kOdbcDriverParam, db/driver.h) and the kind has no
// default.
std::string OdbcConnectionString(const TConnectionDef& def);
// Whether the ODBC driver manager knows a driver by this name, or the name is
// the path of a library file.
bool OdbcDriverInstalled(std::string_view driver);
// The ODBC call escape for a procedure: "{call name(?,?)}", or with a result
// parameter "{? = call name(?)}"; one marker per other parameter, in order.
std::string CallText(std::string_view name, const std::vector<TProcParam>& params);

}  // namespace quorlin
