// TRedis: a handle that borrows one connection of a pool for its lifetime and
// gives it back in its destructor; the operations of IRedis run on that
// connection. The process-wide pool (redis/redis_startup.h) lends through
// NewRedis.
//
// A handle belongs to one thread.
#pragma once

#include <memory>
#include <string>

#include "redis/redis.h"
#include "redis/redis_pool.h"

namespace quorlin {

class TRedis final : public IRedis {
 public:
  explicit TRedis(TRedisPool& pool) : pool_(pool), borrowed_(pool.GetRedis()) {}
  ~TRedis() override { pool_.FreeRedis(borrowed_->guid); }
  TRedis(const TRedis&) = delete;
  TRedis& operator=(const TRedis&) = delete;

  bool setText(const std::string& key, const std::string& value, int timerout) override {
    return borrowed_->item->setText(key, value, timerout);
  }
  bool setJSON(const std::string& key, const IJObject& value, int timerout) override {
    return borrowed_->item->setJSON(key, value, timerout);
  }
  std::string getText(const std::string& key) override { return borrowed_->item->getText(key); }
  IJObject getJSON(const std::string& key) override { return borrowed_->item->getJSON(key); }
  int64_t getCount() override { return borrowed_->item->getCount(); }
  bool remove(const std::string& key) override { return borrowed_->item->remove(key); }
  void setExpire(const std::string& key, int64_t seconds) override {
    borrowed_->item->setExpire(key, seconds);
  }
  // The borrowed connection, for commands beyond IRedis (TRedisItem::Run).
  TRedisItem& Item() { return *borrowed_->item; }

 private:
  TRedisPool& pool_;
  TRedisPoolItem* borrowed_;
};

}  // namespace quorlin
