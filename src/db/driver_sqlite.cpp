// The SQLite driver (libsqlite3): a database file opened in this process.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "db/driver.h"

namespace quorlin {
namespace {

std::string Upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The field type of a declared column type.
TFieldType TypeOfDeclared(const char* declared) {
  // The tests match substrings and the first hit wins, so their order matters: BIGINT, SMALLINT
  // and TINYINT contain INT and must come before it, and DATETIME and TIMESTAMP must precede DATE
  // and TIME. For example varchar(20) misses INT and TEXT and stops at CHAR, giving ftWideString.
  const std::string type = Upper(declared);
  if (Contains(type, "BOOL")) return TFieldType::ftBoolean;
  if (Contains(type, "BIGINT") || Contains(type, "INT8")) return TFieldType::ftLargeint;
  if (Contains(type, "SMALLINT")) return TFieldType::ftSmallint;
  if (Contains(type, "TINYINT")) return TFieldType::ftShortint;
  if (Contains(type, "INT")) return TFieldType::ftInteger;
  if (Contains(type, "TEXT") || Contains(type, "CLOB")) return TFieldType::ftWideMemo;
  if (Contains(type, "CHAR")) return TFieldType::ftWideString;
  if (Contains(type, "BLOB")) return TFieldType::ftBlob;
  if (Contains(type, "REAL") || Contains(type, "FLOA") || Contains(type, "DOUB")) {
    return TFieldType::ftFloat;
  }
  if (Contains(type, "DEC") || Contains(type, "NUMERIC") || Contains(type, "MONEY")) {
    return TFieldType::ftFMTBcd;
  }
  if (Contains(type, "DATETIME") || Contains(type, "TIMESTAMP")) return TFieldType::ftDateTime;
  if (Contains(type, "DATE")) return TFieldType::ftDate;
  if (Contains(type, "TIME")) return TFieldType::ftTime;
  return TFieldType::ftWideString;
}

// The field type of a column without declared type (an expression), from the
// storage class of its first value.
TFieldType TypeOfStorage(int storage) {
  // A null first value lands in the default and makes the whole column text, even if later rows
  // hold numbers.
  switch (storage) {
    case SQLITE_INTEGER:
      return TFieldType::ftLargeint;
    case SQLITE_FLOAT:
      return TFieldType::ftFloat;
    case SQLITE_BLOB:
      return TFieldType::ftBlob;
    default:
      return TFieldType::ftWideString;
  }
}

std::string_view ColumnText(sqlite3_stmt* statement, int column) {
  // The text is fetched before its length, because the fetch may convert the value and the length
  // must count the converted form. The view points into memory of the statement that the next step
  // invalidates, so it has to be loaded at once.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

void LoadCell(sqlite3_stmt* statement, int column, TFieldType type, TDSMemTable& rows) {
  // Read before any text or blob access, since a conversion leaves the reported storage class
  // undefined. SQLite keeps a class per value, so it can differ from the column's type and is
  // checked for each cell.
  const int storage = sqlite3_column_type(statement, column);
  if (storage == SQLITE_NULL) {
    rows.LoadNull();
    return;
  }
  switch (type) {
    case TFieldType::ftBoolean:
      if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT) {
        rows.LoadValue(sqlite3_column_int64(statement, column) != 0 ? "true" : "false");
      } else {
        rows.LoadValue(ColumnText(statement, column));
      }
      return;
    case TFieldType::ftFloat:
    case TFieldType::ftFMTBcd:
      if (storage == SQLITE_FLOAT) {
        rows.LoadValue(FloatText(sqlite3_column_double(statement, column)));
      } else {
        rows.LoadValue(ColumnText(statement, column));
      }
      return;
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      LoadDateTimeText(rows, ColumnText(statement, column));
      return;
    case TFieldType::ftBlob: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      rows.LoadValue(
          std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(statement, column))));
      return;
    }
    default:
      rows.LoadValue(ColumnText(statement, column));
  }
}

// Owns one prepared statement, so that it is finalized when Run throws as well as when it
// succeeds. Finalizing a null pointer does nothing, which covers a failed prepare and an empty
// piece of SQL.
class SQLiteStatement {
 public:
  SQLiteStatement() = default;
  ~SQLiteStatement() { sqlite3_finalize(statement_); }
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;
  sqlite3_stmt** out() { return &statement_; }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

class SQLiteLink final : public TDriverConnection {
 public:
  explicit SQLiteLink(const TConnectionDef& def) {
    const TLinkParams link = SplitLinkParams(def);
    // A link is used by one thread at a time, so the library's own locking is off.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int busy_ms = 10000;
    std::vector<std::string> pragmas;
    for (const auto& [name, value] : link.extra) {
      const std::string key = Upper(name);
      if (key == "OPENMODE") {
        // Read-only mode also drops SQLITE_OPEN_CREATE, so a missing file fails to open instead of
        // being created.
        if (Upper(value) == "READONLY") flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
      } else if (key == "BUSYTIMEOUT") {
        busy_ms = std::atoi(value.c_str());
      } else if (key == "JOURNALMODE" || key == "SYNCHRONOUS" || key == "LOCKINGMODE" ||
                 key == "FOREIGNKEYS") {
        const bool word = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c));
        });
        if (word) pragmas.push_back(PragmaName(key) + "=" + value);
      } else {
        ReportUnknownParam(def.Name, name);
      }
    }
    if (link.database.empty()) throw TDBError("no database file is configured for " + def.Name);
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(link.database.c_str(), &opened, flags, nullptr);
    handle_.reset(opened);  // closed by the destructor, or here when the rest throws
    if (status != SQLITE_OK) {
      // The library usually hands back a handle even when opening fails, and the message is read
      // from it; a null handle means there was no memory for one.
      const std::string message = opened ? sqlite3_errmsg(opened) : "out of memory";
      throw TDBError("unable to open database file " + link.database + ": " + message);
    }
    db_ = opened;
    sqlite3_busy_timeout(db_, busy_ms);
    for (const std::string& pragma : pragmas) Run("PRAGMA " + pragma, {}, nullptr);
  }

  bool Alive() override { return db_ != nullptr; }
  bool LinkLost() override { return false; }

  TRunResult Run(std::string_view sql, std::span<const TBindValue> params,
                 TDSMemTable* rows) override {
    TRunResult result;
    const char* next = sql.data();
    const char* const end = sql.data() + sql.size();
    bool first = true;
    // Each pass compiles one statement and tail points behind it, so a text of several statements
    // runs in order. Those that ran before a failure are not undone here.
    while (next < end) {
      SQLiteStatement statement;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), statement.out(), &tail) !=
          SQLITE_OK) {
        throw TDBError(sqlite3_errmsg(db_));
      }
      next = tail;
      // first stays set here, so an empty piece does not use up the parameter values, which go to
      // the first real statement only.
      if (statement.get() == nullptr) continue;  // only white space or a comment
      if (first) Bind(statement.get(), params);
      first = false;
      // Only the first statement with result columns fills rows; the results of later ones are
      // stepped through and dropped.
      const bool wants_rows =
          rows != nullptr && !result.has_rows && sqlite3_column_count(statement.get()) > 0;
      if (wants_rows) {
        ReadRows(statement.get(), *rows);
        result.has_rows = true;
      } else {
        Drain(statement.get());
      }
      result.affected = sqlite3_changes(db_);
      result.insert_id = sqlite3_last_insert_rowid(db_);
    }
    return result;
  }

  std::string Placeholder(size_t) const override { return "?"; }

  std::string QuoteIdentifier(std::string_view name) const override {
    std::string quoted = "\"";
    for (const char c : name) {
      // Doubling an inner quote keeps it part of the name: a"b becomes "a""b".
      if (c == '"') quoted += '"';
      quoted += c;
    }
    return quoted + "\"";
  }

  // Asks the library loaded at run time, not the header: RETURNING came with 3.35.0, encoded as
  // 3035000.
  bool InsertReturnsRow() const override { return sqlite3_libversion_number() >= 3035000; }

  std::vector<std::string> PrimaryKey(std::string_view table) override {
    TDSMemTable columns;
    const TBindValue name{TFieldType::ftString, std::string(table)};
    Run("select name from pragma_table_info(?) where pk > 0 order by pk", {&name, 1}, &columns);
    std::vector<std::string> key;
    for (columns.First(); !columns.Eof(); columns.Next()) key.push_back(columns.GetS("name"));
    return key;
  }

  bool CallProcedure(std::string_view, std::vector<TProcParam>&, TDSMemTable&) override {
    throw TDBError("SQLite databases have no stored procedures");
  }

 private:
  static std::string PragmaName(const std::string& key) {
    if (key == "JOURNALMODE") return "journal_mode";
    if (key == "LOCKINGMODE") return "locking_mode";
    if (key == "FOREIGNKEYS") return "foreign_keys";
    return "synchronous";
  }

  void Bind(sqlite3_stmt* statement, std::span<const TBindValue> params) {
    for (size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers placeholders from 1. A surplus value is refused by the library and thrown
      // below; a placeholder without a value stays null.
      const int index = static_cast<int>(i + 1);
      const TBindValue& value = params[i];
      int status = SQLITE_OK;
      if (!value.text) {
        status = sqlite3_bind_null(statement, index);
      } else if (IsIntegerType(value.type)) {
        status = sqlite3_bind_int64(statement, index, std::stoll(*value.text));
      } else if (value.type == TFieldType::ftFloat || value.type == TFieldType::ftSingle ||
                 value.type == TFieldType::ftExtended) {
        status = sqlite3_bind_double(statement, index, std::stod(*value.text));
      } else if (value.type == TFieldType::ftBoolean) {
        status = sqlite3_bind_int(statement, index, *value.text == "true" ? 1 : 0);
      } else {
        // SQLITE_TRANSIENT makes the library take its own copy, so the bound text need not outlive
        // this call.
        status = sqlite3_bind_text(statement, index, value.text->data(),
                                   static_cast<int>(value.text->size()), SQLITE_TRANSIENT);
      }
      if (status != SQLITE_OK) throw TDBError(sqlite3_errmsg(db_));
    }
  }

  void Drain(sqlite3_stmt* statement) {
    int status = SQLITE_ROW;
    while (status == SQLITE_ROW) status = sqlite3_step(statement);
    if (status != SQLITE_DONE) throw TDBError(sqlite3_errmsg(db_));
  }

  void ReadRows(sqlite3_stmt* statement, TDSMemTable& rows) {
    const int columns = sqlite3_column_count(statement);
    std::vector<TFieldDef> defs;
    std::vector<bool> declared;
    for (int i = 0; i < columns; ++i) {
      const char* type = sqlite3_column_decltype(statement, i);
      defs.push_back({sqlite3_column_name(statement, i),
                      type ? TypeOfDeclared(type) : TFieldType::ftWideString, 0});
      declared.push_back(type != nullptr);
    }
    // The first step comes before loading starts, since the storage class of an undeclared column,
    // such as count(*), is known only once a row is there. The loop below loads this row before
    // stepping again, so it is not lost. Without rows such columns stay ftWideString.
    int status = sqlite3_step(statement);
    if (status == SQLITE_ROW) {
      for (int i = 0; i < columns; ++i) {
        if (!declared[i]) defs[i].DataType = TypeOfStorage(sqlite3_column_type(statement, i));
      }
    }
    rows.StartLoading(defs);
    for (; status == SQLITE_ROW; status = sqlite3_step(statement)) {
      for (int i = 0; i < columns; ++i) LoadCell(statement, i, defs[i].DataType, rows);
    }
    rows.FinishLoading();
    if (status != SQLITE_DONE) throw TDBError(sqlite3_errmsg(db_));
  }

  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> handle_;
  sqlite3* db_ = nullptr;  // handle_, once open
};

}  // namespace

std::unique_ptr<TDriverConnection> OpenSQLite(const TConnectionDef& def) {
  return std::make_unique<SQLiteLink>(def);
}

}  // namespace quorlin
