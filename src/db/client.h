// The database client layer: connection definitions, connections, in-memory
// tables, the editable single-table query and the stored-procedure object. The
// data-access classes (pool, queries, result sets, stored procedures) reach the
// database servers only through this layer; each library (libsqlite3, libpq,
// libmariadb) sits behind one driver.
//
// Values are held as their display text (see TField) plus a null flag, so that
// writing JSON needs no conversion; typed access converts on the way in and out.
// Every operation raises TDBError with a message on failure.
//
// Thread safety: the definition registry may be used from several threads at
// once. A connection, a table or a query belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/datetime.h"
#include "common/json.h"

namespace quorlin {

// Raised by every client-layer operation that fails.
class TDBError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Field data types. The JSON writers group them into classes (see TDSMemTable).
enum class TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftWideString,
  ftMemo,
  ftFmtMemo,
  ftWideMemo,
  ftDate,
  ftTime,
  ftDateTime,
  ftTimeStamp,
  ftTimeStampOffset,
  ftBoolean,
  ftShortint,  // 8-bit
  ftByte,      // 8-bit unsigned
  ftSmallint,  // 16-bit
  ftWord,      // 16-bit unsigned
  ftInteger,   // 32-bit
  ftLongWord,  // 32-bit unsigned
  ftLargeint,  // 64-bit
  ftAutoInc,
  ftSingle,
  ftFloat,
  ftExtended,
  ftCurrency,
  ftBCD,
  ftFMTBcd,
  ftFixedChar,
  ftFixedWideChar,
  ftGuid,
  ftBytes,
  ftVarBytes,
  ftBlob,
};

// True for the integer types (8 to 64 bits, signed or not, auto-increment).
bool IsIntegerType(TFieldType type);
// True for single, float, extended, currency, BCD and FMT BCD.
bool IsDecimalType(TFieldType type);
// True for date, time, date-time, timestamp and timestamp with offset.
bool IsDateTimeType(TFieldType type);

// One field definition: the name a query returned (column or alias), type, size
// (characters for text types, 0 when unknown).
struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int32_t Size = 0;
};

class TDSMemTable;

// A field of a table: a view of one column at the table's current row (or of the
// row being inserted or edited). Owned by its table.
class TField {
 public:
  TField(TDSMemTable* table, size_t index) : table_(table), index_(index) {}
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const;  // the display name
  TFieldType DataType() const;
  int32_t Size() const;
  size_t Index() const { return index_; }

  bool IsNull() const;
  // The display text: plain decimal for integers and decimals, up to 15
  // significant digits for floating values, "true"/"false" for booleans, the
  // date-time text form for dates and times; empty for null.
  std::string_view Text() const;
  std::string AsString() const { return std::string(Text()); }

  // Assigns a value; the field converts it to its own type and throws TDBError
  // when it cannot. Requires the table to be in insert or edit state.
  void SetText(std::string_view text);
  void SetInteger(int64_t value);
  void SetFloat(double value);
  void SetBoolean(bool value);
  void SetDateTime(TDateTime value);
  void Clear();  // null

  // Typed reads; throw TDBError for a null or a value that does not convert.
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

 private:
  TDSMemTable* table_;
  size_t index_;
};

enum class TDataSetState : uint8_t { dsInactive, dsBrowse, dsInsert, dsEdit };

// An in-memory table: structure, rows, a cursor, and an edit buffer for the row
// being inserted or edited. Filled by a connection (Open) or built from field
// definitions (FieldDefs + CreateDataSet).
class TDSMemTable {
 public:
  TDSMemTable();
  virtual ~TDSMemTable();
  TDSMemTable(const TDSMemTable&) = delete;
  TDSMemTable& operator=(const TDSMemTable&) = delete;

  // Structure.
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  TDataSetState State() const { return state_; }
  size_t FieldCount() const { return fields_.size(); }
  TField& Fields(size_t index) { return *fields_[index]; }
  const TField& Fields(size_t index) const { return *fields_[index]; }
  const TFieldDef& FieldDef(size_t index) const { return defs_[index]; }
  // The field with that name, letter case ignored; nullptr when absent.
  TField* FindField(std::string_view name);
  const TField* FindField(std::string_view name) const;
  // As FindField; throws TDBError naming the field when absent.
  TField& FieldByName(std::string_view name);
  const TField& FieldByName(std::string_view name) const;

  // Field definitions for CreateDataSet. Clearing requires a closed table.
  std::vector<TFieldDef>& FieldDefs() { return pending_defs_; }
  // Opens an empty table with the structure of FieldDefs.
  void CreateDataSet();
  // Closes the table: rows and fields go, field definitions stay.
  void Close();

  // Cursor.
  void First();
  void Next();
  bool Eof() const;
  bool IsEmpty() const { return row_count_ == 0; }
  size_t RecordCount() const { return row_count_; }
  size_t RecNo() const { return cursor_; }  // 0-based; past the end it stays on the last row

  // Editing. Insert adds the new row before the current one, Append at the end;
  // Post stores the buffer (virtual: the editable query writes to its table
  // first), Cancel drops it. Edit requires a current row.
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  void Cancel();
  void Delete();

  // Typed access by field name (letter case ignored). Getters throw TDBError for
  // a missing field, a null (GetS included) or a value that does not convert;
  // setters throw for a missing field or a value the field rejects.
  std::string GetS(std::string_view name) const;
  int32_t GetI(std::string_view name) const;
  bool GetB(std::string_view name) const;
  TDateTime GetD(std::string_view name) const;
  double GetF(std::string_view name) const;
  void SetS(std::string_view name, std::string_view value);
  void SetI(std::string_view name, int32_t value);
  void SetB(std::string_view name, bool value);
  void SetD(std::string_view name, TDateTime value);
  void SetF(std::string_view name, double value);

  // The JSON array of all rows ("[]" when closed or empty); leaves the cursor
  // past the last row. On a field error: the error is logged and "" returned.
  std::string toJSONArray();
  // The JSON object of the current row ("{}" when closed or empty).
  virtual std::string toJSONObject();

  // Driver side: replaces structure and rows with an empty table of `defs`, then
  // takes cells row by row, field by field; FinishLoading puts the cursor on the
  // first row.
  void StartLoading(std::vector<TFieldDef> defs);
  void LoadValue(std::string_view text);
  void LoadNull();
  void SetLoadedFieldType(size_t index, TFieldType type);
  void FinishLoading();

 protected:
  // Whether the buffered field changed since Insert/Append/Edit, and the
  // values of the row before the edit (for locating it by its key).
  bool Modified(size_t index) const { return modified_[index]; }
  std::optional<std::string_view> OriginalValue(size_t index) const;
  // Replaces the buffered value of a field (used after a write returned the row).
  void StoreBuffered(size_t index, std::optional<std::string> value);
  // Writes the current row (the buffer while inserting or editing) as JSON.
  void WriteCurrent(std::string& out) const;

 private:
  friend class TField;
  // A value's place in the arena; a null has the length kNull. A table holds
  // at most 4 GB of text.
  static constexpr uint32_t kNull = UINT32_MAX;
  struct Cell {
    uint32_t offset = 0;
    uint32_t length = kNull;
    bool null() const { return length == kNull; }
  };

  // Each thread keeps the storage of its last freed table for the next one, so
  // that reading large results does not fault in fresh memory every time.
  using Storage = std::pair<std::string, std::vector<Cell>>;
  static Storage* SpareStorage();  // nullptr once the thread's spare is gone
  void ReleaseStorage();

  bool Editing() const;
  const Cell& CellAt(size_t row, size_t index) const { return cells_[row * defs_.size() + index]; }
  std::string_view CellText(const Cell& cell) const;
  Cell StoreText(std::string_view text);
  bool FieldIsNull(size_t index) const;
  std::string_view FieldText(size_t index) const;
  void SetFieldText(size_t index, std::optional<std::string> text);
  void OpenStructure(std::vector<TFieldDef> defs);
  static void AppendValue(std::string& out, TFieldType type, bool null, std::string_view text);
  void WriteRow(std::string& out, const std::vector<std::string>& keys, size_t row) const;

  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<TFieldDef> defs_;
  std::vector<TFieldDef> pending_defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::string arena_;        // text of every cell, back to back
  std::vector<Cell> cells_;  // row after row, FieldCount() cells each
  size_t row_count_ = 0;
  size_t cursor_ = 0;  // the current row; stays on the last row past the end
  bool eof_ = true;
  // Insert/edit buffer.
  std::vector<std::optional<std::string>> buffer_;
  std::vector<bool> modified_;
  bool insert_at_end_ = false;
  size_t load_column_ = 0;
};

// Parameters of a stored procedure and of bound statements.
enum class TParamType : uint8_t { ptInput, ptOutput, ptInputOutput, ptResult };

// A parameter value: null, integer, floating, boolean or text.
using TParamValue = std::variant<std::monostate, int64_t, double, bool, std::string>;

// The text of a value as it is bound (integers in decimal, floating values with
// 15 significant digits, "true"/"false"); nullopt for null.
std::optional<std::string> ParamValueText(const TParamValue& value);

struct TProcParam {
  std::string Name;
  std::string DisplayName;
  TFieldType DataType = TFieldType::ftUnknown;
  TParamValue Value;
  TParamType ParamType = TParamType::ptInput;
};

// A connection definition: name, driver ID and "name=value" parameter lines.
struct TConnectionDef {
  std::string Name;
  std::string DriverID;
  std::vector<std::string> Params;
  // The value of a parameter line (name compared without regard to case).
  std::optional<std::string> Param(std::string_view name) const;
};

// The definition registry. Definitions are written once at start-up (and again
// at each server start) and read by every connection as it connects.
// Thread safety: all operations may be called from several threads at once.
class TDefRegistry {
 public:
  TDefRegistry() = default;
  TDefRegistry(const TDefRegistry&) = delete;
  TDefRegistry& operator=(const TDefRegistry&) = delete;

  // Lookups fail while the registry is inactive (between these two calls).
  void Deactivate();
  void Activate();
  // Adds a definition; one already registered under the name is replaced.
  void AddConnectionDef(std::string name, std::string driver_id, std::vector<std::string> params);
  // A copy of the named definition; nullopt when absent or inactive.
  std::optional<TConnectionDef> Find(std::string_view name) const;

 private:
  mutable std::shared_mutex mutex_;
  bool active_ = false;
  std::map<std::string, TConnectionDef, std::less<>> defs_;
};

// The process-wide registry, held by the data module.
TDefRegistry& DBManager();

class TDriverConnection;

// A connection made from a definition name. The definition is looked up when
// connecting, so a connection made before the definitions are registered can
// connect once they are. A lost link is reopened by the next Connected/Connect
// check (outside a transaction, a statement whose link was found dead is sent
// again once on the new link). Rows are read as each library delivers them:
// SQLite row by row, MariaDB streamed from the link, PostgreSQL as one result.
class TConnection {
 public:
  explicit TConnection(std::string connection_def_name, TDefRegistry& registry = DBManager());
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  const std::string& ConnectionDefName() const { return def_name_; }
  // The definition's driver ID as configured ("SQLite", "PG", "MySQL", ...);
  // empty when the definition is not registered.
  std::string DriverID() const;
  bool Connected() const;
  // Opens the link; throws TDBError with the library's message.
  void Connect();
  void Disconnect();

  // Commit fails (TDBError) when the link, and so the transaction, was lost
  // since StartTransaction; Rollback then only forgets the transaction.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return in_transaction_; }

  // Runs a statement that returns rows into `into` (structure and all rows).
  void Open(std::string_view sql, TDSMemTable& into);
  // Runs a statement without rows; returns the affected-row count.
  int64_t ExecSQL(std::string_view sql);
  // Runs a statement; true when it returned rows (they are then in `into`).
  bool OpenOrExecute(std::string_view sql, TDSMemTable& into);
  // The first column of the first row as text; empty when there is no row.
  std::string ExecSQLScalar(std::string_view sql);

  // The driver of the open link (connecting first when needed), for the
  // editable query and stored procedures. Throws TDBError when it cannot connect.
  TDriverConnection& Driver();

 private:
  template <typename Work>
  auto WithLink(Work&& work);

  std::string def_name_;
  TDefRegistry& registry_;
  std::unique_ptr<TDriverConnection> driver_;
  bool in_transaction_ = false;
  bool transaction_lost_ = false;  // the link went while a transaction was open
};

// The editable single-table query: opened on "select * from <table> where ...",
// it writes a posted row back to that table: an appended row as an INSERT of the
// fields that were set, an edited row as an UPDATE of the changed fields located
// by the table's primary key (read from the database's catalogue). Values are
// bound as parameters. After an INSERT the row holds what the database stored,
// the key it assigned included.
class TDSQuery : public TDSMemTable {
 public:
  TDSQuery() = default;
  ~TDSQuery() override;

  void SetConnection(TConnection* connection) { connection_ = connection; }
  TConnection* Connection() const { return connection_; }
  // The statement Open/OpenOrExecute run when called without one.
  std::string SQL;

  // Opens `sql` (or SQL); the table written back is the one named after "from".
  void Open(std::string_view sql);
  void Open() { Open(SQL); }
  // Runs SQL; true when it returned rows (the query is then open on them).
  bool OpenOrExecute();

  // Writes the buffered row to the table, then keeps it; throws TDBError.
  void Post() override;
  // Writes the current row, then moves to the next row and closes the query.
  std::string toJSONObject() override;
  // In insert or edit state: sets each member whose name is a field (letter case
  // ignored) from the member's value text; values the field rejects are skipped.
  void SetValues(const IJObject& map);

  const std::string& TableName() const { return table_; }

 private:
  void PostInsert();
  void PostUpdate();

  TConnection* connection_ = nullptr;
  std::string table_;
  std::mutex lock_;  // held while toJSONObject writes
};

// The stored-procedure object: a name, a parameter list, and the rows of its
// last call. Output parameters are read back into their Value after Open.
class TDBStoredProc : public TDSMemTable {
 public:
  explicit TDBStoredProc(TConnection* connection) : connection_(connection) {}

  std::string StoredProcName;
  std::vector<TProcParam> Params;
  // The parameter with that name (letter case ignored); nullptr when absent.
  TProcParam* FindParam(std::string_view name);

  // Calls the procedure; true when it returned rows (they are then readable).
  bool OpenOrExecute();
  TConnection* Connection() const { return connection_; }

 private:
  TConnection* connection_;
};

}  // namespace quorlin
