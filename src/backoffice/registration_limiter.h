// TRegistrationLimiter: counts the registrations each client address made
// over a sliding window, so that one address cannot create accounts in bulk.
// Counted by each server on its own (a registration also needs a fresh
// verification code, which is what slows a script down; this is the cap).
//
// Memory is bounded: each address keeps at most its limit of times, and at
// most kMaxTrackedAddresses addresses are tracked; past that the addresses
// without registrations in the window are forgotten, then all of them.
//
// Thread safety: every operation may be called from several threads at once
// (one internal lock).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorlin {

class TRegistrationLimiter {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr size_t kMaxTrackedAddresses = 100000;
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
  using TTimes = std::deque<std::chrono::steady_clock::time_point>;
  // The times of `address` still inside the window, older ones dropped.
  size_t Recent(const std::string& address, std::chrono::steady_clock::time_point now);

  TClock clock_;
  std::mutex lock_;
  std::unordered_map<std::string, TTimes> by_address_;
};

// The limiter of the back-office's registration (created on first use).
TRegistrationLimiter& RegistrationLimiter();

}  // namespace quorlin
