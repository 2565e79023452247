// The ODBC driver (unixODBC): SQL Server ("MSSQL", FreeTDS's driver unless the
// definition names another), Oracle ("Ora", the driver the definition names),
// and any other kind whose definition names an ODBC driver. Text crosses the
// driver manager as UTF-16 (the wide calls), so the driver's own character
// set settings do not matter; values are bound and fetched as text.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "db/driver.h"
#include "db/drivers/odbc.h"
#include "db/drivers/pg_routine.h"
#include "db/drivers/server_text.h"

namespace quorlin {
namespace {

// Opens ODBC links for connection definitions and runs their SQL, with values bound and cells
// fetched as text. OpenODBC builds an OdbcLink, whose constructor turns the definition into a
// connection string through OdbcConnectionString, connects and asks the driver for its identifier
// quote. Run and CallProcedure then follow one path on a fresh statement handle: bind, execute,
// and let ReadResults drain the results into a TDSMemTable. Failed calls that pass through Check
// become TDBError and may mark the link lost, which Alive and LinkLost report. The server
// differences hang on the Dialect taken from the driver id.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager speaks UTF-16");

// Which statement forms the server wants where they differ.
enum class Dialect { kMSSQL, kOracle, kPostgreSQL, kMySQL, kOther };

// An id that matches none of the four names gives kOther, which adds no server-specific attribute,
// session setting or insert-id query; such a definition has to name its ODBC driver itself.
Dialect DialectOf(std::string_view driver_id) {
  if (SameText(driver_id, "mssql")) return Dialect::kMSSQL;
  if (SameText(driver_id, "ora")) return Dialect::kOracle;
  if (SameText(driver_id, "pg")) return Dialect::kPostgreSQL;
  if (SameText(driver_id, "mysql")) return Dialect::kMySQL;
  return Dialect::kOther;
}

// The driver manager takes a non-const pointer even for text it reads, so callers keep a local,
// modifiable copy. The pointer is good only while that string lives and is not resized.
SQLWCHAR* Wide(std::u16string& text) {
  return reinterpret_cast<SQLWCHAR*>(text.data());
}

std::string Narrow(const SQLWCHAR* text, size_t units) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
}

// One handle of the driver manager, freed with its owner.
class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    // A failed constructor gets no destructor call, so a handle that was refused is set to null
    // and reported here, with nothing left to free.
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) handle_ = SQL_NULL_HANDLE;
    if (handle_ == SQL_NULL_HANDLE) throw TDBError("the ODBC driver manager has no handle to give");
  }
  ~Handle() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  }
  // A copy would free the same driver manager handle a second time, so a handle has exactly one
  // owner.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The diagnostic records of a handle: their messages, and whether one names a
// broken link (SQLSTATE class 08: connection exceptions).
struct Diagnostics {
  std::string message;
  bool link_lost = false;
};

Diagnostics DiagnosticsOf(const Handle& handle) {
  Diagnostics result;
  // Diagnostic records are numbered from 1, and a call may leave several. The loop ends when the
  // driver manager has no record of that number, and the messages are joined with "; ".
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(handle.type(), handle.get(), record, state, &native, text,
                                      sizeof text / sizeof text[0], &length))) {
      break;
    }
    const std::string sqlstate = Narrow(state, 5);
    if (sqlstate.starts_with("08")) result.link_lost = true;
    if (!result.message.empty()) result.message += "; ";
    // The length reported is that of the whole message, even when the buffer cut it short. A
    // message of 1500 units therefore counts as 1023 here, the buffer's 1024 less the terminator,
    // and nothing past the array is read.
    result.message += Narrow(text, std::min<size_t>(length, sizeof text / sizeof text[0] - 1));
  }
  if (result.message.empty()) result.message = "the ODBC call failed without a diagnostic";
  return result;
}

// The result decides how LoadRows fetches a cell: ftBytes and ftBlob go through BinaryCell, the
// others through TextCell. SQL types without a case become ftWideString, so a driver's own types
// still arrive as text.
TFieldType TypeOfSql(SQLSMALLINT type) {
  switch (type) {
    case SQL_BIT:
      return TFieldType::ftBoolean;
    case SQL_TINYINT:
    case SQL_SMALLINT:
      return TFieldType::ftSmallint;
    case SQL_INTEGER:
      return TFieldType::ftInteger;
    case SQL_BIGINT:
      return TFieldType::ftLargeint;
    case SQL_REAL:
      return TFieldType::ftSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return TFieldType::ftFloat;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return TFieldType::ftFMTBcd;
    case SQL_TYPE_DATE:
      return TFieldType::ftDate;
    case SQL_TYPE_TIME:
      return TFieldType::ftTime;
    case SQL_TYPE_TIMESTAMP:
      return TFieldType::ftDateTime;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      return TFieldType::ftWideMemo;
    case SQL_BINARY:
    case SQL_VARBINARY:
      return TFieldType::ftBytes;
    case SQL_LONGVARBINARY:
      return TFieldType::ftBlob;
    default:
      return TFieldType::ftWideString;
  }
}

bool IsBinary(TFieldType type) {
  return type == TFieldType::ftBytes || type == TFieldType::ftBlob;
}

// The SQL type a text value is bound as, by the field type it came from.
SQLSMALLINT SqlTypeOf(TFieldType type, size_t units) {
  // This test stands before the general integer one so that 64-bit values are declared as
  // SQL_BIGINT and not as SQL_INTEGER.
  if (type == TFieldType::ftLargeint) return SQL_BIGINT;
  if (IsIntegerType(type)) return SQL_INTEGER;
  if (IsDecimalType(type)) return SQL_DOUBLE;
  switch (type) {
    case TFieldType::ftBoolean:
      return SQL_BIT;
    case TFieldType::ftDate:
      return SQL_TYPE_DATE;
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      return SQL_TYPE_TIMESTAMP;
    default:
      // `units` counts UTF-16 units for wide buffers. 4000 units still go as SQL_WVARCHAR and 4001
      // as SQL_WLONGVARCHAR; an 8000-byte wide output buffer in CallProcedure is exactly 4000
      // units and so stays on the short type.
      return units > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
  }
}

// An empty result means there is no default: OdbcConnectionString then throws unless the
// definition names a driver.
std::string DefaultOdbcDriver(Dialect dialect) {
  switch (dialect) {
    case Dialect::kMSSQL:
      return "FreeTDS";
    case Dialect::kPostgreSQL:
      return "PostgreSQL Unicode";
    case Dialect::kMySQL:
      return "MariaDB Unicode";
    default:
      return {};
  }
}

// `value` as a connection-string value: as it is when it holds nothing the
// string's syntax gives a meaning to, else in braces with "}" doubled, so that
// a value cannot end its attribute and start another.
std::string AttributeValue(std::string_view value) {
  // An empty value and one with a space at either end are braced too, since the bare form could
  // lose them. For example, p}w;1 becomes {p}}w;1}, while FreeTDS stays as it is.
  const bool plain = !value.empty() && value.find_first_of(";{}=") == std::string_view::npos &&
                     value.front() != ' ' && value.back() != ' ';
  if (plain) return std::string(value);
  return "{" + ReplaceAllText(value, "}", "}}") + "}";
}

class OdbcLink final : public TDriverConnection {
 public:
  // The initialisers run in the order the members are declared, so env_ exists before
  // InitEnvironment receives it and dbc_ is allocated from an environment whose version is already
  // set. When the constructor returns, the link is connected; a failed connection throws TDBError.
  explicit OdbcLink(const TConnectionDef& def)
      : dialect_(DialectOf(def.DriverID)),
        env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE),
        dbc_(SQL_HANDLE_DBC, InitEnvironment(env_)) {
    std::u16string text = Utf8ToUtf16(OdbcConnectionString(def));
    // The limit is in seconds and has to be set before the connect call, the one it applies to.
    SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    Check(dbc_,
          SQLDriverConnectW(dbc_.get(), nullptr, Wide(text), static_cast<SQLSMALLINT>(text.size()),
                            nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    // The connection string holds the password; it is not kept.
    std::fill(text.begin(), text.end(), u'\0');
    SQLWCHAR quote[8] = {};
    SQLSMALLINT length = 0;
    // The size passed is in bytes, as SQLGetInfoW counts it. A driver answers with a blank when it
    // has no quoted identifiers; quote_ then keeps its default double quote.
    if (SQL_SUCCEEDED(
            SQLGetInfoW(dbc_.get(), SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length)) &&
        quote[0] != u' ' && quote[0] != 0) {
      quote_ = static_cast<char>(quote[0]);
    }
    connected_ = true;
    if (dialect_ == Dialect::kMySQL) {
      // As on the native link: a backslash in a quoted literal is an ordinary
      // character, so that doubling single quotes is a complete quoting rule.
      Run("set session sql_mode = concat_ws(',', nullif(@@session.sql_mode, ''),"
          " 'NO_BACKSLASH_ESCAPES')",
          {}, nullptr);
    }
  }

  ~OdbcLink() override {
    // A link has to be disconnected before its handle can be freed. This body runs before the
    // members are destroyed, so the order is disconnect, free dbc_, free env_.
    if (connected_) SQLDisconnect(dbc_.get());
  }

  // Nothing is sent to the server here: the answer rests on what earlier failed calls reported. A
  // link that broke while idle still counts as alive until a call on it fails.
  bool Alive() override { return connected_ && !lost_; }
  bool LinkLost() override { return lost_; }

  TRunResult Run(std::string_view sql, std::span<const TBindValue> params,
                 TDSMemTable* rows) override {
    const std::string_view text = TrimText(sql);
    // Transactions in ODBC are a setting of the connection and not statements. With autocommit
    // off, the next statement opens a transaction, so nothing is sent as SQL here. The whole
    // trimmed text has to match; a longer text that merely begins with BEGIN runs as ordinary SQL.
    if (SameText(text, "BEGIN")) {
      Check(dbc_, SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
      return {};
    }
    if (SameText(text, "COMMIT") || SameText(text, "ROLLBACK")) {
      // The outcome is held back until autocommit is switched on again, so that a failed commit or
      // rollback does not return early and leave the link in manual mode.
      const SQLRETURN ended = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(),
                                         SameText(text, "COMMIT") ? SQL_COMMIT : SQL_ROLLBACK);
      Check(dbc_, SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
      Check(dbc_, ended);
      return {};
    }
    const Handle statement(SQL_HANDLE_STMT, dbc_.get());
    // The driver reads the bound values and lengths during execution and not while binding, so
    // both vectors have to stay alive and in place until the statement has run.
    std::vector<std::u16string> values;
    std::vector<SQLLEN> lengths;
    BindInputs(statement, params, values, lengths);
    std::u16string wide = Utf8ToUtf16(sql);
    const SQLRETURN executed =
        SQLExecDirectW(statement.get(), Wide(wide), static_cast<SQLINTEGER>(wide.size()));
    TRunResult outcome;
    if (executed == SQL_NO_DATA)
      return outcome;  // a searched update or delete that matched nothing
    Check(statement, executed);
    outcome = ReadResults(statement, rows);
    // The key is asked for only after an insert that gave no rows, and not on PostgreSQL, where
    // InsertReturnsRow is true. The test uses the trimmed text, so leading blanks do not hide the
    // insert. ReadResults has drained the statement by now, which leaves the link free for the
    // second query.
    if (!outcome.has_rows && !InsertReturnsRow() && StartsWithNoCase(text, "insert")) {
      outcome.insert_id = LastInsertId();
    }
    return outcome;
  }

  std::string Placeholder(size_t) const override { return "?"; }

  std::string QuoteIdentifier(std::string_view name) const override {
    return QuotedIdentifier(name, quote_);
  }

  bool InsertReturnsRow() const override { return dialect_ == Dialect::kPostgreSQL; }

  // The catalogue function of the driver, for the name as written and then in
  // the letter case the server folds unquoted names to.
  std::vector<std::string> PrimaryKey(std::string_view table) override {
    // The name is split at its first dot: "dbo.orders" gives schema "dbo" and table "orders", and
    // "orders" gives an empty schema, which KeyColumns passes as null so that the search is not
    // narrowed by schema.
    const size_t dot = table.find('.');
    const std::string schema =
        dot == std::string_view::npos ? "" : std::string(table.substr(0, dot));
    const std::string name(dot == std::string_view::npos ? table : table.substr(dot + 1));
    // The first spelling that has key columns wins, so the name as written takes precedence over
    // its folded forms. An empty list means that none of the three spellings showed a key.
    for (const std::string& candidate : {name, UpperCase(name), LowerCase(name)}) {
      std::vector<std::string> key = KeyColumns(schema, candidate);
      if (!key.empty()) return key;
    }
    return {};
  }

  // "{call name(?,...)}" with every parameter bound in its direction (a
  // result parameter as "{? = call ...}"). Rows, when the call returns any,
  // are read first; output values arrive after the last result. Output values
  // other than text are fetched as narrow text, which every driver writes
  // alike. PostgreSQL's driver passes no output parameters to the server, so
  // there the routine is called as the native driver calls it.
  bool CallProcedure(std::string_view name, std::vector<TProcParam>& params,
                     TDSMemTable& rows) override {
    if (dialect_ == Dialect::kPostgreSQL) return CallPostgreSQLRoutine(*this, name, params, rows);
    const Handle statement(SQL_HANDLE_STMT, dbc_.get());
    // Markers are bound by position, and in "{? = call ...}" the result is marker 1 wherever it
    // stands in `params`. With parameters a (input), r (result) and b (output), the order is r, a,
    // b. The entries point into `params`, which must not grow or shrink during the call.
    std::vector<TProcParam*> order;
    for (TProcParam& param : params) {
      if (param.ParamType == TParamType::ptResult) order.insert(order.begin(), &param);
    }
    for (TProcParam& param : params) {
      if (param.ParamType != TParamType::ptResult) order.push_back(&param);
    }
    constexpr size_t kOutputBytes = 8000;
    // These three vectors get their full size before the loop, because the driver keeps the
    // addresses of buffers and lengths from binding until the last result has been read. Growing
    // them later would leave it writing to freed memory.
    std::vector<std::string> buffers(order.size());
    std::vector<SQLLEN> lengths(order.size());
    std::vector<bool> wide(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      const TProcParam& param = *order[i];
      const bool input =
          param.ParamType == TParamType::ptInput || param.ParamType == TParamType::ptInputOutput;
      const auto text = input ? ParamValueText(param.Value) : std::nullopt;
      // A pure input is sent wide whatever its type. Narrow text is used for numbers, booleans and
      // dates that come back, including those that go in and out, and the same flag picks the
      // decoding after the call.
      wide[i] = param.ParamType == TParamType::ptInput || !IsNarrowOutput(param.DataType);
      std::string& buffer = buffers[i];
      if (text) {
        const std::string bound = BoundText(param.DataType, *text);
        if (wide[i]) {
          const std::u16string units = Utf8ToUtf16(bound);
          buffer.assign(reinterpret_cast<const char*>(units.data()),
                        units.size() * sizeof(char16_t));
        } else {
          buffer = bound;
        }
      }
      // The length is taken before the buffer grows, so it describes the value going in and not
      // the room for the answer. The input "ab" in a wide in-out parameter gives length 4 with a
      // buffer of 8000 bytes.
      lengths[i] = text ? static_cast<SQLLEN>(buffer.size()) : SQL_NULL_DATA;
      if (param.ParamType != TParamType::ptInput)
        buffer.resize(std::max(buffer.size(), kOutputBytes));
      const SQLSMALLINT direction = param.ParamType == TParamType::ptInput ? SQL_PARAM_INPUT
                                    : param.ParamType == TParamType::ptInputOutput
                                        ? SQL_PARAM_INPUT_OUTPUT
                                        : SQL_PARAM_OUTPUT;
      const size_t units = wide[i] ? buffer.size() / sizeof(char16_t) : buffer.size();
      Check(statement,
            SQLBindParameter(statement.get(), static_cast<SQLUSMALLINT>(i + 1), direction,
                             wide[i] ? SQL_C_WCHAR : SQL_C_CHAR, SqlTypeOf(param.DataType, units),
                             std::max<SQLULEN>(units, 1), 0, buffer.data(),
                             static_cast<SQLLEN>(buffer.size()), &lengths[i]));
    }
    std::u16string call = Utf8ToUtf16(CallText(name, params));
    Check(statement,
          SQLExecDirectW(statement.get(), Wide(call), static_cast<SQLINTEGER>(call.size())));
    // This has to run before the output buffers are read: ReadResults goes on until there are no
    // more results, and the driver may fill the outputs only at that point.
    const bool has_rows = ReadResults(statement, &rows).has_rows;
    for (size_t i = 0; i < order.size(); ++i) {
      TProcParam& param = *order[i];
      if (param.ParamType == TParamType::ptInput) continue;
      std::optional<std::string> text;
      if (lengths[i] != SQL_NULL_DATA) {
        // The driver has overwritten lengths[i] with the length of the output in bytes. It may
        // exceed the buffer or be a negative marker, so it is held between 0 and the buffer's
        // size.
        const std::string_view bytes(
            buffers[i].data(),
            std::min<size_t>(static_cast<size_t>(std::max<SQLLEN>(lengths[i], 0)),
                             buffers[i].size()));
        text = wide[i] ? Utf16ToUtf8(std::u16string_view(
                             reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2))
                       : std::string(bytes);
      }
      param.Value = ParamValueFromText(param.DataType, text);
    }
    return has_rows;
  }

 private:
  // Whether an output value of this type is read as narrow text.
  static bool IsNarrowOutput(TFieldType type) {
    return IsIntegerType(type) || IsDecimalType(type) || type == TFieldType::ftBoolean ||
           IsDateTimeType(type);
  }

  // Static, because it runs while the link's members are still being initialised. The driver
  // manager requires the version to be declared before it allocates a connection from the
  // environment.
  static SQLHANDLE InitEnvironment(const Handle& env) {
    SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return env.get();
  }

  // Every failed call of the link goes through here: the driver's messages,
  // and whether they name a broken link.
  void Check(const Handle& handle, SQLRETURN result) {
    if (SQL_SUCCEEDED(result)) return;
    const Diagnostics diagnostics = DiagnosticsOf(handle);
    // Once set, the flag stays set: a later failure of another kind does not make a broken link
    // look usable again.
    lost_ = lost_ || diagnostics.link_lost;
    throw TDBError(diagnostics.message);
  }

  // Booleans go to MySQL servers, which keep them as tinyint(1), as 1 and 0.
  std::string BoundText(TFieldType type, const std::string& text) const {
    if (type == TFieldType::ftBoolean && dialect_ == Dialect::kMySQL) {
      return text == "true" ? "1" : text == "false" ? "0" : text;
    }
    return text;
  }

  void BindInputs(const Handle& statement, std::span<const TBindValue> params,
                  std::vector<std::u16string>& values, std::vector<SQLLEN>& lengths) {
    // Both vectors are sized once, before the first binding, since SQLBindParameter stores
    // addresses inside them. Resizing them after that would invalidate the earlier bindings.
    values.resize(params.size());
    lengths.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const TBindValue& param = params[i];
      if (param.text) values[i] = Utf8ToUtf16(BoundText(param.type, *param.text));
      // The length is in bytes, the declared size below in UTF-16 units: "abc" gives 6 and 3. A
      // parameter without text is bound as null, with a size of 1, as the size must not be 0.
      lengths[i] =
          param.text ? static_cast<SQLLEN>(values[i].size() * sizeof(char16_t)) : SQL_NULL_DATA;
      const SQLULEN size = std::max<SQLULEN>(values[i].size(), 1);
      Check(statement,
            SQLBindParameter(statement.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                             SQL_C_WCHAR, SqlTypeOf(param.type, values[i].size()), size, 0,
                             values[i].data(), lengths[i], &lengths[i]));
    }
  }

  // The first result set goes into `rows`; later results are read and dropped.
  TRunResult ReadResults(const Handle& statement, TDSMemTable* rows) {
    // A batch can mix row sets and row counts. A null `rows` still sets has_rows, so the caller
    // learns that rows came without receiving them. The counts are not added up: the last one
    // above 0 remains, so counts of 3, 0 and 5 leave 5.
    TRunResult outcome;
    for (;;) {
      SQLSMALLINT columns = 0;
      Check(statement, SQLNumResultCols(statement.get(), &columns));
      if (columns > 0) {
        if (!outcome.has_rows && rows != nullptr) LoadRows(statement, columns, *rows);
        outcome.has_rows = true;
      } else {
        SQLLEN affected = 0;
        if (SQL_SUCCEEDED(SQLRowCount(statement.get(), &affected)) && affected > 0) {
          outcome.affected = affected;
        }
      }
      // An error in a later statement of a batch may show up only here. Reading to SQL_NO_DATA
      // therefore brings such errors out as exceptions and also completes the output parameters
      // for CallProcedure.
      const SQLRETURN more = SQLMoreResults(statement.get());
      if (more == SQL_NO_DATA) break;
      Check(statement, more);
    }
    return outcome;
  }

  void LoadRows(const Handle& statement, SQLSMALLINT columns, TDSMemTable& rows) {
    std::vector<TFieldDef> defs;
    for (SQLSMALLINT i = 1; i <= columns; ++i) {
      SQLWCHAR name[256] = {};
      SQLSMALLINT name_length = 0;
      SQLSMALLINT type = 0;
      SQLULEN size = 0;
      SQLSMALLINT digits = 0;
      SQLSMALLINT nullable = 0;
      Check(statement, SQLDescribeColW(statement.get(), static_cast<SQLUSMALLINT>(i), name,
                                       sizeof name / sizeof name[0], &name_length, &type, &size,
                                       &digits, &nullable));
      TFieldType field_type = TypeOfSql(type);
      // MySQL servers keep BOOLEAN as tinyint(1).
      if (dialect_ == Dialect::kMySQL && type == SQL_TINYINT && size == 1) {
        field_type = TFieldType::ftBoolean;
      }
      defs.push_back({Narrow(name, std::min<size_t>(name_length, 255)), field_type,
                      static_cast<int32_t>(size)});
    }
    // The columns are declared before the first fetch, so a result set without rows still leaves
    // the table with its fields.
    rows.StartLoading(defs);
    for (;;) {
      const SQLRETURN fetched = SQLFetch(statement.get());
      if (fetched == SQL_NO_DATA) break;
      Check(statement, fetched);
      // Cells are read from left to right, once each, because many drivers allow SQLGetData only
      // in ascending column order. ODBC numbers columns from 1, hence i + 1.
      for (size_t i = 0; i < defs.size(); ++i) {
        const std::optional<std::string> cell =
            IsBinary(defs[i].DataType) ? BinaryCell(statement, i + 1) : TextCell(statement, i + 1);
        if (!cell) {
          rows.LoadNull();
        } else {
          LoadServerText(rows, defs[i].DataType, *cell, "0");
        }
      }
    }
    rows.FinishLoading();
  }

  // A cell as text, fetched in pieces until the driver has given all of it.
  std::optional<std::string> TextCell(const Handle& statement, size_t column) {
    std::u16string text;
    char16_t piece[2048];
    for (;;) {
      SQLLEN length = 0;
      const SQLRETURN got = SQLGetData(statement.get(), static_cast<SQLUSMALLINT>(column),
                                       SQL_C_WCHAR, piece, sizeof piece, &length);
      if (got == SQL_NO_DATA) break;
      Check(statement, got);
      if (length == SQL_NULL_DATA) return std::nullopt;
      const size_t room = sizeof piece / sizeof piece[0] - 1;  // one unit for the terminator
      // `length` is what was left before this piece, in bytes, or SQL_NO_TOTAL when the driver
      // cannot tell. For a cell of 5000 units the pieces are 2047, 2047 and 906 units; the first
      // two come with a truncation notice and the last with plain SQL_SUCCESS, which ends the
      // loop.
      const size_t units = length == SQL_NO_TOTAL || static_cast<size_t>(length) / 2 > room
                               ? room
                               : static_cast<size_t>(length) / 2;
      text.append(piece, units);
      if (got == SQL_SUCCESS) break;
    }
    // The conversion waits until the pieces are joined, because a surrogate pair may be split
    // between two of them.
    return Utf16ToUtf8(text);
  }

  std::optional<std::string> BinaryCell(const Handle& statement, size_t column) {
    std::string bytes;
    char piece[8192];
    for (;;) {
      SQLLEN length = 0;
      const SQLRETURN got = SQLGetData(statement.get(), static_cast<SQLUSMALLINT>(column),
                                       SQL_C_BINARY, piece, sizeof piece, &length);
      if (got == SQL_NO_DATA) break;
      Check(statement, got);
      if (length == SQL_NULL_DATA) return std::nullopt;
      // Binary pieces carry no terminator, so the whole buffer is data: 20000 bytes arrive as
      // 8192, 8192 and 3616. An empty value gives an empty string, distinct from the nullopt of a
      // null.
      const size_t count = length == SQL_NO_TOTAL || static_cast<size_t>(length) > sizeof piece
                               ? sizeof piece
                               : static_cast<size_t>(length);
      bytes.append(piece, count);
      if (got == SQL_SUCCESS) break;
    }
    return bytes;
  }

  // The key the server gave the row the link inserted last; 0 where the
  // server has no such question.
  int64_t LastInsertId() {
    // These queries answer for the session, so they must run on the same link straight after the
    // insert. They begin with "select", which keeps Run from calling back into this method.
    const char* query = dialect_ == Dialect::kMySQL   ? "select last_insert_id()"
                        : dialect_ == Dialect::kMSSQL ? "select @@identity"
                                                      : nullptr;
    if (query == nullptr) return 0;
    TDSMemTable id;
    // An insert into a table without a generated key can leave the answer null; that is reported
    // as 0, the same as for servers that are not asked.
    if (!Run(query, {}, &id).has_rows || id.IsEmpty() || id.Fields(0).IsNull()) return 0;
    return std::atoll(id.Fields(0).AsString().c_str());
  }

  std::vector<std::string> KeyColumns(const std::string& schema, const std::string& table) {
    const Handle statement(SQL_HANDLE_STMT, dbc_.get());
    std::u16string wide_schema = Utf8ToUtf16(schema);
    std::u16string wide_table = Utf8ToUtf16(table);
    Check(statement,
          SQLPrimaryKeysW(statement.get(), nullptr, 0, schema.empty() ? nullptr : Wide(wide_schema),
                          static_cast<SQLSMALLINT>(wide_schema.size()), Wide(wide_table),
                          static_cast<SQLSMALLINT>(wide_table.size())));
    TDSMemTable found;
    ReadResults(statement, &found);
    // COLUMN_NAME is the fourth column and KEY_SEQ the fifth.
    std::vector<std::pair<int64_t, std::string>> key;
    for (found.First(); !found.Eof(); found.Next()) {
      // The position is turned into a number before sorting, so that column 10 of a key comes
      // after column 2, which it would not as text. Fields counts from 0, hence 4 for the fifth
      // column.
      key.emplace_back(std::atoll(found.Fields(4).AsString().c_str()), found.Fields(3).AsString());
    }
    std::sort(key.begin(), key.end());
    std::vector<std::string> names;
    for (auto& [position, column] : key) names.push_back(std::move(column));
    return names;
  }

  Dialect dialect_;
  // Declared before dbc_ on purpose: members are destroyed in reverse order, and an environment
  // cannot be freed while a connection allocated from it remains.
  Handle env_;
  Handle dbc_;
  char quote_ = '"';
  bool connected_ = false;
  bool lost_ = false;
};

}  // namespace

std::string OdbcConnectionString(const TConnectionDef& def) {
  const Dialect dialect = DialectOf(def.DriverID);
  const TLinkParams link = SplitLinkParams(def);
  std::string driver = DefaultOdbcDriver(dialect);
  std::vector<std::pair<std::string, std::string>> attributes;
  // The driver's name is taken out of the extra parameters because it has to appear once, as
  // DRIVER, and not a second time under its own parameter name. The rest are kept aside to follow
  // the standard attributes.
  for (const auto& [name, value] : link.extra) {
    if (SameText(name, kOdbcDriverParam)) {
      driver = value;
    } else {
      attributes.emplace_back(name, value);
    }
  }
  if (driver.empty()) {
    throw TDBError("connection definition '" + def.Name + "' names no ODBC driver (" +
                   std::string(kOdbcDriverParam) + ")");
  }
  // DRIVER has to stay the first pair: OdbcUnservedReason cuts the driver's name out of the
  // finished text by its position.
  std::vector<std::pair<std::string, std::string>> pairs = {{"DRIVER", driver}};
  if (dialect == Dialect::kOracle) {
    // An Easy Connect address, or the database text as it is (a TNS name).
    std::string address = link.database;
    if (!link.server.empty()) {
      address =
          "//" + link.server + (link.port.empty() ? "" : ":" + link.port) + "/" + link.database;
    }
    pairs.emplace_back("DBQ", address);
  } else {
    if (!link.server.empty()) pairs.emplace_back("SERVER", link.server);
    if (!link.port.empty()) pairs.emplace_back("PORT", link.port);
    if (!link.database.empty()) pairs.emplace_back("DATABASE", link.database);
  }
  if (!link.user.empty()) pairs.emplace_back("UID", link.user);
  if (!link.password.empty()) pairs.emplace_back("PWD", link.password);
  if (dialect == Dialect::kMySQL) {
    pairs.emplace_back("CHARSET", link.charset.empty() ? "utf8mb4" : link.charset);
  }
  // With this setting off, the PostgreSQL driver reports boolean columns as SQL_BIT and not as
  // character data, so TypeOfSql maps them to ftBoolean.
  if (dialect == Dialect::kPostgreSQL) pairs.emplace_back("BoolsAsChar", "0");
  for (auto& attribute : attributes) pairs.push_back(std::move(attribute));
  std::string text;
  for (const auto& [name, value] : pairs) {
    text += (text.empty() ? "" : ";") + name + "=" + AttributeValue(value);
  }
  return text;
}

std::string CallText(std::string_view name, const std::vector<TProcParam>& params) {
  std::string arguments;
  bool has_result = false;
  for (const TProcParam& param : params) {
    // The result gets its marker in front of the call and none between the parentheses, wherever
    // it stands in the list. CallProcedure moves it to the front when binding, so markers and
    // bindings agree. Without parameters the text is "{call name()}".
    if (param.ParamType == TParamType::ptResult) {
      has_result = true;
      continue;
    }
    arguments += arguments.empty() ? "?" : ",?";
  }
  return std::string(has_result ? "{? = call " : "{call ") + std::string(name) + "(" + arguments +
         ")}";
}

bool OdbcDriverInstalled(std::string_view driver) {
  // A name that begins with a slash is a library path, which the driver manager's list would not
  // show, so the test is whether this process can read the file.
  if (driver.starts_with('/')) return ::access(std::string(driver).c_str(), R_OK) == 0;
  const Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT length = 0;
    SQLWCHAR attributes[1024] = {};
    SQLSMALLINT attributes_length = 0;
    const SQLRETURN listed =
        SQLDriversW(env.get(), direction, name, sizeof name / sizeof name[0], &length, attributes,
                    sizeof attributes / sizeof attributes[0], &attributes_length);
    // The end of the list is reported as SQL_NO_DATA, which does not count as success, so an
    // exhausted list and a failed listing both answer false.
    if (!SQL_SUCCEEDED(listed)) return false;
    if (SameText(Narrow(name, std::min<size_t>(length, 255)), driver)) return true;
    direction = SQL_FETCH_NEXT;
  }
}

// Tells whether a definition could be served without connecting to its server: nullopt when its
// driver is installed, else a text for the user. A definition that names no driver is answered
// with the message of the caught error.
std::optional<std::string> OdbcUnservedReason(const TConnectionDef& def) {
  std::string connection;
  try {
    connection = OdbcConnectionString(def);
  } catch (const TDBError& error) {
    return error.what();
  }
  // The driver's name is the first attribute: DRIVER=name or DRIVER={name}.
  std::string driver = connection.substr(7, connection.find(';') - 7);
  if (driver.starts_with('{'))
    driver = ReplaceAllText(driver.substr(1, driver.size() - 2), "}}", "}");
  if (OdbcDriverInstalled(driver)) return std::nullopt;
  return "ODBC 驱动 \"" + driver + "\" 未安装";
}

std::unique_ptr<TDriverConnection> OpenODBC(const TConnectionDef& def) {
  return std::make_unique<OdbcLink>(def);
}

}  // namespace quorlin
