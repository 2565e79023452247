// TRedisItem: one connection to the Redis server of the configuration's Redis
// section, opened at the first command (tryconn) and signed in with AUTH when a
// password is set. A connection the server has closed since its last use (a
// restart, an idle timeout) is noticed at the next command and opened again;
// one that failed during a command is dropped, so the next command reconnects.
//
// Log lines name the host and the error, never the password.
//
// Thread safety: none; one borrower at a time (the pool sees to that).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "redis/redis.h"

struct redisContext;
struct redisReply;

namespace quorlin {

// How long a stored value lives, in seconds: `timerout` minutes, else the
// parameters' TimeOut, else 30 minutes (a TimeOut of 0 would otherwise delete
// every value as it is written).
int64_t StoredLifetimeSeconds(const TRedisParams& params, int timerout);

class TRedisItem : public IRedis {
 public:
  explicit TRedisItem(TRedisParams params);
  ~TRedisItem() override;  // closes the connection
  TRedisItem(const TRedisItem&) = delete;
  TRedisItem& operator=(const TRedisItem&) = delete;

  // Makes sure the connection is open and signed in; false (logged) when not.
  bool tryconn();
  // Closes the connection, if any.
  void freetcp();
  // Whether the last connection check succeeded.
  bool isConn() const { return isConn_; }

  bool setText(const std::string& key, const std::string& value, int timerout) override;
  bool setJSON(const std::string& key, const IJObject& value, int timerout) override;
  std::string getText(const std::string& key) override;
  IJObject getJSON(const std::string& key) override;
  int64_t getCount() override;
  bool remove(const std::string& key) override;
  void setExpire(const std::string& key, int64_t seconds) override;

  // setText and getText without the Base64 layer, for callers that give
  // their values a form of their own (the signed session records): `value` is
  // stored as given, and getRaw gives the stored value, "" when absent or on
  // failure.
  bool setRaw(const std::string& key, std::string_view value, int timerout);
  std::string getRaw(const std::string& key);
  // getRaw of `key` and setExpire of it by `seconds`, sent together so that
  // both are answered in one round trip (a read that also renews the key's
  // time to live). The stored value; "" when absent or on failure.
  std::string getRawAndExpire(const std::string& key, int64_t seconds);

  // A command of the caller's own, for data beside the session records (such
  // as shared counters): the reply's integer or text; nullopt (logged) when
  // the command fails or the server answers an error.
  struct TReplyValue {
    int64_t integer = 0;
    std::string text;
  };
  std::optional<TReplyValue> Run(const std::vector<std::string_view>& words);
  // Commands of the caller's own sent together in one write, their replies
  // read in order: one entry each, as Run gives it.
  std::vector<std::optional<TReplyValue>> RunAll(
      const std::vector<std::vector<std::string_view>>& commands);

 private:
  struct ReplyDeleter {
    void operator()(redisReply* reply) const;
  };
  using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

  // Sends one command and reads its reply; null (logged, connection dropped)
  // when the link fails, and an error reply is logged and given back as null too.
  Reply Command(const std::vector<std::string_view>& words);
  // Sends the commands at once, then reads their replies in order; each
  // reply as Command gives it. When the link fails, every reply not yet read
  // is null and the connection is dropped.
  std::vector<Reply> Commands(const std::vector<std::vector<std::string_view>>& commands);
  bool Connected() const;
  // The live connection is still open at the far end (no close pending).
  bool StillOpen() const;
  static std::optional<TReplyValue> ValueOf(const Reply& reply);

  TRedisParams params_;
  redisContext* TcpClient = nullptr;
  bool isConn_ = false;
};

}  // namespace quorlin
