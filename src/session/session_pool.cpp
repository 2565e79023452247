#include "session/session_pool.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/text_lists.h"
#include "config/config.h"
#include "redis/redis_startup.h"
#include "session/redis_records.h"

namespace quorlin {

namespace {

// Blocks from this size on are mapped on their own, and free memory above the
// top of a heap beyond it is returned (see the constructor).
constexpr int kAllocatorThresholdBytes = 1 << 20;

}  // namespace

// Records kept in the pool's own values map.
class TSessionPool::MemoryRecords : public TSessionRecords {
 public:
  explicit MemoryRecords(TSessionPool& pool) : pool_(pool) {}
  std::string Read(const std::string& id) override { return pool_.getValueByKey(id); }
  bool Write(const std::string& id, const std::string& text) override {
    return pool_.setValueByKey(id, text);
  }
  // The id stays known, with its expiry, and its record becomes empty.
  void Clear(const std::string& id) override { pool_.setValueByKey(id, ""); }
  void Delete(const std::string& id) override {
    const std::lock_guard<std::mutex> guard(pool_.values_lock_);
    pool_.SessionLs_vlue.erase(id);
  }
  void Touch(const std::string& /*id*/, int /*minutes*/) override {}
  size_t DeleteAll() override {
    const std::lock_guard<std::mutex> guard(pool_.values_lock_);
    const size_t count = pool_.SessionLs_vlue.size();
    pool_.SessionLs_vlue = {};
    return count;
  }

 private:
  TSessionPool& pool_;
};

TSessionPool::TSessionPool(std::chrono::milliseconds sweep_interval)
    : memory_records_(std::make_shared<MemoryRecords>(*this)),
      sweeper_([this, sweep_interval](TStopWait& wait) { Run(wait, sweep_interval); }) {
#ifdef __GLIBC__
  // After a large block is freed the allocator raises its trimming threshold
  // (up to 64 MiB), and malloc_trim does not release the free top of an I/O
  // thread's heap: the records of an expired crowd of sessions then stayed
  // with the process (8 MB of 100,000 in about half the runs). Fixed
  // thresholds keep both the sweep's trim and free() giving memory back.
  mallopt(M_MMAP_THRESHOLD, kAllocatorThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, kAllocatorThresholdBytes);
#endif
}

TSessionPool::~TSessionPool() {
  sweeper_.Stop();
}

void TSessionPool::Run(TStopWait& wait, std::chrono::milliseconds sweep_interval) {
  while (wait.Sleep(sweep_interval)) Sweep(Now());
}

std::string TSessionPool::getValueByKey(const std::string& sessionid) const {
  try {
    const std::lock_guard<std::mutex> guard(values_lock_);
    const auto found = SessionLs_vlue.find(sessionid);
    return found == SessionLs_vlue.end() ? std::string() : found->second;
  } catch (const std::exception&) {
    QueueLog("getValueByKey error");
    return {};
  }
}

std::string TSessionPool::getTimeroutByKey(const std::string& sessionid) const {
  try {
    const std::lock_guard<std::mutex> guard(timeouts_lock_);
    const auto found = SessionLs_timerout.find(sessionid);
    return found == SessionLs_timerout.end() ? std::string() : found->second;
  } catch (const std::exception&) {
    QueueLog("getTimeroutByKey error");
    return {};
  }
}

bool TSessionPool::setValueByKey(const std::string& sessionid, const std::string& value) {
  try {
    const std::lock_guard<std::mutex> guard(values_lock_);
    SessionLs_vlue.insert_or_assign(sessionid, value);
  } catch (const std::exception&) {
    QueueLog("session error2");
  }
  return true;
}

bool TSessionPool::setTimeroutByKey(const std::string& sessionid, const std::string& timerout) {
  const size_t limit = static_cast<size_t>(std::max(1, Config().session_limit));
  bool over_limit = false;
  try {
    const std::lock_guard<std::mutex> guard(timeouts_lock_);
    const bool added = SessionLs_timerout.insert_or_assign(sessionid, timerout).second;
    over_limit = added && SessionLs_timerout.size() > limit;
  } catch (const std::exception&) {
    QueueLog("session error1");
  }
  if (over_limit) RemoveEarliest(limit - std::min(limit - 1, limit / 100 + 1));
  return true;
}

void TSessionPool::RemoveEarliest(size_t keep) {
  if (removing_earliest_.exchange(true)) return;  // another thread is at it
  if (!limit_logged_.exchange(true)) {
    QueueLog("会话数已达上限" + std::to_string(Config().session_limit) + "，最早到期的会话被移除");
  }
  std::vector<std::pair<TDateTime, std::string>> by_expiry;
  {
    const std::lock_guard<std::mutex> guard(timeouts_lock_);
    by_expiry.reserve(SessionLs_timerout.size());
    for (const auto& [id, expiry] : SessionLs_timerout) {
      // An unreadable expiry counts as the earliest.
      by_expiry.emplace_back(TextToDateTime(expiry).value_or(TDateTime{}), id);
    }
  }
  if (by_expiry.size() > keep) {
    const auto cut = by_expiry.begin() + static_cast<std::ptrdiff_t>(by_expiry.size() - keep);
    std::nth_element(by_expiry.begin(), cut, by_expiry.end());
    for (auto entry = by_expiry.begin(); entry != cut; ++entry) DropListed(entry->second);
  }
  removing_earliest_ = false;
}

bool TSessionPool::editTimerOut(const std::string& sessionid, const std::string& value) {
  const std::lock_guard<std::mutex> guard(timeouts_lock_);
  if (const auto found = SessionLs_timerout.find(sessionid); found != SessionLs_timerout.end()) {
    found->second = value;
  }
  return true;
}

bool TSessionPool::deleteSession(const std::string& key) {
  bool known = true;
  {
    const std::lock_guard<std::mutex> values_guard(values_lock_);
    const std::lock_guard<std::mutex> timeouts_guard(timeouts_lock_);
    known = !SessionLs_timerout.empty();
    if (known) {
      SessionLs_timerout.erase(key);
      SessionLs_vlue.erase(key);
    }
  }
  // The Redis record goes even when this server lists no session: another
  // server behind the same load balancer may have written it.
  if (Config().SessionToRedis) {
    try {
      Records()->Delete(key);
    } catch (const std::exception&) {
      // The session id is a visitor's credential: it stays out of the log.
      QueueLog("删除Redis中的会话失败");
      return false;
    }
  }
  return known;
}

bool TSessionPool::DropListed(const std::string& id) {
  if (!Config().SessionToRedis) return deleteSession(id);
  // The Redis record is shared: another server may have served the visitor
  // since this one last did, and its time to live, which every server pushes
  // forward, decides when it goes.
  const std::lock_guard<std::mutex> timeouts_guard(timeouts_lock_);
  return SessionLs_timerout.erase(id) > 0;
}

void TSessionPool::delAllSessioin() {
  const std::lock_guard<std::mutex> values_guard(values_lock_);
  const std::lock_guard<std::mutex> timeouts_guard(timeouts_lock_);
  SessionLs_vlue = {};
  SessionLs_timerout = {};
}

size_t TSessionPool::RemoveAll() {
  size_t listed = 0;
  {
    const std::lock_guard<std::mutex> values_guard(values_lock_);
    const std::lock_guard<std::mutex> timeouts_guard(timeouts_lock_);
    listed = SessionLs_timerout.size();
    SessionLs_vlue = {};
    SessionLs_timerout = {};
  }
  if (!Config().SessionToRedis) return listed;
  return Records()->DeleteAll();
}

void TSessionPool::getAllSession(std::vector<std::string>& list) const {
  std::unordered_map<std::string, std::string> snapshot;
  {
    const std::lock_guard<std::mutex> guard(timeouts_lock_);
    snapshot = SessionLs_timerout;
  }
  size_t n = 0;
  for (const auto& [id, expiry] : snapshot) {
    list.push_back("[" + std::to_string(n++) + "] KEY:" + id + " TimeOut:" + expiry);
  }
}

size_t TSessionPool::Sweep(TDateTime now) {
  const size_t removed = RemoveExpired(now);
  // Back under the limit: reaching it again is worth a log line again.
  if (Count() < static_cast<size_t>(std::max(1, Config().session_limit))) limit_logged_ = false;
  if (removed > 0) ReleaseSpareBuckets();  // after the snapshot is gone
  return removed;
}

size_t TSessionPool::RemoveExpired(TDateTime now) {
  // A deque, not one large block: freeing a block of many megabytes makes the
  // allocator raise its trimming threshold and keep freed memory from then on.
  std::deque<std::pair<std::string, std::string>> snapshot;
  {
    const std::lock_guard<std::mutex> guard(timeouts_lock_);
    snapshot.assign(SessionLs_timerout.begin(), SessionLs_timerout.end());
  }
  size_t removed = 0;
  for (const auto& [id, expiry] : snapshot) {
    if (TrimText(expiry).empty()) continue;
    const std::optional<TDateTime> moment = TextToDateTime(expiry);
    if (moment && *moment <= now && DropListed(id)) ++removed;
  }
  return removed;
}

void TSessionPool::ReleaseSpareBuckets() {
  bool shrunk = false;
  {
    const std::lock_guard<std::mutex> values_guard(values_lock_);
    const std::lock_guard<std::mutex> timeouts_guard(timeouts_lock_);
    // A map keeps the bucket array of its largest size; give it back once a crowd
    // of sessions has left, so an expired burst does not hold memory for good.
    for (auto* map : {&SessionLs_vlue, &SessionLs_timerout}) {
      if (map->size() < map->bucket_count() / 4) {
        map->rehash(0);
        shrunk = true;
      }
    }
  }
#ifdef __GLIBC__
  // The freed records sit in the allocator's free lists; hand whole free pages
  // back to the system as well.
  if (shrunk) malloc_trim(0);
#endif
}

size_t TSessionPool::Count() const {
  const std::lock_guard<std::mutex> guard(timeouts_lock_);
  return SessionLs_timerout.size();
}

std::shared_ptr<TSessionRecords> TSessionPool::Records() {
  if (!Config().SessionToRedis) return memory_records_;
  const std::lock_guard<std::mutex> guard(redis_lock_);
  if (!redis_records_) {
    TRedisPool* pool = RedisStartup().EnsurePool();
    if (pool == nullptr) throw std::runtime_error("Redis session store is not available");
    redis_records_ = std::make_shared<TRedisSessionRecords>(*pool, RedisStartup().EnsureLink());
  }
  return redis_records_;
}

void TSessionPool::SetRedisRecords(std::shared_ptr<TSessionRecords> records) {
  const std::lock_guard<std::mutex> guard(redis_lock_);
  redis_records_ = std::move(records);
}

TSessionPool& SessionPool() {
  static TSessionPool pool;
  return pool;
}

}  // namespace quorlin
