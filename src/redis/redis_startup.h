// The process-wide Redis pool and the one-shot start-up task that makes it.
//
// The Redis parameters are copied from the configuration's Redis section at the
// first use that finds a host there; from then on they stay as copied until the
// process ends (the pool keeps its connections to that server).
//
// The pool is made at most once, when a host is configured: by the start-up
// task half a second after the process objects exist (the configuration is
// usually loaded by then), or by the first request that needs Redis, whichever
// comes first.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <memory>
#include <mutex>

#include "common/stoppable_thread.h"
#include "redis/redis_link.h"
#include "redis/redis_pool.h"

namespace quorlin {

class TRedisStartup {
 public:
  // Starts the one-shot task.
  TRedisStartup();
  // Stops the task if it still waits, then ends the link and destroys the pool.
  ~TRedisStartup();
  TRedisStartup(const TRedisStartup&) = delete;
  TRedisStartup& operator=(const TRedisStartup&) = delete;

  // The pool, made now when a Redis host is configured and there is none yet;
  // nullptr while no host is configured.
  TRedisPool* EnsurePool();
  // The link for callers that must not wait on their own thread
  // (redis/redis_link.h), made with the pool's parameters at its first use;
  // nullptr while no host is configured.
  TRedisLink* EnsureLink();

 private:
  std::mutex lock_;
  bool params_copied_ = false;
  TRedisParams params_;
  std::unique_ptr<TRedisPool> pool_;
  std::unique_ptr<TRedisLink> link_;

  TStoppableThread task_;  // last: starts after every other member exists
};

// The process-wide object (the host creates it in its start-up order, after the
// configuration and before the session store).
TRedisStartup& RedisStartup();

}  // namespace quorlin
