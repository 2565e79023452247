// The driver side of the client layer: one open link to a database server (or
// file) through its library. TConnection owns one while connected; the editable
// query and the stored-procedure object use it for what differs per database
// (placeholders, identifier quoting, the primary key, procedure calls).
//
// Thread safety: a link belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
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

std::unique_ptr<TDriverConnection> OpenSQLite(const TConnectionDef& def);
std::unique_ptr<TDriverConnection> OpenPostgreSQL(const TConnectionDef& def);
std::unique_ptr<TDriverConnection> OpenMySQL(const TConnectionDef& def);
std::unique_ptr<TDriverConnection> OpenFirebird(const TConnectionDef& def);
std::unique_ptr<TDriverConnection> OpenODBC(const TConnectionDef& def);

// The driver that serves a definition: by its driver ID, except that a
// definition naming an ODBC driver (kOdbcDriverParam) goes through ODBC
// whatever its kind. kNone when no driver serves the driver ID.
enum class TDriverKind { kNone, kSQLite, kPostgreSQL, kMySQL, kFirebird, kODBC };
TDriverKind DriverKindOf(const TConnectionDef& def);
// Why a definition cannot connect on this machine whatever its server does (no
// driver for its driver ID, its ODBC driver not installed); nullopt when a
// driver serves it.
std::optional<std::string> UnservedReason(const TConnectionDef& def);

// Firebird: creates the database file a definition names when attaching fails
// because the file is not there (with the definition's character set, UTF8 by
// default); true when it made one. Throws TDBError.
bool CreateFirebirdDatabaseIfMissing(const TConnectionDef& def);

// ODBC: the definition parameter naming the ODBC driver (its name in
// odbcinst.ini or the path of its library).
inline constexpr std::string_view kOdbcDriverParam = "ODBCDriver";
// The DSN-less connection string of a definition: DRIVER, then SERVER, PORT and
// DATABASE (for Oracle, DBQ=//server:port/database, or the database text as a
// TNS name), UID, PWD, then the definition's other parameters as they are.
// Values are braced where the string's syntax needs it. Throws TDBError when
// no ODBC driver is named and the kind has no default.
std::string OdbcConnectionString(const TConnectionDef& def);
// Whether the ODBC driver manager knows a driver by this name, or the name is
// the path of a library file.
bool OdbcDriverInstalled(std::string_view driver);
// The ODBC call escape for a procedure: "{call name(?,?)}", or with a result
// parameter "{? = call name(?)}"; one marker per other parameter, in order.
std::string CallText(std::string_view name, const std::vector<TProcParam>& params);

// Whether the server has closed its end of a link's socket (a restart, an
// idle timeout, an administrator ending the session), so that a statement
// sent on it would be lost. Does not block.
bool PeerClosedSocket(int socket);

// An output parameter's value from the text the server gave, typed by `type`.
TParamValue ParamValueFromText(TFieldType type, const std::optional<std::string>& text);
// Copies the values of the current row of `result` into the output and
// input-output parameters of the same name (letter case ignored).
void CopyOutputParams(const TDSMemTable& result, std::vector<TProcParam>& params);

// `name` as an identifier quoted with `quote`, which is doubled inside.
std::string QuotedIdentifier(std::string_view name, char quote);

// Shared text forms of loaded values.
// Floating text in the general form with up to 15 significant digits.
std::string FloatText(double value);
// A date or date-time text of a server in the date-time text form (the fraction
// of a second dropped); other text unchanged.
std::string DateTimeTextOf(std::string_view server_text);
// Loads such a text into `rows` (without a copy when it is in that form already).
void LoadDateTimeText(TDSMemTable& rows, std::string_view server_text);
// Loads one cell of a server's text result into `rows` by its field type:
// booleans as "false" when the text is `server_false` and "true" otherwise,
// floating values in FloatText's form, dates and date-times by
// LoadDateTimeText, anything else as it is.
void LoadServerText(TDSMemTable& rows, TFieldType type, std::string_view text,
                    std::string_view server_false);

}  // namespace quorlin
