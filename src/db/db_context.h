// A pooled database context (TDBContext): one connection per configured
// database, owned and closed by the context, and the pool's bookkeeping for
// it (its id, whether it is idle, lent or retired, and when it may retire).
// The pool (db/pool.h) makes contexts and lends them; handles (TDB, db/db.h)
// borrow one and run their work on its connections through TDBItem.
//
// Thread safety: the pool reads and changes the bookkeeping under its own
// lock. A context lent out belongs to the handle that holds it; only that
// handle's thread uses its connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace quorlin {

using TPoolTime = std::chrono::steady_clock::time_point;

class TDBContext {
 public:
  // One connection per member of `db_config` (DBConfig JSON text), in member
  // order, named after the member; none is opened yet. Throws TDBError when
  // `db_config` declares no database.
  explicit TDBContext(std::string_view db_config);
  TDBContext(const TDBContext&) = delete;
  TDBContext& operator=(const TDBContext&) = delete;

  // The connection of the default database (the first member).
  TConnection* GetFirstConn() const { return ConnList.front().get(); }
  // The connection with that definition name (case-sensitive); nullptr, after
  // logging the name + "数据库名称未配置", when there is none.
  TConnection* findDb(std::string_view DbName);
  // TConnection::RetireLostLink on each connection (the pool, when lending).
  void RetireLostLinks();

  // ---- The pool's bookkeeping (read and set under the pool's lock).
  const std::string& ID() const { return FID; }
  void setID(std::string id) { FID = std::move(id); }
  // The pool's state code: idle, in use or retired (see db/pool.cpp).
  int32_t DbState() const { return FDbState; }
  void setDbState(int32_t state) { FDbState = state; }
  // When an idle context may be retired.
  TPoolTime OverTime() const { return FOverTime; }
  void setOverTime(TPoolTime when) { FOverTime = when; }

 private:
  std::mutex lock_;  // guards walks of the list
  std::vector<std::unique_ptr<TConnection>> ConnList;
  std::string FID;
  int32_t FDbState = 0;
  TPoolTime FOverTime{};
};

}  // namespace quorlin
