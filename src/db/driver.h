// Which driver serves a connection definition, and opening it: the kinds of
// driver, the factory each driver in db/drivers/ defines, and why a definition
// cannot connect on this machine. This is the one header of db/ that names the
// drivers; everything else sees a link through db/driver_connection.h only.
//
// Thread safety: the functions keep no state and may be called from any
// thread; a link a factory opens belongs to one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection_def.h"
#include "db/driver_connection.h"

namespace quorlin {

// The driver that serves a definition: by its driver ID, except that a
// definition naming an ODBC driver (kOdbcDriverParam) goes through ODBC
// whatever its kind. kNone when no driver serves the driver ID.
enum class TDriverKind { kNone, kSQLite, kPostgreSQL, kMySQL, kFirebird, kODBC };
TDriverKind DriverKindOf(const TConnectionDef& def);

// ODBC: the definition parameter naming the ODBC driver (its name in
// odbcinst.ini or the path of its library).
inline constexpr std::string_view kOdbcDriverParam = "ODBCDriver";

// Why a definition cannot connect on this machine whatever its server does (no
// driver for its driver ID, its ODBC driver not installed); nullopt when a
// driver serves it.
std::optional<std::string> UnservedReason(const TConnectionDef& def);

// Opens a link for a definition; throws TDBError with the library's message.
using TDriverFactory = std::unique_ptr<TDriverConnection> (*)(const TConnectionDef& def);
// The factory of a kind of driver; nullptr for kNone.
TDriverFactory FactoryOf(TDriverKind kind);

// The factories, each defined by its driver (db/drivers/<driver>.cpp).
std::unique_ptr<TDriverConnection> OpenSQLite(const TConnectionDef& def);
std::unique_ptr<TDriverConnection> OpenPostgreSQL(const TConnectionDef& def);
std::unique_ptr<TDriverConnection> OpenMySQL(const TConnectionDef& def);
std::unique_ptr<TDriverConnection> OpenFirebird(const TConnectionDef& def);
std::unique_ptr<TDriverConnection> OpenODBC(const TConnectionDef& def);
// ODBC's part of UnservedReason (db/drivers/odbc.cpp): why no ODBC driver can
// serve the definition here (none is named and its kind has no default, or the
// named one is not installed); nullopt when one can.
std::optional<std::string> OdbcUnservedReason(const TConnectionDef& def);

}  // namespace quorlin
