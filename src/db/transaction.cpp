#include "db/transaction.h"

#include <exception>
#include <string>

#include "common/log.h"
#include "db/sql_log.h"

namespace quorlin {
namespace {

TConnection& ConnectionOf(TDBItem& db) {
  if (!db.TryConn()) throw TDBError("数据库链接失败");
  return *db.Conn();
}

}  // namespace

TTransaction::TTransaction(TDBItem& db) : db_(db), connection_(ConnectionOf(db)) {
  connection_.StartTransaction();
}

TTransaction::~TTransaction() {
  if (committed_) return;
  try {
    connection_.Rollback();
  } catch (const std::exception& error) {
    // The message of a refused ROLLBACK names the state of the link, no values.
    QueueLog("事务回滚失败:" + DbErrorForLog(error.what()));
  }
}

int64_t TTransaction::ExecSQL(std::string_view sql) {
  const std::string statement = db_.filterSQL(sql);
  try {
    return connection_.ExecSQL(statement);
  } catch (const TLinkDownError&) {
    throw;  // the log reports the outage once
  } catch (const TDBError& error) {
    LogStatementFailure(error, statement);
    throw;
  }
}

void TTransaction::commit() {
  connection_.Commit();
  committed_ = true;
}

}  // namespace quorlin
