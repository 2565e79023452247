// TRegistrationLimiter: counts the registrations each client address made
// over a sliding window, so that one address cannot create accounts in bulk.
// Counted by each server on its own (a registration also needs a fresh
// verification code, which is what slows a script down; this is the cap).
//
// Memory is bounded as TRecentEvents bounds it.
//
// Thread safety: every operation may be called from several threads at once
// (one internal lock).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "backoffice/recent_events.h"

namespace quorlin {

class TRegistrationLimiter {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kWindow = std::chrono::hours(1);

  // `clock` tells the time (tests move it by hand).
  explicit TRegistrationLimiter(TClock clock = [] { return std::chrono::steady_clock::now(); });
  TRegistrationLimiter(const TRegistrationLimiter&) = delete;
  TRegistrationLimiter& operator=(const TRegistrationLimiter&) = delete;

  // Whether `address` made fewer than `limit` registrations within kWindow.
  bool Allowed(std::string_view address, int limit);
  // Counts one registration of `address`.
  void Record(std::string_view address, int limit);

 private:
  TClock clock_;
  std::mutex lock_;
  TRecentEvents by_address_;
};

// The limiter of the back-office's registration (created on first use).
TRegistrationLimiter& RegistrationLimiter();

}  // namespace quorlin
