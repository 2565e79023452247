// The SQLite driver (libsqlite3): a database file opened in this process.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "db/driver.h"
#include "db/drivers/server_text.h"

namespace quorlin {
namespace {

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The field type of a declared column type.
TFieldType TypeOfDeclared(const char* declared) {
  const std::string type = UpperCase(declared);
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
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

void LoadCell(sqlite3_stmt* statement, int column, TFieldType type, TDSMemTable& rows) {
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

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SQLiteStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The compiled statements a link ran last, by their text. Compiling a small
// query costs more than running it, and a server sends the same texts again
// and again. Only whole single statements are kept; each is reset as soon as
// it has run, so a kept statement never holds a lock or a read transaction.
class StatementCache {
 public:
  static constexpr size_t kCapacity = 64;

  // The kept statement for `sql`, taken out of the cache; null when none.
  SQLiteStatement Take(std::string_view sql) {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return entry.sql == sql; });
    if (found == entries_.end()) return nullptr;
    SQLiteStatement statement = std::move(found->statement);
    entries_.erase(found);
    return statement;
  }

  // Keeps a statement that has run, as the most recent; the oldest goes when full.
  void Keep(std::string_view sql, SQLiteStatement statement) {
    sqlite3_reset(statement.get());
    sqlite3_clear_bindings(statement.get());
    if (entries_.size() == kCapacity) entries_.pop_back();
    entries_.push_front({std::string(sql), std::move(statement)});
  }

 private:
  struct Entry {
    std::string sql;
    SQLiteStatement statement;
  };
  std::deque<Entry> entries_;  // most recently used first
};

// Ends the statement's run on every path: a kept statement goes back to the
// cache reset, any other is finalized.
class StatementRun {
 public:
  StatementRun(SQLiteStatement statement, StatementCache* cache, std::string_view sql)
      : statement_(std::move(statement)), cache_(cache), sql_(sql) {}
  ~StatementRun() {
    if (cache_ != nullptr) cache_->Keep(sql_, std::move(statement_));
  }
  StatementRun(const StatementRun&) = delete;
  StatementRun& operator=(const StatementRun&) = delete;
  sqlite3_stmt* get() const { return statement_.get(); }

 private:
  SQLiteStatement statement_;
  StatementCache* cache_;  // null: not kept
  std::string_view sql_;
};

// Which file a path names: its device and inode (nullopt when it names no
// file, as ":memory:" and URIs do not).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;

  static std::optional<FileIdentity> Of(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
  }
};

// Makes the database file, empty and readable by its owner only, when it is
// not there yet: it will hold password verifiers and session data, and SQLite
// would make it 0644 (less the umask). SQLite gives the -journal and -wal
// files it makes later the mode and owner of the main file. Made by root (an
// operator's --init-db), the file belongs to the owner of its folder, so a
// service account that owns the site can open it. Names SQLite does not take
// as a file path (":memory:", "", "file:" URIs) are left to it, as is any
// failure here: opening then reports it.
void CreatePrivateFileIfMissing(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (!GiveNewFileToFolderOwner(fd, path)) {
    QueueLog("SQLite数据库文件无法交给其目录的所有者: " + path);
  }
  ::close(fd);
}

bool OnlySpace(const char* begin, const char* end) {
  return std::all_of(begin, end,
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

class SQLiteLink final : public TDriverConnection {
 public:
  explicit SQLiteLink(const TConnectionDef& def) {
    const TLinkParams link = SplitLinkParams(def);
    // A link is used by one thread at a time, so the library's own locking is off.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int busy_ms = 10000;
    std::vector<std::string> pragmas;
    for (const auto& [name, value] : link.extra) {
      const std::string key = UpperCase(name);
      if (key == "OPENMODE") {
        if (UpperCase(value) == "READONLY") flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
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
    if ((flags & SQLITE_OPEN_CREATE) != 0) CreatePrivateFileIfMissing(link.database);
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(link.database.c_str(), &opened, flags, nullptr);
    handle_.reset(opened);  // closed by the destructor, or here when the rest throws
    if (status != SQLITE_OK) {
      const std::string message = opened ? sqlite3_errmsg(opened) : "out of memory";
      throw TDBError("unable to open database file " + link.database + ": " + message);
    }
    db_ = opened;
    file_ = FileIdentity::Of(link.database);
    path_ = link.database;
    sqlite3_busy_timeout(db_, busy_ms);
    for (const std::string& pragma : pragmas) Run("PRAGMA " + pragma, {}, nullptr);
  }

  bool Alive() override { return db_ != nullptr && !stale_; }
  bool LinkLost() override { return false; }
  // Another file now has the link's path (one renamed onto it, or the old
  // one deleted): the link would go on reading and writing the old one.
  bool Outdated() override { return stale_ || (file_ && FileIdentity::Of(path_) != file_); }

  TRunResult Run(std::string_view sql, std::span<const TBindValue> params,
                 TDSMemTable* rows) override {
    TRunResult result;
    const char* next = sql.data();
    const char* const end = sql.data() + sql.size();
    bool first = true;
    while (next < end) {
      const char* const start = next;
      SQLiteStatement statement = first ? statements_.Take(sql) : nullptr;
      const bool cached = statement != nullptr;
      if (cached) {
        next = end;
      } else {
        sqlite3_stmt* compiled = nullptr;
        const char* tail = nullptr;
        const int status =
            sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &compiled, &tail);
        statement.reset(compiled);
        if (status != SQLITE_OK) Fail();
        next = tail;
      }
      if (statement == nullptr) continue;  // only white space or a comment
      const bool whole = cached || (start == sql.data() && OnlySpace(next, end));
      const StatementRun run(std::move(statement), whole ? &statements_ : nullptr, sql);
      if (first) Bind(run.get(), params);
      first = false;
      const bool wants_rows =
          rows != nullptr && !result.has_rows && sqlite3_column_count(run.get()) > 0;
      if (wants_rows) {
        ReadRows(run.get(), *rows);
        result.has_rows = true;
      } else {
        Drain(run.get());
      }
      result.affected = sqlite3_changes(db_);
      result.insert_id = sqlite3_last_insert_rowid(db_);
    }
    return result;
  }

  std::string Placeholder(size_t) const override { return "?"; }

  std::string QuoteIdentifier(std::string_view name) const override {
    return QuotedIdentifier(name, '"');
  }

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
        status = sqlite3_bind_text(statement, index, value.text->data(),
                                   static_cast<int>(value.text->size()), SQLITE_TRANSIENT);
      }
      if (status != SQLITE_OK) Fail();
    }
  }

  void Drain(sqlite3_stmt* statement) {
    int status = SQLITE_ROW;
    while (status == SQLITE_ROW) status = sqlite3_step(statement);
    if (status != SQLITE_DONE) Fail();
  }

  // The columns are described after the first step: a kept statement whose
  // tables changed is compiled again by that step.
  void ReadRows(sqlite3_stmt* statement, TDSMemTable& rows) {
    int status = sqlite3_step(statement);
    const int columns = sqlite3_column_count(statement);
    std::vector<TFieldDef> defs;
    defs.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      const char* declared = sqlite3_column_decltype(statement, i);
      TFieldType type = TFieldType::ftWideString;
      if (declared != nullptr) {
        type = TypeOfDeclared(declared);
      } else if (status == SQLITE_ROW) {
        type = TypeOfStorage(sqlite3_column_type(statement, i));
      }
      defs.push_back({sqlite3_column_name(statement, i), type, 0});
    }
    rows.StartLoading(defs);
    for (; status == SQLITE_ROW; status = sqlite3_step(statement)) {
      for (int i = 0; i < columns; ++i) LoadCell(statement, i, defs[i].DataType, rows);
    }
    rows.FinishLoading();
    if (status != SQLITE_DONE) Fail();
  }

  // Throws the library's error. A link that finds its tables gone, or its file
  // no longer a database, is opened again before its next use (outside a
  // transaction, which the caller ends first): the file may have been replaced
  // under it, and the library keeps the table list it read from the old one.
  [[noreturn]] void Fail() {
    const std::string message = sqlite3_errmsg(db_);
    const int code = sqlite3_extended_errcode(db_);
    const int primary = code & 0xff;
    const bool file_changed = message.starts_with("no such table") || primary == SQLITE_NOTADB ||
                              primary == SQLITE_CORRUPT || primary == SQLITE_IOERR ||
                              code == SQLITE_READONLY_DBMOVED;
    if (file_changed && sqlite3_get_autocommit(db_) != 0) stale_ = true;
    throw TDBError(message);
  }

  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> handle_;
  sqlite3* db_ = nullptr;      // handle_, once open
  StatementCache statements_;  // finalized before the handle closes
  std::string path_;
  std::optional<FileIdentity> file_;  // none for a database in memory
  bool stale_ = false;                // to be opened again
};

}  // namespace

std::unique_ptr<TDriverConnection> OpenSQLite(const TConnectionDef& def) {
  // The library's allocation statistics take a process-wide lock on every
  // allocation; nothing here reads them. Must precede the library's start, so
  // it is set before the first link opens (and is ignored if it comes too late).
  static const bool statistics_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  static_cast<void>(statistics_off);
  return std::make_unique<SQLiteLink>(def);
}

}  // namespace quorlin
