/*
 * Keeps the count, the failure flag and the waiting function under one lock, so the Done that
 * reaches zero hands on the continuation and wakes waiters.
 */
#include "common/pending_count.h"

#include <utility>

namespace quorlin {

void TPendingCount::Add() {
  const std::lock_guard<std::mutex> guard(lock_);
  ++in_flight_;
}

void TPendingCount::Done(bool failed) {
  std::function<void()> then;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    if (failed) failed_ = true;
    if (in_flight_ > 0) --in_flight_;
    if (in_flight_ > 0) return;
    // Emptying then_ under the lock makes it run once. The call itself comes after unlocking,
    // because the function may use this object again and the mutex is not recursive.
    then = std::move(then_);
    then_ = nullptr;
  }
  idle_.notify_all();
  if (then) then();
}

void TPendingCount::WhenNoneLeft(std::function<void()> then) {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    if (in_flight_ > 0) {
      then_ = std::move(then);
      return;
    }
  }
  then();
}

void TPendingCount::Wait() {
  std::unique_lock<std::mutex> lock(lock_);
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}

bool TPendingCount::Busy() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return in_flight_ > 0;
}

bool TPendingCount::TakeFailure() {
  const std::lock_guard<std::mutex> guard(lock_);
  return std::exchange(failed_, false);
}

}  // namespace quorlin
