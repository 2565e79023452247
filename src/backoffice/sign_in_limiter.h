// TSignInLimiter: counts failed sign-ins (wrong user name or password) per user
// name and per client address over a sliding window, so that passwords cannot
// be guessed at full speed. A user name past its limit is refused from every
// address, which stops one guesser spreading over many addresses; the address
// limit is higher so that people behind one address do not lock each other
// out, and stops one guesser trying many names. A successful sign-in clears
// the user name's count (not the address's, or a guesser holding one account
// could reset it).
//
// With sessions in Redis (the configuration's SessionToRedis), the failures are
// counted in that Redis as well and the shared counts decide, so the limits
// hold across every server on it; while Redis is out of reach, each server's
// own counts decide.
//
// Memory is bounded: each key keeps at most its limit of failure times, and at
// most kMaxTrackedKeys keys are tracked per kind; past that the entries whose
// last failure is oldest are forgotten first.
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

struct TSignInLimits {
  int per_user = 5;
  int per_address = 50;
  std::chrono::seconds window = std::chrono::minutes(15);
};

class TSignInLimiter {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr size_t kMaxTrackedKeys = 100000;

  // `clock` tells the time (tests move it by hand).
  explicit TSignInLimiter(TClock clock = [] { return std::chrono::steady_clock::now(); });
  TSignInLimiter(const TSignInLimiter&) = delete;
  TSignInLimiter& operator=(const TSignInLimiter&) = delete;

  // Whether an attempt for `user` from `address` may be checked now: false
  // when either has reached its limit of failures within the window.
  bool Allowed(std::string_view user, std::string_view address, const TSignInLimits& limits);
  // Counts one failed attempt against both.
  void RecordFailure(std::string_view user, std::string_view address, const TSignInLimits& limits);
  // Forgets the failures of `user`.
  void RecordSuccess(std::string_view user);

 private:
  using TTimes = std::deque<std::chrono::steady_clock::time_point>;
  using TCounts = std::unordered_map<std::string, TTimes>;

  // User names are counted without regard to ASCII letter case and blanks
  // around them, as some databases compare them so.
  static std::string UserKey(std::string_view user);
  // The failures of `key` still inside the window (older ones are dropped).
  size_t Recent(TCounts& counts, const std::string& key, std::chrono::seconds window);
  void Add(TCounts& counts, const std::string& key, int limit, std::chrono::seconds window);
  // Makes room for one more key: drops keys without recent failures, then the
  // oldest ones.
  void MakeRoom(TCounts& counts, std::chrono::seconds window);

  TClock clock_;
  std::mutex lock_;
  std::chrono::steady_clock::time_point now_;  // the time of the current call
  TCounts by_user_;
  TCounts by_address_;
};

// The limiter of the back-office's sign-in (created on first use).
TSignInLimiter& SignInLimiter();

}  // namespace quorlin
