// The operations of a database handle (TDBItem), run on the connection the
// handle is pointed at: reads into result sets, paged reads with the
// total count, statements, an editable row for insert or update, delete by key
// and the "value not taken yet" check.
//
// Quoting rule: table and key names are the caller's constants and go in as
// they are; every value goes in quoted (or bound), so a value from a request can
// never change what a statement does. Whole statements (Query, Find with text,
// ExecSQL) are the caller's SQL text and run as they are.
//
// Every operation catches the errors of its own work, logs them (QueueLog) and
// returns a failure value: no result set, 0 or false. A statement the database
// rejects is logged as "SQL执行异常:" + the first line of the message (bounded)
// + its operation and table, never its text (db/sql_log.h). With the
// configuration's show_sql on (an operator's debugging aid), each statement is
// logged before it runs.
//
// Thread safety: a handle belongs to one thread, and so does the context it
// borrowed (db/db_context.h); the operations take no locks of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "db/connection.h"
#include "db/dataset.h"
#include "db/query.h"
#include "db/sql.h"

namespace quorlin {

// What a keyed row operation met: the row, no such row, or a failure (no
// connection, or the database refused the statement; the log says which).
// Callers that must answer "not found" and "failed" differently ask for it.
enum class TRowOutcome : uint8_t { kDone, kNotFound, kFailed };

// The result record of the back-office: code (0 success, -1 failure) and message.
struct TResData {
  int32_t code = 0;
  std::string message;

  void Value(int32_t sCode, std::string_view sMsg) {
    code = sCode;
    message = sMsg;
  }
  // {"code":...,"message":"..."}
  std::string toJSON() const;
};

class TDBPool;

// The operations a handle runs on the connection it is pointed at. TDB points
// it at the default database of the context it borrowed, TDBI at another one;
// a handle without a connection fails every operation cleanly.
class TDBItem {
 public:
  TDBItem() = default;
  virtual ~TDBItem();
  TDBItem(const TDBItem&) = delete;
  TDBItem& operator=(const TDBItem&) = delete;

  // ---- Connection side.
  // The connection the operations run on (owned by the borrowed context);
  // nullptr when the handle has none.
  TConnection* Conn() const { return FConn; }
  const std::string& DriverName() const { return FDriverName; }
  // The pool this handle borrows from; isEmpty borrows its separate handle there
  // (the process-wide pool when none is set).
  TDBPool* Pool() const { return FPool; }
  // Connects Conn when needed and makes the editable query; false (the error
  // logged) when there is no connection or it cannot be opened.
  bool TryConn();
  // TryConn for a statement about to run: when there is no usable connection,
  // one line says so, unless the link gate already reports the outage.
  bool ReadyForStatement();
  // On a usable connection; otherwise nothing. Database errors of Commit and
  // Rollback reach the caller (TDBError). Work that writes uses TTransaction
  // (db/transaction.h) instead, which cannot leave a transaction open.
  void StartTransaction();
  void Commit();
  void Rollback();
  // The SQL Server version text ("15.0.2000.5"); empty on failure.
  std::string GetMSSQLVer();

  // ---- Queries, paging and editing.
  // Logs the statement when show_sql is on; returns it unchanged.
  std::string filterSQL(std::string_view sql) const;
  // Rows of a statement; nullptr on failure or blank text.
  IDataSet Query(std::string_view sql);
  IDataSet Find(const ISQL& sql);
  IDataSet Find(std::string_view sql) { return Query(sql); }
  IDataSet Find(const ISQLTpl& sqltpl);
  // Page pNumber (from 0) of pSize rows; Count() of the result is the total of
  // matching rows. nullptr for an unsupported driver or a builder without source.
  IDataSet Find(const ISQL& sql, int32_t pNumber, int32_t pSize);
  IDataSet Find(const ISQLTpl& sqltpl, int32_t pNumber, int32_t pSize);
  // Rows of `tablename` equal to every member of `map` that names a column
  // (letter case ignored); members with blank values add no condition.
  IDataSet Find(std::string_view tablename, const IJObject& map);
  // Rows where key equals the quoted Value.
  IDataSet FindByKey(std::string_view tablename, std::string_view key, std::string_view Value);
  // The handle's editable query on a new row of `tablename`, in insert state;
  // nullptr on failure. Owned by the handle; valid until the next Add/Edit.
  TDSQuery* Add(std::string_view tablename);
  // The editable query on the first row where key equals the quoted Value, in
  // edit state; nullptr when no row matches, Value is blank or the read
  // failed. `outcome`, when given, tells these apart (a blank Value is
  // kNotFound; a blank table or key name, or no connection, kFailed).
  TDSQuery* Edit(std::string_view tablename, std::string_view key, std::string_view Value,
                 TRowOutcome* outcome = nullptr);
  // Deletes the rows where key equals the quoted Value; true when at least one
  // row went. `outcome` as for Edit.
  bool DelByKey(std::string_view tablename, std::string_view key, std::string_view Value,
                TRowOutcome* outcome = nullptr);
  // Affected rows; 0 on failure.
  int32_t ExecSQL(std::string_view sql);
  int32_t ExecSQL(const ISQLTpl& sqltpl);
  // Opens or executes the query's statement on this handle's connection; true
  // when it produced rows.
  bool ExecSQL(TDSQuery* cds);
  // True (res: 0, "成功") when no other row of tableName holds map's FieldName
  // value; a non-blank FieldKey member excludes the row being edited. Otherwise
  // false with res: -1, FieldDisplay + "已存在". Runs on a separate handle.
  bool isEmpty(std::string_view tableName, std::string_view FieldKey, std::string_view FieldName,
               std::string_view FieldDisplay, const IJObject& map, TResData& res);

 protected:
  // Points the operations at `connection` (nullptr: none) and takes its
  // driver's name.
  void Bind(TConnection* connection);
  void setPool(TDBPool* pool) { FPool = pool; }
  // Replaces the driver name Bind took (for handles that stand in for another driver).
  void setDriverName(std::string name) { FDriverName = std::move(name); }

 private:
  TConnection* FConn = nullptr;
  std::string FDriverName;
  TDBPool* FPool = nullptr;
  std::unique_ptr<TDSQuery> TMP_CDS;
};

}  // namespace quorlin
