/*
 * Picks the driver for a connection definition and hands out the function that opens its links.
 * DriverKindOf makes the choice, UnservedReason explains a refusal from that same choice, and
 * FactoryOf turns the kind into a function pointer without opening anything.
 */
#include "db/driver.h"

#include "common/text.h"

namespace quorlin {

TDriverKind DriverKindOf(const TConnectionDef& def) {
  if (def.Param(kOdbcDriverParam)) return TDriverKind::kODBC;
  const std::string driver = LowerCase(def.DriverID);
  if (driver == "sqlite") return TDriverKind::kSQLite;
  if (driver == "pg") return TDriverKind::kPostgreSQL;
  if (driver == "mysql") return TDriverKind::kMySQL;
  if (driver == "fb") return TDriverKind::kFirebird;
  // Neither has a factory of its own here, so both go through ODBC even when no ODBC driver is
  // named; OdbcUnservedReason then judges whether that works.
  if (driver == "mssql" || driver == "ora") return TDriverKind::kODBC;
  return TDriverKind::kNone;
}

std::optional<std::string> UnservedReason(const TConnectionDef& def) {
  const TDriverKind kind = DriverKindOf(def);
  if (kind == TDriverKind::kNone) {
    return "DriverID \"" + def.DriverID + "\" 没有对应的数据库驱动";
  }
  if (kind == TDriverKind::kODBC) return OdbcUnservedReason(def);
  return std::nullopt;
}

TDriverFactory FactoryOf(TDriverKind kind) {
  switch (kind) {
    case TDriverKind::kSQLite:
      return OpenSQLite;
    case TDriverKind::kPostgreSQL:
      return OpenPostgreSQL;
    case TDriverKind::kMySQL:
      return OpenMySQL;
    case TDriverKind::kFirebird:
      return OpenFirebird;
    case TDriverKind::kODBC:
      return OpenODBC;
    case TDriverKind::kNone:
      break;
  }
  return nullptr;
}

}  // namespace quorlin
