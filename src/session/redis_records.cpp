#include "session/redis_records.h"

#include <atomic>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/log.h"
#include "config/config.h"
#include "redis/redis_handle.h"

namespace quorlin {
namespace {

constexpr std::string_view kRecordForm = "s1";
constexpr std::string_view kRecordKeyLabel = "quorlin session record key 1";

// HMAC-SHA256 of the id and the text; the id's length comes first, so no
// other pair of id and text gives the same input.
std::string Digest(std::string_view record_key, std::string_view id, std::string_view text) {
  return HmacSha256(record_key, std::string(kRecordForm) + ":" + std::to_string(id.size()) + ":" +
                                    std::string(id) + std::string(text));
}

// The record key of the current configuration; nullopt (logged once a
// process) without a usable token key.
std::optional<std::string> CurrentRecordKey() {
  const std::string& token_key = Config().BackOffice.TokenKey;
  if (IsUsableTokenKey(token_key)) {
    // Derived once per thread and token key rather than once per record: the
    // derivation is an HMAC of its own, as costly as the record's.
    thread_local std::string derived_from;
    thread_local std::string derived;
    if (derived.empty() || !EqualInConstantTime(derived_from, token_key)) {
      derived = TRedisSessionRecords::RecordKey(token_key);
      derived_from = token_key;
    }
    return derived;
  }
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    QueueLog(
        "Redis会话记录无法签名：未配置令牌签名密钥 BackOffice.TokenKey，会话不保存也不接受；"
        "运行 quorlin --init-db 生成随机密钥");
  }
  return std::nullopt;
}

// The record text of a stored value that verifies under `id`; nullopt otherwise.
std::optional<std::string> VerifiedText(std::string_view record_key, std::string_view id,
                                        std::string_view stored) {
  const std::string prefix = std::string(kRecordForm) + ".";
  if (!stored.starts_with(prefix)) return std::nullopt;
  stored.remove_prefix(prefix.size());
  const size_t dot = stored.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string text;
  std::string digest;
  if (!TTool::Base64DecodeBytes(stored.substr(0, dot), text) ||
      !TTool::Base64DecodeBytes(stored.substr(dot + 1), digest) ||
      !EqualInConstantTime(digest, Digest(record_key, id, text))) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::string TRedisSessionRecords::RecordKey(std::string_view token_key) {
  return HmacSha256(token_key, kRecordKeyLabel);
}

std::string TRedisSessionRecords::SignedRecord(std::string_view record_key, std::string_view id,
                                               std::string_view text) {
  return std::string(kRecordForm) + "." + TTool::Base64EncodeBytes(text) + "." +
         TTool::Base64EncodeBytes(Digest(record_key, id, text));
}

namespace {

// One step of a SCAN over the keys matching ARGV[2], from cursor ARGV[1]: deletes
// the keys it finds and answers "<next cursor> <keys deleted>".
constexpr std::string_view kDeleteStep =
    "local step = redis.call('SCAN', ARGV[1], 'MATCH', ARGV[2], 'COUNT', 500) "
    "local deleted = 0 "
    "for _, key in ipairs(step[2]) do deleted = deleted + redis.call('DEL', key) end "
    "return step[1] .. ' ' .. deleted";

// The glob of an issued session id: 32 upper-case hexadecimal digits.
std::string SessionIdPattern() {
  std::string pattern;
  for (int i = 0; i < 32; ++i) pattern += "[0-9A-F]";
  return pattern;
}

}  // namespace

namespace {

// The record text of the stored value of `id`; "" when it is blank or does
// not verify.
std::string VerifiedRecord(const std::string& id, const std::string& stored) {
  if (stored.empty()) return {};
  const std::optional<std::string> key = CurrentRecordKey();
  if (!key) return {};
  std::optional<std::string> text = VerifiedText(*key, id, stored);
  if (!text) {
    QueueLog("Redis中的会话记录未通过签名校验，按不存在处理（记录被改动，或不是本站服务器写入）");
    return {};
  }
  return std::move(*text);
}

}  // namespace

std::string TRedisSessionRecords::Read(const std::string& id) {
  return VerifiedRecord(id, TRedis(pool_).Item().getRaw(id));
}

std::string TRedisSessionRecords::ReadAndTouch(const std::string& id, int minutes) {
  return VerifiedRecord(
      id, TRedis(pool_).Item().getRawAndExpire(id, static_cast<int64_t>(minutes) * 60));
}

bool TRedisSessionRecords::Write(const std::string& id, const std::string& text) {
  const std::optional<std::string> key = CurrentRecordKey();
  if (!key) return false;
  return TRedis(pool_).Item().setRaw(id, SignedRecord(*key, id, text), 0);
}

void TRedisSessionRecords::Clear(const std::string& id) {
  TRedis(pool_).remove(id);
}

void TRedisSessionRecords::Delete(const std::string& id) {
  TRedis(pool_).remove(id);
}

size_t TRedisSessionRecords::DeleteAll() {
  TRedis redis(pool_);
  const std::string pattern = SessionIdPattern();
  std::string cursor = "0";
  size_t deleted = 0;
  do {
    const auto reply = redis.Item().Run({"EVAL", kDeleteStep, "0", cursor, pattern});
    const std::string_view text = reply ? std::string_view(reply->text) : std::string_view();
    const size_t blank = text.find(' ');
    size_t step_deleted = 0;
    if (blank == std::string_view::npos ||
        std::from_chars(text.data() + blank + 1, text.data() + text.size(), step_deleted).ec !=
            std::errc()) {
      throw std::runtime_error("删除Redis中的会话失败");
    }
    cursor = std::string(text.substr(0, blank));
    deleted += step_deleted;
  } while (cursor != "0");
  return deleted;
}

void TRedisSessionRecords::ReadAndTouchThen(const std::string& id, int minutes,
                                            std::function<void(std::string text)> done) {
  if (link_ == nullptr) return TSessionRecords::ReadAndTouchThen(id, minutes, std::move(done));
  link_->Send({{"GET", id}, {"EXPIRE", id, std::to_string(static_cast<int64_t>(minutes) * 60)}},
              [id, done = std::move(done)](TRedisLink::TReplies replies) {
                const auto& value = replies.front();
                done(VerifiedRecord(id, value ? value->text : std::string()));
              });
}

void TRedisSessionRecords::WriteThen(const std::string& id, const std::string& text,
                                     std::function<void(bool stored)> done) {
  if (link_ == nullptr) return TSessionRecords::WriteThen(id, text, std::move(done));
  const std::optional<std::string> key = CurrentRecordKey();
  if (!key) return done(false);
  // One command stores the record and its time to live together.
  link_->Send({{"SET", id, SignedRecord(*key, id, text), "EX",
                std::to_string(StoredLifetimeSeconds(link_->Params(), 0))}},
              [done = std::move(done)](TRedisLink::TReplies replies) {
                done(replies.front().has_value());
              });
}

void TRedisSessionRecords::TouchThen(const std::string& id, int minutes,
                                     std::function<void()> done) {
  if (link_ == nullptr) return TSessionRecords::TouchThen(id, minutes, std::move(done));
  link_->Send({{"EXPIRE", id, std::to_string(static_cast<int64_t>(minutes) * 60)}},
              [done = std::move(done)](const TRedisLink::TReplies&) { done(); });
}

void TRedisSessionRecords::Touch(const std::string& id, int minutes) {
  TRedis(pool_).setExpire(id, static_cast<int64_t>(minutes) * 60);
}

}  // namespace quorlin
