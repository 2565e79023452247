// Calling a PostgreSQL routine, as the PostgreSQL driver does and the ODBC
// driver does on a PostgreSQL server (whose ODBC driver passes no output
// parameters to the server, so the call cannot go through the ODBC escape).
//
// Thread safety: uses the link, which belongs to the calling thread.
#pragma once

#include <string_view>
#include <vector>

#include "db/driver_connection.h"

namespace quorlin {

// Calls the procedure or function `name` on `link`. A procedure runs with
// CALL, its output values coming back as one row; a function with
// "select * from", its rows being the result (a function's output parameters
// are its columns, not arguments). Output values are copied into the
// parameters by name. True when the call returned rows, then in `rows`.
// Throws TDBError.
bool CallPostgreSQLRoutine(TDriverConnection& link, std::string_view name,
                           std::vector<TProcParam>& params, TDSMemTable& rows);

}  // namespace quorlin
