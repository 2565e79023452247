/*
 * Runs Redis commands over a single hiredis connection. The operations build lists of words and
 * pass them to Command, or to Commands for several at once; Commands first calls tryconn, which
 * reuses the link or opens and signs in a new one. A failed command comes back as a null reply,
 * which the operations turn into results such as false, an empty string or -1. A broken link is
 * closed through freetcp, while an error reply leaves it open. setText and getText add Base64
 * around setRaw and getRaw.
 */
#include "redis/redis_item.h"

#include <hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <utility>

#include "common/base64.h"
#include "common/log.h"
#include "common/text.h"
#include "metrics/metrics.h"

namespace quorlin {

namespace {

constexpr int kSocketBufferBytes = 102400;
// How long stored values live when neither the caller nor the configuration says.
constexpr int kFallbackMinutes = 30;
// Connecting gives up after this long when no read timeout is configured.
constexpr int kConnectSeconds = 5;

std::string Where(const TRedisParams& params) {
  return params.Host + ":" + std::to_string(params.Port);
}

}  // namespace

// The caller's minutes win over the configured ones: 20 gives 1200 seconds, and with both at 0 the
// fallback gives 1800. Widening before the multiplication keeps large minute counts from
// overflowing int.
int64_t StoredLifetimeSeconds(const TRedisParams& params, int timerout) {
  int minutes = timerout > 0 ? timerout : params.TimeOut;
  if (minutes <= 0) minutes = kFallbackMinutes;
  return static_cast<int64_t>(minutes) * 60;
}

// Defined here because the header only forward-declares redisReply and does not include hiredis.
void TRedisItem::ReplyDeleter::operator()(redisReply* reply) const {
  freeReplyObject(reply);
}

TRedisItem::TRedisItem(TRedisParams params) : params_(std::move(params)) {}

TRedisItem::~TRedisItem() {
  freetcp();
}

// Can be called repeatedly: the pointer is cleared after the free, so the destructor does not free
// the context a second time.
void TRedisItem::freetcp() {
  if (TcpClient != nullptr) redisFree(TcpClient);
  TcpClient = nullptr;
  isConn_ = false;
}

// hiredis keeps `err` set once a context has failed, so such a context counts as not connected.
bool TRedisItem::Connected() const {
  return TcpClient != nullptr && TcpClient->err == 0;
}

bool TRedisItem::StillOpen() const {
  // Between commands nothing is due from the server: a readable socket means
  // it has closed the link (or sent something unasked), so it is not reused.
  pollfd watch{TcpClient->fd, POLLIN, 0};
  // With a timeout of 0, poll returns at once. Only the result 0, no event, counts as open; a
  // readable socket, a hang-up or a failed poll leads to a reconnect. TcpClient must not be null,
  // which tryconn ensures by testing Connected first.
  return ::poll(&watch, 1, 0) == 0;
}

// Each failure path goes through freetcp, so a half-prepared connection is never kept and isConn_
// ends up false.
bool TRedisItem::tryconn() {
  if (Connected() && StillOpen()) return isConn_ = true;
  freetcp();
  const int port = params_.Port > 0 ? params_.Port : 6379;
  timeval connect_timeout{params_.ReadTimeOut > 0 ? params_.ReadTimeOut : kConnectSeconds, 0};
  TcpClient = redisConnectWithTimeout(params_.Host.c_str(), port, connect_timeout);
  // hiredis returns null when it cannot allocate a context, and otherwise reports a failed connect
  // in `err`. The error text belongs to the context, so it is copied before freetcp.
  if (TcpClient == nullptr || TcpClient->err != 0) {
    const std::string error = TcpClient != nullptr ? TcpClient->errstr : "out of memory";
    QueueLog("Redis服务连接失败:" + Where(params_) + " " + error);
    freetcp();
    return false;
  }
  // With a ReadTimeOut of 0 or less no command timeout is set; the fallback of 5 seconds covers
  // connecting only.
  if (params_.ReadTimeOut > 0) {
    const timeval read_timeout{params_.ReadTimeOut, 0};
    if (redisSetTimeout(TcpClient, read_timeout) != REDIS_OK) {
      QueueLog(std::string("Redis连接服务失败:") + TcpClient->errstr);
      freetcp();
      return false;
    }
  }
  for (const int option : {SO_RCVBUF, SO_SNDBUF}) {
    ::setsockopt(TcpClient->fd, SOL_SOCKET, option, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  }
  // AUTH goes straight to hiredis, because Command would call tryconn again, which would find the
  // socket open and set isConn_ before the sign-in. After a refusal the link is closed, or the
  // next tryconn would reuse it without signing in.
  if (!params_.PassWrod.empty()) {
    const char* argv[] = {"AUTH", params_.PassWrod.c_str()};
    const size_t lengths[] = {4, params_.PassWrod.size()};
    Reply reply(static_cast<redisReply*>(redisCommandArgv(TcpClient, 2, argv, lengths)));
    if (!reply || reply->type != REDIS_REPLY_STATUS || std::string_view(reply->str) != "OK") {
      // The reply names the failure; the password itself stays out of the log.
      QueueLog("Redis服务登录失败请检测登录密码");
      freetcp();
      return false;
    }
  }
  return isConn_ = true;
}

namespace {

// Commands that failed: no connection, no reply, or an error reply.
TCounter& RedisErrors() {
  static TCounter& errors = MetricsRegistry().Counter(
      "quorlin_redis_errors_total", "Redis commands that failed (no connection, no reply, error).");
  return errors;
}

}  // namespace

// Commands returns one entry per command even on failure, so front() exists here.
TRedisItem::Reply TRedisItem::Command(const std::vector<std::string_view>& words) {
  return std::move(Commands({words}).front());
}

// Queues the whole batch before reading a reply. Each command needs at least one word, since the
// log lines use its first. Nothing is sent again after a failure, and a null reply does not prove
// that the server left the command undone.
std::vector<TRedisItem::Reply> TRedisItem::Commands(
    const std::vector<std::vector<std::string_view>>& commands) {
  std::vector<Reply> replies(commands.size());
  if (!tryconn()) {
    RedisErrors().Add(commands.size());
    return replies;
  }
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::vector<std::string_view>& words : commands) {
    argv.clear();
    lengths.clear();
    for (const std::string_view word : words) {
      argv.push_back(word.data());
      lengths.push_back(word.size());
    }
    // hiredis copies the words into its output buffer, so argv and lengths can be reused for the
    // next command. Explicit lengths let words hold zero bytes and lack a terminator.
    if (redisAppendCommandArgv(TcpClient, static_cast<int>(argv.size()), argv.data(),
                               lengths.data()) != REDIS_OK) {
      RedisErrors().Add(commands.size());
      QueueLog("Redis命令失败:" + std::string(words.front()) + " out of memory");
      freetcp();  // commands already queued would answer the next caller
      return replies;
    }
  }
  // The first read sends every queued command in one write.
  for (size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(TcpClient, &raw) != REDIS_OK || raw == nullptr) {
      // Counts this command and those still unread: if the second of three fails, i is 1 and 2 are
      // added, while the first reply is kept.
      RedisErrors().Add(commands.size() - i);
      QueueLog(std::string("Redis命令失败:") + std::string(commands[i].front()) + " " +
               (TcpClient->errstr[0] != '\0' ? TcpClient->errstr : "no reply"));
      freetcp();  // a half-read reply would answer the next command
      return replies;
    }
    Reply reply(static_cast<redisReply*>(raw));
    if (reply->type == REDIS_REPLY_ERROR) {
      RedisErrors().Add();
      QueueLog("Redis命令失败:" + std::string(commands[i].front()) + " " +
               std::string(reply->str, reply->len));
      // The error reply was read completely, so the connection is still in step and the remaining
      // replies can be read. This entry stays null.
      continue;
    }
    replies[i] = std::move(reply);
  }
  return replies;
}

bool TRedisItem::setRaw(const std::string& key, std::string_view value, int timerout) {
  const std::string seconds = std::to_string(StoredLifetimeSeconds(params_, timerout));
  // One command stores the value and its time to live together.
  return Command({"SET", key, value, "EX", seconds}) != nullptr;
}

// An absent key answers with a nil reply, not a string, so it gives the same result as a stored
// empty value.
std::string TRedisItem::getRaw(const std::string& key) {
  const Reply reply = Command({"GET", key});
  if (!reply || reply->type != REDIS_REPLY_STRING) return {};
  return std::string(reply->str, reply->len);
}

std::string TRedisItem::getRawAndExpire(const std::string& key, int64_t seconds) {
  const std::string lifetime = std::to_string(seconds);
  // GET comes first, so the value is read even when `seconds` is 0 or less and EXPIRE deletes the
  // key. The outcome of EXPIRE does not affect the result.
  const std::vector<Reply> replies = Commands({{"GET", key}, {"EXPIRE", key, lifetime}});
  const Reply& value = replies.front();
  if (!value || value->type != REDIS_REPLY_STRING) return {};
  return std::string(value->str, value->len);
}

bool TRedisItem::setText(const std::string& key, const std::string& value, int timerout) {
  return setRaw(key, TTool::Base64EncodeBytes(value), timerout);
}

bool TRedisItem::setJSON(const std::string& key, const IJObject& value, int timerout) {
  if (!value || value->O() == nullptr) return false;
  return setText(key, value->toJSON(), timerout);
}

std::string TRedisItem::getText(const std::string& key) {
  const std::string stored = getRaw(key);
  std::string value;
  if (!TTool::Base64DecodeBytes(stored, value)) {
    QueueLog("Redis值不是Base64文本");
    return {};
  }
  return value;
}

// A failed read also reaches this method as empty text and gives an empty object, so callers
// cannot tell an outage from an absent key. Null means a blank key or a value that does not parse.
IJObject TRedisItem::getJSON(const std::string& key) {
  if (IsBlank(key)) return nullptr;
  const std::string text = getText(key);
  try {
    return NewJObject(IsBlank(text) ? std::string_view("{}") : std::string_view(text));
  } catch (const std::exception& error) {
    QueueLog(std::string("Redis值不是JSON对象:") + error.what());
    return nullptr;
  }
}

int64_t TRedisItem::getCount() {
  const Reply reply = Command({"DBSIZE"});
  return reply && reply->type == REDIS_REPLY_INTEGER ? static_cast<int64_t>(reply->integer) : -1;
}

// DEL answers 0 for an absent key, which is still a reply and therefore true.
bool TRedisItem::remove(const std::string& key) {
  return Command({"DEL", key}) != nullptr;
}

// Copies the data out so that the reply can be freed. A nil reply gives integer 0 and empty text,
// and the elements of an array reply are not carried over.
std::optional<TRedisItem::TReplyValue> TRedisItem::ValueOf(const Reply& reply) {
  if (!reply) return std::nullopt;
  TReplyValue value;
  value.integer = static_cast<int64_t>(reply->integer);
  if (reply->str != nullptr) value.text.assign(reply->str, reply->len);
  return value;
}

std::optional<TRedisItem::TReplyValue> TRedisItem::Run(const std::vector<std::string_view>& words) {
  return ValueOf(Command(words));
}

// Entries keep the order of `commands`; a failed one is nullopt at its own position.
std::vector<std::optional<TRedisItem::TReplyValue>> TRedisItem::RunAll(
    const std::vector<std::vector<std::string_view>>& commands) {
  const std::vector<Reply> replies = Commands(commands);
  std::vector<std::optional<TReplyValue>> values;
  values.reserve(replies.size());
  for (const Reply& reply : replies) values.push_back(ValueOf(reply));
  return values;
}

void TRedisItem::setExpire(const std::string& key, int64_t seconds) {
  // The temporary string lives until the whole call ends, so the view of it stays valid while the
  // command is sent.
  Command({"EXPIRE", key, std::to_string(seconds)});
}

}  // namespace quorlin
