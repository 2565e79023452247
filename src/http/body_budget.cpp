/*
 * Admits bodies by raising one shared atomic count, while each reservation remembers its own part,
 * so that Release gives back exactly what Grow took.
 */
#include "http/body_budget.h"

#include "config/config.h"

namespace quorlin {

bool TBodyBudget::TryTake(uint64_t bytes, bool small_body) {
  const uint64_t limit = Limit();
  const uint64_t room = small_body ? limit : limit - limit / kReservedShare;
  uint64_t held = held_.load(std::memory_order_relaxed);
  do {
    // Testing bytes first keeps the subtraction from wrapping. A failed exchange reloads held, and
    // the test runs again.
    if (bytes > room || held > room - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

TBodyBudget& RequestBodyBudget() {
  static TBodyBudget budget(static_cast<uint64_t>(kDefaultMaxBodyMemory));
  return budget;
}

bool TBodyReservation::Grow(uint64_t bytes) {
  if (bytes == 0) return true;
  // The body's whole size counts, not this step's.
  const bool small = held_ + bytes <= TBodyBudget::kSmallBody;
  if (!budget_->TryTake(bytes, small)) return false;
  held_ += bytes;
  return true;
}

void TBodyReservation::Release() {
  if (held_ == 0) return;
  budget_->Give(held_);
  held_ = 0;
}

}  // namespace quorlin
