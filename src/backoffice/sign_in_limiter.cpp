/*
 * Decides whether a sign-in may go on from counts of recent failures, kept in Redis sorted sets
 * when sessions are there and always in three in-memory counters under lock_. A caller runs Check
 * before it verifies the password, then reports the outcome with RecordFailure or RecordSuccess;
 * Check itself adds no failure. Both reports change the local counts as well as the shared ones,
 * so the local ones can take over when a Redis read fails.
 */
#include "backoffice/sign_in_limiter.h"

#include <algorithm>
#include <optional>

#include "common/random.h"
#include "common/text_lists.h"
#include "config/config.h"
#include "metrics/metrics.h"
#include "redis/redis_handle.h"
#include "redis/redis_startup.h"

namespace quorlin {

namespace {

// With sessions in Redis, failures are counted there too, so that every server
// on that Redis (behind one load balancer) counts the same failures. Each key
// is a sorted set of failure moments in milliseconds of the system clock,
// which the servers share.
const std::string kSharedPairPrefix = "quorlin:sign-in-failures:pair:";
const std::string kSharedUserPrefix = "quorlin:sign-in-failures:user:";
const std::string kSharedAddressPrefix = "quorlin:sign-in-failures:address:";

TRedisPool* SharedStore() {
  return Config().SessionToRedis ? RedisStartup().EnsurePool() : nullptr;
}

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t Milliseconds(std::chrono::seconds window) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(window).count();
}

// The failures of `key` within the window; nullopt when Redis fails.
std::optional<int64_t> SharedRecent(TRedisItem& redis, const std::string& key,
                                    std::chrono::seconds window) {
  // The range includes its end, so a failure exactly one window old is dropped too. With a window
  // of 900000 ms and a clock at 1000000, scores up to 100000 go and 100001 stays.
  const std::string before = std::to_string(NowMilliseconds() - Milliseconds(window));
  if (!redis.Run({"ZREMRANGEBYSCORE", key, "-inf", before})) return std::nullopt;
  const auto count = redis.Run({"ZCARD", key});
  return count ? std::optional<int64_t>(count->integer) : std::nullopt;
}

// The trim counts ranks from the newest end: with a limit of 5 it removes ranks 0 to -6, which
// leaves the five newest. A limit below 1 is treated as 1 here, so the failure just added stays.
void SharedAdd(TRedisItem& redis, const std::string& key, int limit, std::chrono::seconds window) {
  const std::string now = std::to_string(NowMilliseconds());
  // A member of its own per failure: two in the same millisecond both count.
  if (!redis.Run({"ZADD", key, now, now + ":" + TTool::GetGUID()})) return;
  // Only the newest `limit` failures decide whether the limit is reached.
  redis.Run({"ZREMRANGEBYRANK", key, "0", std::to_string(-std::max(limit, 1) - 1)});
  // Each failure restarts the expiry, so a quiet key vanishes one window after its last failure,
  // when none of its members would count any more.
  redis.Run({"PEXPIRE", key, std::to_string(Milliseconds(window))});
}

}  // namespace

TSignInLimiter::TSignInLimiter(TClock clock) : clock_(std::move(clock)) {}

std::string TSignInLimiter::UserKey(std::string_view user) {
  return LowerCase(TrimText(user));
}

std::string TSignInLimiter::PairKey(std::string_view user, std::string_view address) {
  return std::string(address) + "|" + UserKey(user);
}

namespace {

// The hard limits are tested first and win over the soft one. With limits 5, 20 and 50, the counts
// 4, 20 and 49 give kNeedsCode, while 5, 20 and 49 give kRefused.
TSignInVerdict VerdictOf(int64_t pair, int64_t user, int64_t address, const TSignInLimits& limits) {
  if (pair >= limits.per_user || address >= limits.per_address) return TSignInVerdict::kRefused;
  return user >= limits.per_user_soft ? TSignInVerdict::kNeedsCode : TSignInVerdict::kAllowed;
}

}  // namespace

TSignInVerdict TSignInLimiter::Check(std::string_view user, std::string_view address,
                                     const TSignInLimits& limits) {
  if (TRedisPool* pool = SharedStore()) {
    TRedis redis(*pool);
    std::optional<int64_t> counts[3];
    const std::string keys[3] = {kSharedPairPrefix + PairKey(user, address),
                                 kSharedUserPrefix + UserKey(user),
                                 kSharedAddressPrefix + std::string(address)};
    bool reached = true;
    // One failed read ends the loop, so the shared counts decide only when all three were read and
    // are not mixed with local ones.
    for (size_t i = 0; i < 3 && reached; ++i) {
      counts[i] = SharedRecent(redis.Item(), keys[i], limits.window);
      reached = counts[i].has_value();
    }
    if (reached) return VerdictOf(*counts[0], *counts[1], *counts[2], limits);
    // Redis out of reach: this server's own counts decide.
  }
  const std::lock_guard guard(lock_);
  const auto now = clock_();
  const auto recent = [&](TRecentEvents& counts, const std::string& key) {
    return static_cast<int64_t>(counts.Count(key, now, limits.window));
  };
  return VerdictOf(recent(by_pair_, PairKey(user, address)), recent(by_user_, UserKey(user)),
                   recent(by_address_, std::string(address)), limits);
}

void TSignInLimiter::RecordFailure(std::string_view user, std::string_view address,
                                   const TSignInLimits& limits) {
  static TCounter& failures =
      MetricsRegistry().Counter("quorlin_sign_in_failures_total",
                                "Back-office sign-ins refused for a wrong name or password.");
  failures.Add();
  if (TRedisPool* pool = SharedStore()) {
    TRedis redis(*pool);
    SharedAdd(redis.Item(), kSharedPairPrefix + PairKey(user, address), limits.per_user,
              limits.window);
    SharedAdd(redis.Item(), kSharedUserPrefix + UserKey(user), limits.per_user_soft, limits.window);
    SharedAdd(redis.Item(), kSharedAddressPrefix + std::string(address), limits.per_address,
              limits.window);
  }
  const std::lock_guard guard(lock_);
  // Read under the lock, so with the steady clock the times added to a counter do not run
  // backwards between threads.
  const auto now = clock_();
  by_pair_.Add(PairKey(user, address), now, limits.window, limits.per_user);
  by_user_.Add(UserKey(user), now, limits.window, limits.per_user_soft);
  by_address_.Add(std::string(address), now, limits.window, limits.per_address);
}

void TSignInLimiter::RecordSuccess(std::string_view user, std::string_view address) {
  // Check prefers the shared counts, so clearing the local ones alone would leave the user limited
  // by the old failures.
  if (TRedisPool* pool = SharedStore()) {
    TRedis redis(*pool);
    redis.remove(kSharedPairPrefix + PairKey(user, address));
    redis.remove(kSharedUserPrefix + UserKey(user));
  }
  const std::lock_guard guard(lock_);
  by_pair_.Forget(PairKey(user, address));
  by_user_.Forget(UserKey(user));
}

// One limiter serves the whole process, so browser sign-ins and token requests add to the same
// local counts.
TSignInLimiter& SignInLimiter() {
  static TSignInLimiter limiter;
  return limiter;
}

}  // namespace quorlin
