/*
 * Binds a handle to the first connection of its leased context; each `use` repoints the same
 * lazily made TDBI, so a pointer returned earlier follows the latest name.
 */
#include "db/db.h"

#include <memory>
#include <string>

namespace quorlin {

TDB::TDB(TDBPool& pool) : lease_(pool) {
  setPool(&pool);
  if (lease_.get() != nullptr) Bind(lease_.get()->GetFirstConn());
}

TDB::~TDB() = default;

TDBI* TDB::use(std::string_view DbName) {
  if (!sdb) {
    sdb = std::make_unique<TDBI>();
    sdb->setPool(&lease_.pool());
  }
  TDBContext* context = lease_.get();
  if (context != nullptr) sdb->Bind(context->findDb(DbName));
  return sdb.get();
}

IConn NewConn() {
  return std::make_shared<TConn>();
}

}  // namespace quorlin
