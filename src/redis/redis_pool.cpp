/*
 * Lends connections from a list kept in order of creation: AddItem appends at the back, so the
 * sweep in RunClear meets the oldest first. GetRedis takes the first item that is neither lent nor
 * marked, and FreeRedis finds it again by its guid. Retirement takes two sweeps, one to set isdel
 * and a later one to erase.
 */
#include "redis/redis_pool.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include "common/log.h"
#include "common/random.h"

namespace quorlin {

namespace {

constexpr auto kItemLifetime = std::chrono::minutes(30);

}  // namespace

TRedisPool::TRedisPool(int size, TRedisParams params, bool start_thread, Clock clock)
    : initSize_(std::max(size, 1)),
      params_(std::move(params)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    for (int i = 0; i < initSize_; ++i) AddItem();
  }
  if (start_thread) sweeper_.Start([this](TStopWait& wait) { SweepLoop(wait); });
}

TRedisPool::~TRedisPool() {
  // Stopped before lock_ is taken: a sweep in progress needs that lock to finish.
  sweeper_.Stop();
  const std::lock_guard<std::mutex> guard(lock_);
  list_.clear();
}

TRedisPoolItem& TRedisPool::AddItem() {
  auto entry = std::make_unique<TRedisPoolItem>();
  entry->guid = TTool::GetGUID();
  entry->timerout = clock_() + kItemLifetime;
  entry->item = std::make_unique<TRedisItem>(params_);
  list_.push_back(std::move(entry));
  return *list_.back();
}

TRedisPoolItem* TRedisPool::GetRedis() {
  const std::lock_guard<std::mutex> guard(lock_);
  for (const auto& entry : list_) {
    if (!entry->isLock && !entry->isdel) {
      entry->isLock = true;
      return entry.get();
    }
  }
  TRedisPoolItem& added = AddItem();
  added.isLock = true;
  return &added;
}

bool TRedisPool::FreeRedis(const std::string& guid) {
  const std::lock_guard<std::mutex> guard(lock_);
  const auto found =
      std::ranges::find_if(list_, [&](const auto& entry) { return entry->guid == guid; });
  // A guid that is not listed is ignored. timerout is not renewed, so use does not extend an
  // item's life.
  if (found != list_.end()) (*found)->isLock = false;
  return true;
}

void TRedisPool::RunClear() {
  try {
    const TRedisTime now = clock_();
    const std::lock_guard<std::mutex> guard(lock_);
    const auto listed = static_cast<std::ptrdiff_t>(list_.size());
    // With initSize_ 4 and 7 items listed, 7 - 4 - 1 = 2: the two oldest are looked at. Once one
    // is erased, 6 - 4 - 1 = 1, and the search for the next item to mark covers one.
    const std::ptrdiff_t considered = listed - initSize_ - 1;
    if (considered <= 0) return;
    const auto end = std::next(list_.begin(), considered);
    const auto marked = std::find_if(list_.begin(), end, [](const auto& e) { return e->isdel; });
    // Only an idle item gets marked and GetRedis passes over marked ones, so no borrower holds the
    // item erased here.
    if (marked != end) list_.erase(marked);  // closes its connection
    // Erasing shortened the range by one; the first InitSize + 1 items stay out of it.
    const auto last = std::next(
        list_.begin(), std::min<std::ptrdiff_t>(
                           considered, static_cast<std::ptrdiff_t>(list_.size()) - initSize_ - 1));
    const auto idle_and_due = std::find_if(list_.begin(), last, [&](const auto& e) {
      return !e->isLock && !e->isdel && e->timerout <= now;
    });
    if (idle_and_due != last) (*idle_and_due)->isdel = true;
  } catch (const std::exception& error) {
    QueueLog(std::string("Redis连接池清理失败:") + error.what());
  }
}

size_t TRedisPool::Size() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return list_.size();
}

void TRedisPool::SweepLoop(TStopWait& wait) {
  while (wait.Sleep(std::chrono::seconds(1))) RunClear();
}

}  // namespace quorlin
