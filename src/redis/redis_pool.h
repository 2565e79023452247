// TRedisPool: connections to the Redis server (TRedisItem), lent one borrower
// at a time and taken back. It starts with InitSize items (at least one, each
// connecting at its first command) and makes a new item whenever all are lent,
// without an upper bound. Every item may retire 30 minutes after it was made:
// a sweep thread, about once a second, removes the item it marked on an
// earlier sweep and marks the first idle item past that moment, one of each
// per sweep, oldest first. The sweep never takes the pool below InitSize + 1
// items: it looks only at the items in front of the last InitSize + 1.
//
// Thread safety: GetRedis, FreeRedis, RunClear and Size may be called from
// several threads at once; one lock guards the list and each item's flags. A
// lent item's connection belongs to its borrower alone and is used without
// the lock.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "common/stoppable_thread.h"
#include "config/config.h"
#include "redis/redis_item.h"

namespace quorlin {

using TRedisTime = std::chrono::steady_clock::time_point;

struct TRedisPoolItem {
  bool isLock = false;  // lent out
  std::string guid;     // names the item for FreeRedis
  TRedisTime timerout;  // made + 30 minutes: from then on the item may retire
  bool isdel = false;   // marked for retirement: no longer lent
  std::unique_ptr<TRedisItem> item;
};

class TRedisPool {
 public:
  using Clock = std::function<TRedisTime()>;

  // Makes max(size, 1) items for `params`; with start_thread the sweep thread
  // runs at once. `clock` gives "now" (the steady clock unless a test supplies one).
  TRedisPool(int size, TRedisParams params, bool start_thread = true, Clock clock = {});
  // Destroy: stops the sweep, then closes every item. No item may be lent then.
  ~TRedisPool();
  TRedisPool(const TRedisPool&) = delete;
  TRedisPool& operator=(const TRedisPool&) = delete;

  // The first idle item not marked for retirement, or a new one; marked lent.
  TRedisPoolItem* GetRedis();
  // Marks the item named `guid` idle again; always true.
  bool FreeRedis(const std::string& guid);
  // One sweep (what the thread runs about once a second).
  void RunClear();
  // Items listed, lent or not.
  size_t Size() const;
  int initSize() const { return initSize_; }

 private:
  TRedisPoolItem& AddItem();  // under lock_
  void SweepLoop(TStopWait& wait);

  const int initSize_;
  const TRedisParams params_;
  Clock clock_;
  mutable std::mutex lock_;
  std::list<std::unique_ptr<TRedisPoolItem>> list_;

  TStoppableThread sweeper_;  // last: starts after every other member exists
};

}  // namespace quorlin
