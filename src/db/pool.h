// The database pool: contexts (TDBContext), each with one connection per configured
// database, lent to short-lived handles (TDB) and taken back. Contexts are made
// on demand without an upper bound and kept for reuse; a sweep thread, about
// every 10 seconds, retires one context that stayed idle past its OverTime (one
// minute after it was last taken) and removes a retired one on a later sweep,
// never below one listed context.
//
// The host registers the DBConfig connection definitions at every server start
// (setParams); contexts made under earlier definitions are not lent again.
//
// Thread safety: getDbItem, freeDbItem, Sweep and Size may be called from
// several threads at once; one lock guards the map and every listed context's
// state. A context taken out belongs to its handle alone.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/stoppable_thread.h"
#include "db/db_context.h"
#include "db/dbitem.h"

namespace quorlin {

// Registers one connection definition per member of `db_config` (DBConfig JSON
// text) in `registry`: parameter lines name=trimmed value; a "SQLite" definition's
// Database path normalised by PathFmt and, when relative, taken from the
// resource base path.
void RegisterConnectionDefs(std::string_view db_config, TDefRegistry& registry = DBManager());

class TDBPool {
 public:
  using Clock = std::function<TPoolTime()>;

  // With start_threads, the sweep thread starts at once.
  // `clock` gives "now" (the steady clock unless a test supplies one).
  explicit TDBPool(bool start_threads = true, Clock clock = {});
  // Stops the sweep thread, then frees every context (closing its connections).
  ~TDBPool();
  TDBPool(const TDBPool&) = delete;
  TDBPool& operator=(const TDBPool&) = delete;

  // Registers the definitions of Config().DBConfig anew. Idle contexts, made
  // under the earlier definitions, are closed at once; contexts in use are
  // closed when their handle gives them back. Meant for the host's start order
  // (no request in flight); safe at any time all the same.
  void setParams();
  // A context marked in use (an idle one, or a new one); nullptr, after logging
  // "获取连接池异常", when none can be made. Never waits.
  TDBContext* getDbItem();
  // Marks the context idle again; its OverTime stays as it was.
  void freeDbItem(TDBContext* dbitem);
  // One sweep (what the sweep thread runs about every 10 seconds). The pauses
  // between contexts wait on `wait` (the sweep thread's, so that a stop ends
  // the sweep); without one they just sleep.
  void Sweep(TStopWait* wait = nullptr);
  // Contexts listed, in use or not.
  size_t Size() const;
  // Contexts lent out now, and those waiting to be lent (retiring ones count in neither).
  struct TCounts {
    size_t in_use = 0;
    size_t idle = 0;
  };
  TCounts Counts() const;
  bool isClose() const { return closing_.load(); }

 private:
  void SweepLoop(TStopWait& wait);
  TPoolTime Now() const { return clock_(); }

  Clock clock_;
  // Guards DBList, outdated_ and the listed contexts' bookkeeping. Nothing
  // called while it is held calls back into the pool, and contexts are closed
  // only after it is released, so a plain mutex does.
  mutable std::mutex lock_;
  std::map<std::string, std::unique_ptr<TDBContext>> DBList;
  // Ids of contexts in use when the definitions changed: closed on return.
  std::set<std::string> outdated_;
  std::atomic<bool> closing_{false};
  TStoppableThread sweeper_;  // last: starts after every other member exists
};

// A context borrowed from a pool for the lease's lifetime: taken in the
// constructor, given back (marked idle) in the destructor. get() is nullptr when
// the pool could not make a context. Every borrow goes through a lease.
class TDBLease {
 public:
  explicit TDBLease(TDBPool& pool) : pool_(pool), item_(pool.getDbItem()) {}
  ~TDBLease() { pool_.freeDbItem(item_); }
  TDBLease(const TDBLease&) = delete;
  TDBLease& operator=(const TDBLease&) = delete;

  TDBContext* get() const { return item_; }
  TDBPool& pool() const { return pool_; }

 private:
  TDBPool& pool_;
  TDBContext* item_;
};

// The process-wide pool (created on first use; the host creates it after the
// data module and destroys it before).
TDBPool& DBPool();

}  // namespace quorlin
