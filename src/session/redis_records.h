// Session records in Redis: one key per session id, shared by every server on
// the same Redis. Each operation borrows a connection of the pool for its one
// round trip. Reads of an unreachable server give an empty record; failed writes
// are logged by the client.
//
// Whoever can write to Redis must not be able to make a session up (a record
// {"user":{"id":1}} under an id of their own would be the administrator), so
// every record is signed. The stored value is
//
//   s1.BASE64(record text).BASE64(digest)
//
// where "s1" names the form and the digest is HMAC-SHA256 of the session id
// and the record text, so a record is good only under the id it was written
// for. The key is derived from BackOffice.TokenKey with a label of its own
// (RecordKey): the servers that share a Redis already share that key (they
// must, to accept each other's tokens), so they agree on records with no
// further setting, and a record digest is never a token signature. A record
// that does not verify (unsigned, of an older form, signed with another key,
// changed) reads as absent and the log gets one line without its content.
// Without a usable token key nothing is stored and nothing is accepted.
//
// Thread safety: as the pool's and the link's; the object itself holds no state.
#pragma once

#include <string>
#include <string_view>

#include "redis/redis_link.h"
#include "redis/redis_pool.h"
#include "session/session_pool.h"

namespace quorlin {

class TRedisSessionRecords : public TSessionRecords {
 public:
  // Operations run on a connection borrowed from `pool`; with a `link`, the
  // ...Then operations go through it (they answer on the link's thread),
  // without one they answer at once.
  explicit TRedisSessionRecords(TRedisPool& pool, TRedisLink* link = nullptr)
      : pool_(pool), link_(link) {}

  // The record text; "" when absent, unreadable or not verified.
  std::string Read(const std::string& id) override;
  // Stores the signed text, living the Redis section's TimeOut minutes; false
  // (logged) without a usable token key or when Redis refused or failed.
  bool Write(const std::string& id, const std::string& text) override;
  // Deletes the key: an empty session has no record.
  void Clear(const std::string& id) override;
  void Delete(const std::string& id) override;
  void Touch(const std::string& id, int minutes) override;
  // Read and Touch in one round trip (GET and EXPIRE sent together).
  std::string ReadAndTouch(const std::string& id, int minutes) override;
  // Deletes every key of the issued session-id form (IsIssuedSessionIdForm)
  // by SCAN and DEL, a step at a time, so the server goes on serving the
  // other clients meanwhile. Throws std::runtime_error when a step fails
  // (the keys deleted before it stay deleted).
  size_t DeleteAll() override;
  bool AnswersLater() const override { return link_ != nullptr; }
  void ReadAndTouchThen(const std::string& id, int minutes,
                        std::function<void(std::string text)> done) override;
  // A failed write is logged, as Write's.
  void WriteThen(const std::string& id, const std::string& text,
                 std::function<void(bool stored)> done) override;
  void TouchThen(const std::string& id, int minutes, std::function<void()> done) override;

  // The key that signs records, derived from `token_key`.
  static std::string RecordKey(std::string_view token_key);
  // The stored value of `text` as the record of `id`, signed with `record_key`.
  static std::string SignedRecord(std::string_view record_key, std::string_view id,
                                  std::string_view text);

 private:
  TRedisPool& pool_;
  TRedisLink* link_;
};

}  // namespace quorlin
