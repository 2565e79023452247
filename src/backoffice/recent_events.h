// TRecentEvents: the moments of recent events per key over a sliding window
// (failed sign-ins of a name, registrations of an address), for the limits
// that count them.
//
// Memory is bounded: each key keeps at most the number of moments its limit
// needs, and at most kMaxKeys keys are kept; past that the keys without an
// event in the window are dropped, then the tenth whose last event is oldest.
//
// Not thread-safe: its owner's lock guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

namespace quorlin {

class TRecentEvents {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  static constexpr size_t kMaxKeys = 100000;

  // The events of `key` within `window` before `now`; older ones are dropped.
  size_t Count(const std::string& key, TTime now, std::chrono::seconds window);
  // Records one event of `key` at `now`, keeping only the newest `keep` (at
  // least one): no limit looks further back than its own size.
  void Add(const std::string& key, TTime now, std::chrono::seconds window, int keep);
  void Forget(const std::string& key) { events_.erase(key); }

 private:
  void MakeRoom(TTime now, std::chrono::seconds window);

  std::unordered_map<std::string, std::deque<TTime>> events_;
};

}  // namespace quorlin
