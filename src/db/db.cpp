#include "db/db.h"

#include <memory>
#include <string>

namespace quorlin {

TDB::TDB(TDBPool& pool) : TDBItem(false), lease_(pool) {
  setPool(&pool);
  if (lease_.get() == nullptr) return;
  Conn = lease_.get()->Conn;
  setDriverName(Conn ? Conn->DriverID() : std::string());
}

TDB::~TDB() = default;

TDBI* TDB::use(std::string_view DbName) {
  if (!sdb) {
    sdb = std::make_unique<TDBI>();
    sdb->setPool(&lease_.pool());
  }
  TDBItem* context = lease_.get();
  if (context == nullptr) return sdb.get();
  context->SetConn(DbName);
  sdb->Conn = context->Conn;
  sdb->setDriverName(context->DriverName());
  return sdb.get();
}

IConn NewConn() {
  return std::make_shared<TConn>();
}

}  // namespace quorlin
