/*
 * Puts a lock and a clock around one TRecentEvents keyed by address, which Allowed counts and
 * Record adds to.
 */
#include "backoffice/registration_limiter.h"

#include <algorithm>

namespace quorlin {

TRegistrationLimiter::TRegistrationLimiter(TClock clock) : clock_(std::move(clock)) {}

bool TRegistrationLimiter::Allowed(std::string_view address, int limit) {
  const std::lock_guard guard(lock_);
  // A limit of zero or less becomes 0, which no count is below, so nothing is allowed.
  return by_address_.Count(std::string(address), clock_(), kWindow) <
         static_cast<size_t>(std::max(limit, 0));
}

void TRegistrationLimiter::Record(std::string_view address, int limit) {
  const std::lock_guard guard(lock_);
  by_address_.Add(std::string(address), clock_(), kWindow, limit);
}

TRegistrationLimiter& RegistrationLimiter() {
  static TRegistrationLimiter limiter;
  return limiter;
}

}  // namespace quorlin
