/*
 * Keeps the event times of each key in the order they were added, so expired ones leave from the
 * front and the back is the latest. Count prunes one key; Add prunes it, makes room if needed,
 * then appends.
 */
#include "backoffice/recent_events.h"

#include <algorithm>
#include <vector>

namespace quorlin {

size_t TRecentEvents::Count(const std::string& key, TTime now, std::chrono::seconds window) {
  const auto found = events_.find(key);
  if (found == events_.end()) return 0;
  std::deque<TTime>& times = found->second;
  while (!times.empty() && times.front() + window <= now) times.pop_front();
  if (times.empty()) {
    events_.erase(found);
    return 0;
  }
  return times.size();
}

void TRecentEvents::Add(const std::string& key, TTime now, std::chrono::seconds window, int keep) {
  // Called for its pruning: a key whose events have all expired leaves the map here and then
  // counts as new against kMaxKeys.
  Count(key, now, window);
  if (!events_.contains(key) && events_.size() >= kMaxKeys) MakeRoom(now, window);
  std::deque<TTime>& times = events_[key];
  times.push_back(now);
  while (times.size() > static_cast<size_t>(std::max(keep, 1))) times.pop_front();
}

void TRecentEvents::MakeRoom(TTime now, std::chrono::seconds window) {
  std::erase_if(events_, [&](const auto& entry) {
    return entry.second.empty() || entry.second.back() + window <= now;
  });
  if (events_.size() < kMaxKeys) return;
  // Still full of recent events: forget the tenth whose last event is oldest.
  std::vector<TTime> last;
  last.reserve(events_.size());
  for (const auto& [key, times] : events_) last.push_back(times.back());
  // With 100000 keys the cut is index 10000; keys tied with that time go too, so slightly more
  // than a tenth is dropped.
  const auto cut = last.begin() + static_cast<std::ptrdiff_t>(last.size() / 10);
  std::nth_element(last.begin(), cut, last.end());
  const TTime limit = *cut;
  std::erase_if(events_, [&](const auto& entry) { return entry.second.back() <= limit; });
}

}  // namespace quorlin
