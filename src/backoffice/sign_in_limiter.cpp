#include "backoffice/sign_in_limiter.h"

#include <algorithm>
#include <vector>

#include "common/text_lists.h"

namespace quorlin {

TSignInLimiter::TSignInLimiter(TClock clock) : clock_(std::move(clock)) {}

std::string TSignInLimiter::UserKey(std::string_view user) {
  return LowerCase(TrimText(user));
}

size_t TSignInLimiter::Recent(TCounts& counts, const std::string& key,
                              std::chrono::seconds window) {
  const auto found = counts.find(key);
  if (found == counts.end()) return 0;
  TTimes& times = found->second;
  while (!times.empty() && times.front() + window <= now_) times.pop_front();
  if (times.empty()) {
    counts.erase(found);
    return 0;
  }
  return times.size();
}

void TSignInLimiter::MakeRoom(TCounts& counts, std::chrono::seconds window) {
  std::erase_if(counts, [&](const auto& entry) {
    return entry.second.empty() || entry.second.back() + window <= now_;
  });
  if (counts.size() < kMaxTrackedKeys) return;
  // Still full of recent failures: forget the tenth whose last failure is oldest.
  std::vector<std::chrono::steady_clock::time_point> last;
  last.reserve(counts.size());
  for (const auto& [key, times] : counts) last.push_back(times.back());
  const auto cut = last.begin() + static_cast<std::ptrdiff_t>(last.size() / 10);
  std::nth_element(last.begin(), cut, last.end());
  const auto limit = *cut;
  std::erase_if(counts, [&](const auto& entry) { return entry.second.back() <= limit; });
}

void TSignInLimiter::Add(TCounts& counts, const std::string& key, int limit,
                         std::chrono::seconds window) {
  Recent(counts, key, window);
  if (!counts.contains(key) && counts.size() >= kMaxTrackedKeys) MakeRoom(counts, window);
  TTimes& times = counts[key];
  times.push_back(now_);
  // Only the newest `limit` failures decide whether the limit is reached.
  while (times.size() > static_cast<size_t>(std::max(limit, 1))) times.pop_front();
}

bool TSignInLimiter::Allowed(std::string_view user, std::string_view address,
                             const TSignInLimits& limits) {
  const std::lock_guard guard(lock_);
  now_ = clock_();
  return Recent(by_user_, UserKey(user), limits.window) < static_cast<size_t>(limits.per_user) &&
         Recent(by_address_, std::string(address), limits.window) <
             static_cast<size_t>(limits.per_address);
}

void TSignInLimiter::RecordFailure(std::string_view user, std::string_view address,
                                   const TSignInLimits& limits) {
  const std::lock_guard guard(lock_);
  now_ = clock_();
  Add(by_user_, UserKey(user), limits.per_user, limits.window);
  Add(by_address_, std::string(address), limits.per_address, limits.window);
}

void TSignInLimiter::RecordSuccess(std::string_view user) {
  const std::lock_guard guard(lock_);
  by_user_.erase(UserKey(user));
}

TSignInLimiter& SignInLimiter() {
  static TSignInLimiter limiter;
  return limiter;
}

}  // namespace quorlin
