/*
 * Runs a handle's operations on the connection Bind gave it, except isEmpty, which borrows a
 * second handle. Work passes through TryConn, which opens the link and makes the editable query,
 * then through filterSQL for the optional statement log. Template and builder overloads are
 * reduced to SQL text and end in Query or ExecSQL. Reads get result sets of their own, while Add
 * and Edit share TMP_CDS, so either one replaces the row the other had open. Exceptions caught
 * here become a null, 0 or false result; the transaction calls let theirs through.
 */
#include "db/dbitem.h"

#include <cctype>

#include "common/log.h"
#include "common/text.h"
#include "config/config.h"
#include "db/db.h"
#include "db/paging.h"
#include "db/sql_log.h"

namespace quorlin {
namespace {

// The text of a builder's statement list: each line followed by CR LF.
std::string ListText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// The builder of a template; nullptr, after logging, when it yields none.
ISQL TemplateBuilder(const ISQLTpl& sqltpl) {
  ISQL sql = sqltpl ? sqltpl->AsISQL() : nullptr;
  if (!sql) QueueLog("没有获取SQL脚本");
  return sql;
}

// Whether a keyed row operation can go to the database; when it cannot, `met`
// says why: a blank key value names no row, a blank name or no connection fails.
bool ReadyForKeyedRow(TDBItem& db, std::string_view tablename, std::string_view key,
                      std::string_view value, TRowOutcome& met) {
  // Starts as failed so that a blank name, a refused connection or a later exception in Edit or
  // DelByKey needs no assignment of its own.
  met = TRowOutcome::kFailed;
  if (IsBlank(tablename) || IsBlank(key)) return false;
  if (IsBlank(value)) {
    met = TRowOutcome::kNotFound;
    return false;
  }
  return db.TryConn();
}

}  // namespace

std::string TResData::toJSON() const {
  return "{\"code\":" + std::to_string(code) + ",\"message\":" + JsonQuote(message) + "}";
}

// ---- TDBItem: connection side

TDBItem::~TDBItem() = default;

bool TDBItem::TryConn() {
  if (FConn == nullptr) return false;
  try {
    if (!FConn->Connected()) FConn->Connect();
    if (!TMP_CDS) TMP_CDS = std::make_unique<TDSQuery>();
    // Attached again on each call because Bind may have changed FConn since the query was made, as
    // TDB::use does with its TDBI.
    TMP_CDS->SetConnection(FConn);
    return FConn->Connected();
  } catch (const TLinkDownError&) {
    // The server is down and the log says so once for the outage.
    return false;
  } catch (const std::exception& error) {
    QueueLog(DbErrorForLog(error.what()));
    return false;
  }
}

void TDBItem::StartTransaction() {
  if (TryConn()) FConn->StartTransaction();
}

void TDBItem::Commit() {
  if (TryConn()) FConn->Commit();
}

void TDBItem::Rollback() {
  if (TryConn()) FConn->Rollback();
}

// Stores the pointer without taking ownership, so the context that owns the connection must
// outlive its use here. Nothing is opened until TryConn.
void TDBItem::Bind(TConnection* connection) {
  FConn = connection;
  FDriverName = connection ? connection->DriverID() : std::string();
}

std::string TDBItem::GetMSSQLVer() {
  const IDataSet version = Query("SELECT SERVERPROPERTY('ProductVersion') AS ver");
  if (!version || version->isEmpty()) return {};
  try {
    return version->GetS("ver");
  } catch (const std::exception& error) {
    QueueLog(DbErrorForLog(error.what()));
    return {};
  }
}

// ---- queries

std::string TDBItem::filterSQL(std::string_view sql) const {
  if (Config().show_sql) QueueLog(sql);
  return std::string(sql);
}

bool TDBItem::ReadyForStatement() {
  if (TryConn()) return true;
  // A handle with no connection at all is also logged, with an empty name after the colon.
  if (FConn == nullptr || !FConn->ServerDown()) {
    QueueLog("数据库链接失败：" + (FConn ? FConn->ConnectionDefName() : std::string()));
  }
  return false;
}

IDataSet TDBItem::Query(std::string_view sql) {
  if (IsBlank(sql)) return nullptr;
  if (!ReadyForStatement()) return nullptr;
  const std::string text = std::string(TrimText(filterSQL(sql)));
  try {
    // Rows go into a new set rather than TMP_CDS, so a later Add or Edit on this handle does not
    // disturb them.
    IDataSet result = NewDataSet();
    FConn->Open(text, *result->DS());
    return result;
  } catch (const std::exception& error) {
    LogStatementFailure(error, text);
    return nullptr;
  }
}

IDataSet TDBItem::Find(const ISQL& sql) {
  if (!sql) return nullptr;
  return Query(filterSQL(sql->Text()));
}

IDataSet TDBItem::Find(const ISQLTpl& sqltpl) {
  const ISQL sql = TemplateBuilder(sqltpl);
  return sql ? Query(ListText(sql->SQL())) : nullptr;
}

IDataSet TDBItem::Find(const ISQL& sql, int32_t pNumber, int32_t pSize) {
  if (!sql || FConn == nullptr) return nullptr;
  const std::string driver = FConn->DriverID();
  // Only SQL Server needs its version to choose the paging dialect, so other drivers are spared
  // the extra query.
  const std::string version = IsMSSQLDriver(driver) ? GetMSSQLVer() : std::string();
  const auto dialect = PageDialectFor(driver, version);
  if (!dialect || !TryConn()) return nullptr;
  const std::string sel = sql->getSelect();
  const std::string from = sql->getFrom();
  if (IsBlank(from)) return nullptr;
  // The count and the page come from the same select parts. With 57 matching rows and pSize 20,
  // page 2 holds the last 17 rows while Count() gives 57.
  const TPagedStatements statements =
      PagedStatements(*dialect, sel, from, sql->getOrder(), pNumber, pSize);

  int32_t total = 0;
  try {
    // The scalar arrives as text; stoi throws when it is not a number or exceeds an int, and that
    // ends the read like a database error, before the page is fetched.
    total = std::stoi(FConn->ExecSQLScalar(filterSQL(statements.count)));
  } catch (const std::exception& error) {
    LogStatementFailure(error, statements.count);
    return nullptr;
  }
  IDataSet page = Query(statements.page);
  if (page) page->setCount(total);
  return page;
}

IDataSet TDBItem::Find(const ISQLTpl& sqltpl, int32_t pNumber, int32_t pSize) {
  const ISQL sql = TemplateBuilder(sqltpl);
  return sql ? Find(sql, pNumber, pSize) : nullptr;
}

IDataSet TDBItem::Find(std::string_view tablename, const IJObject& map) {
  // The condition is never true, so this fetches the columns without rows. They decide which
  // members of `map` may become conditions, which keeps unknown names out of the SQL.
  const IDataSet probe = Query("select * from " + std::string(tablename) + " where 1<>1 ");
  if (!probe) return nullptr;
  const ISQL sql = NewSQL(tablename);
  if (map && map->O() != nullptr) {
    for (const auto& [name, value] : map->O()->members()) {
      if (probe->DS()->FindField(name) != nullptr) sql->AndEq(name, value.ValueText());
    }
  }
  // A null map, or one that names no column, reaches this point with no condition added.
  return Find(sql);
}

IDataSet TDBItem::FindByKey(std::string_view tablename, std::string_view key,
                            std::string_view Value) {
  // A blank Value is turned away because AndEq adds no condition for one, and the select would no
  // longer be limited to a key.
  if (IsBlank(tablename) || IsBlank(key) || IsBlank(Value) || !TryConn()) return nullptr;
  try {
    const ISQL sql = NewSQL(tablename);
    sql->AndEq(key, Value);
    return Find(sql);
  } catch (const std::exception& error) {
    QueueLog(DbErrorForLog(error.what()));
    return nullptr;
  }
}

TDSQuery* TDBItem::Add(std::string_view tablename) {
  if (IsBlank(tablename) || !TryConn()) return nullptr;
  try {
    // An empty result still carries the table's columns, which is all that Append needs to open a
    // new row.
    const std::string sql = filterSQL("select * from " + std::string(tablename) + " where 1=2");
    TMP_CDS->SetConnection(FConn);
    TMP_CDS->Open(sql);
    TMP_CDS->Append();
    return TMP_CDS.get();
  } catch (const std::exception& error) {
    QueueLog(DbErrorForLog(error.what()));
    return nullptr;
  }
}

TDSQuery* TDBItem::Edit(std::string_view tablename, std::string_view key, std::string_view Value,
                        TRowOutcome* outcome) {
  TRowOutcome ignored = TRowOutcome::kDone;
  // Without an `outcome` from the caller, results go to a local, so the code below can assign
  // `met` unconditionally.
  TRowOutcome& met = outcome != nullptr ? *outcome : ignored;
  if (!ReadyForKeyedRow(*this, tablename, key, Value, met)) return nullptr;
  try {
    const std::string sql = filterSQL("select * from " + std::string(tablename) + " where " +
                                      std::string(key) + " = " + QuotedSQL(Value));
    TMP_CDS->SetConnection(FConn);
    TMP_CDS->Open(sql);
    // A read that succeeds but finds no row is kNotFound and is not logged; an exception leaves
    // `met` at kFailed, as ReadyForKeyedRow set it.
    if (TMP_CDS->IsEmpty()) {
      met = TRowOutcome::kNotFound;
      return nullptr;
    }
    TMP_CDS->First();
    TMP_CDS->Edit();
    met = TRowOutcome::kDone;
    return TMP_CDS.get();
  } catch (const std::exception&) {
    // The database's message may quote the key value, so only the place is named.
    QueueLog("读取待修改的行失败:" + std::string(tablename) + "." + std::string(key));
    return nullptr;
  }
}

bool TDBItem::DelByKey(std::string_view tablename, std::string_view key, std::string_view Value,
                       TRowOutcome* outcome) {
  TRowOutcome ignored = TRowOutcome::kDone;
  TRowOutcome& met = outcome != nullptr ? *outcome : ignored;
  if (!ReadyForKeyedRow(*this, tablename, key, Value, met)) return false;
  // Built outside the try block so that the handler can pass it to LogStatementFailure.
  const std::string text = filterSQL("delete from " + std::string(tablename) + " where " +
                                     std::string(key) + "=" + QuotedSQL(Value));
  try {
    // The affected-row count separates the outcomes: 3 rows deleted gives true and kDone, 0 rows
    // gives false and kNotFound, and an exception gives false with kFailed.
    const bool deleted = FConn->ExecSQL(text) > 0;
    met = deleted ? TRowOutcome::kDone : TRowOutcome::kNotFound;
    return deleted;
  } catch (const std::exception& error) {
    LogStatementFailure(error, text);
    return false;
  }
}

// A 0 can mean a blank statement, no connection, an error or a statement that touched no row, so
// callers cannot read it as failure alone.
int32_t TDBItem::ExecSQL(std::string_view sql) {
  if (IsBlank(sql) || !TryConn()) return 0;
  const std::string text = filterSQL(sql);
  try {
    return static_cast<int32_t>(FConn->ExecSQL(text));
  } catch (const std::exception& error) {
    LogStatementFailure(error, text);
    return 0;
  }
}

int32_t TDBItem::ExecSQL(const ISQLTpl& sqltpl) {
  const ISQL sql = TemplateBuilder(sqltpl);
  return sql ? ExecSQL(ListText(sql->SQL())) : 0;
}

bool TDBItem::ExecSQL(TDSQuery* cds) {
  if (cds == nullptr || !TryConn()) return false;
  try {
    // Replaces whatever connection the caller's query had, so the statement runs on this handle's
    // database.
    cds->SetConnection(FConn);
    return cds->OpenOrExecute();
  } catch (const std::exception& error) {
    // The statement sits inside the query object, so no text is passed for the log.
    LogStatementFailure(error, {});
    return false;
  }
}

bool TDBItem::isEmpty(std::string_view tableName, std::string_view FieldKey,
                      std::string_view FieldName, std::string_view FieldDisplay,
                      const IJObject& map, TResData& res) {
  // The second handle leases its own context, so the check runs outside a transaction open on this
  // one, and the lease ends when `conn` goes out of scope.
  const IConn conn = std::make_shared<TConn>(FPool != nullptr ? *FPool : DBPool());
  const ISQL sql = NewSQL(tableName);
  sql->AndEq(FieldName, map ? map->GetS(FieldName) : std::string());
  const std::string key = map ? map->GetS(FieldKey) : std::string();
  // Editing row 7 and keeping its value "A" asks for rows with FieldName equal to "A" and FieldKey
  // other than 7, so the row does not clash with itself. A new row has a blank key and is compared
  // with the whole table.
  if (!IsBlank(key)) sql->AndNe(FieldKey, key);
  const IDataSet rows = conn->DB().Find(sql);
  if (!rows) {
    // The check could not run: report it rather than let a duplicate through.
    res.Value(-1, "数据库查询失败");
    return false;
  }
  if (rows->isEmpty()) {
    res.Value(0, "成功");
    return true;
  }
  res.Value(-1, std::string(FieldDisplay) + "已存在");
  return false;
}

}  // namespace quorlin
