#include "session/redis_records.h"

#include "redis/redis_handle.h"

namespace quorlin {

std::string TRedisSessionRecords::Read(const std::string& id) {
  return TRedis(pool_).getText(id);
}

void TRedisSessionRecords::Write(const std::string& id, const std::string& text) {
  TRedis(pool_).setText(id, text, 0);
}

void TRedisSessionRecords::Clear(const std::string& id) {
  TRedis(pool_).remove(id);
}

void TRedisSessionRecords::Delete(const std::string& id) {
  TRedis(pool_).remove(id);
}

void TRedisSessionRecords::Touch(const std::string& id, int minutes) {
  TRedis(pool_).setExpire(id, static_cast<int64_t>(minutes) * 60);
}

}  // namespace quorlin
