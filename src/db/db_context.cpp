/*
 * Builds one unopened connection per configured database and finds them by walking the list in
 * member order. The constructor throws rather than leave the list empty, which is why GetFirstConn
 * can take the front unchecked.
 */
#include "db/db_context.h"

#include "common/json.h"
#include "common/log.h"

namespace quorlin {

TDBContext::TDBContext(std::string_view db_config) {
  const IJObject config = NewJObject(db_config);
  if (config->O() != nullptr) {
    for (const auto& member : config->O()->members()) {
      ConnList.push_back(std::make_unique<TConnection>(member.first));
    }
  }
  if (ConnList.empty()) throw TDBError("no database is configured");
}

void TDBContext::RetireLostLinks() {
  const std::lock_guard<std::mutex> lock(lock_);
  for (const auto& connection : ConnList) connection->RetireLostLink();
}

TConnection* TDBContext::findDb(std::string_view DbName) {
  {
    const std::lock_guard<std::mutex> lock(lock_);
    for (const auto& connection : ConnList) {
      if (connection->ConnectionDefName() == DbName) return connection.get();
    }
  }
  // The inner block has ended, so lock_ is not held while logging.
  QueueLog(std::string(DbName) + "数据库名称未配置");
  return nullptr;
}

}  // namespace quorlin
