#include "http/body_budget.h"

#include "config/config.h"

namespace quorlin {

bool TBodyBudget::TryTake(uint64_t bytes, bool always) {
  uint64_t held = held_.load(std::memory_order_relaxed);
  do {
    if (!always && held + bytes > Limit()) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

TBodyBudget& RequestBodyBudget() {
  static TBodyBudget budget(static_cast<uint64_t>(kDefaultMaxBodyMemory));
  return budget;
}

bool TBodyReservation::Grow(uint64_t bytes) {
  if (bytes == 0) return true;
  const bool small = held_ + bytes <= TBodyBudget::kAlwaysAdmitted;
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
