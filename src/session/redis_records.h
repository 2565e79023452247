// Session records in Redis: one key per session id holding the record text
// (as Base64, see redis/redis.h), so every server on the same Redis shares the
// sessions. Each operation borrows a connection of the pool for its one
// command. Reads of an unreachable server give an empty record; failed writes
// are logged by the client.
//
// Thread safety: as the pool's; the object itself holds no state.
#pragma once

#include <string>

#include "redis/redis_pool.h"
#include "session/session_pool.h"

namespace quorlin {

class TRedisSessionRecords : public TSessionRecords {
 public:
  explicit TRedisSessionRecords(TRedisPool& pool) : pool_(pool) {}

  std::string Read(const std::string& id) override;
  // Stores the text, living the Redis section's TimeOut minutes.
  void Write(const std::string& id, const std::string& text) override;
  // Deletes the key: an empty session has no record.
  void Clear(const std::string& id) override;
  void Delete(const std::string& id) override;
  void Touch(const std::string& id, int minutes) override;

 private:
  TRedisPool& pool_;
};

}  // namespace quorlin
