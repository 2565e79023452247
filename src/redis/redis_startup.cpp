/*
 * Creates the pool and the link on demand under one mutex. Both are built from the same params_
 * copy, and EnsureLink goes through EnsurePool so that the copy exists first.
 */
#include "redis/redis_startup.h"

#include <chrono>

#include "common/text.h"
#include "config/config.h"

namespace quorlin {

TRedisStartup::TRedisStartup()
    : task_([this](TStopWait& wait) {
        if (wait.Sleep(std::chrono::milliseconds(500))) EnsurePool();
      }) {}

TRedisStartup::~TRedisStartup() {
  task_.Stop();
  const std::lock_guard<std::mutex> guard(lock_);
  link_.reset();
  pool_.reset();
}

TRedisPool* TRedisStartup::EnsurePool() {
  const std::lock_guard<std::mutex> guard(lock_);
  if (pool_) return pool_.get();
  if (!params_copied_) {
    params_ = Config().redis;
    params_copied_ = !IsBlank(params_.Host);
    // A blank host leaves the flag false, so the next call reads the configuration again.
    if (!params_copied_) return nullptr;
  }
  pool_ = std::make_unique<TRedisPool>(params_.InitSize, params_);
  return pool_.get();
}

TRedisLink* TRedisStartup::EnsureLink() {
  // Called before lock_ is taken: EnsurePool locks the same non-recursive mutex.
  if (EnsurePool() == nullptr) return nullptr;
  const std::lock_guard<std::mutex> guard(lock_);
  if (!link_) link_ = std::make_unique<TRedisLink>(params_);
  return link_.get();
}

TRedisStartup& RedisStartup() {
  static TRedisStartup startup;
  return startup;
}

}  // namespace quorlin
