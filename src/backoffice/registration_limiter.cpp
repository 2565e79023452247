#include "backoffice/registration_limiter.h"

#include <algorithm>

namespace quorlin {

TRegistrationLimiter::TRegistrationLimiter(TClock clock) : clock_(std::move(clock)) {}

size_t TRegistrationLimiter::Recent(const std::string& address,
                                    std::chrono::steady_clock::time_point now) {
  const auto found = by_address_.find(address);
  if (found == by_address_.end()) return 0;
  TTimes& times = found->second;
  while (!times.empty() && times.front() + kWindow <= now) times.pop_front();
  if (times.empty()) {
    by_address_.erase(found);
    return 0;
  }
  return times.size();
}

bool TRegistrationLimiter::Allowed(std::string_view address, int limit) {
  const std::lock_guard guard(lock_);
  return Recent(std::string(address), clock_()) < static_cast<size_t>(std::max(limit, 0));
}

void TRegistrationLimiter::Record(std::string_view address, int limit) {
  const std::lock_guard guard(lock_);
  const auto now = clock_();
  const std::string key(address);
  Recent(key, now);
  if (!by_address_.contains(key) && by_address_.size() >= kMaxTrackedAddresses) {
    std::erase_if(by_address_, [&](const auto& entry) {
      return entry.second.empty() || entry.second.back() + kWindow <= now;
    });
    if (by_address_.size() >= kMaxTrackedAddresses) by_address_.clear();
  }
  TTimes& times = by_address_[key];
  times.push_back(now);
  while (times.size() > static_cast<size_t>(std::max(limit, 1))) times.pop_front();
}

TRegistrationLimiter& RegistrationLimiter() {
  static TRegistrationLimiter limiter;
  return limiter;
}

}  // namespace quorlin
