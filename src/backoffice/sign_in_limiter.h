// TSignInLimiter: counts failed sign-ins (wrong user name or password) over a
// sliding window, so that passwords cannot be guessed at full speed, without
// letting a stranger lock a user out:
//   - per pair (user name, client address): the hard limit. A guesser is
//     refused for that name from that address; the same name signing in from
//     another address is not touched by it.
//   - per client address, whatever the name: the hard limit of an address,
//     higher so that people behind one address do not lock each other out; it
//     stops one guesser trying many names.
//   - per user name from every address together: the soft limit, against one
//     guesser spread over many addresses. Past it the name is not refused but
//     asks for proof of a person: only a sign-in that came with a fresh
//     verification code is checked (the browser sign-in), not one without
//     (tokens for programs).
// A successful sign-in clears the pair's count and the name's soft count (not
// the address's, or a guesser holding one account could reset it).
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
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "backoffice/recent_events.h"

namespace quorlin {

struct TSignInLimits {
  int per_user = 5;  // per pair (user name, address)
  int per_user_soft = 20;
  int per_address = 50;
  std::chrono::seconds window = std::chrono::minutes(15);
};

// What may happen to one attempt.
enum class TSignInVerdict {
  kAllowed,
  kNeedsCode,  // the name is past its soft limit: only with a fresh verification code
  kRefused,    // the pair or the address is past its hard limit
};

class TSignInLimiter {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr size_t kMaxTrackedKeys = TRecentEvents::kMaxKeys;

  // `clock` tells the time (tests move it by hand).
  explicit TSignInLimiter(TClock clock = [] { return std::chrono::steady_clock::now(); });
  TSignInLimiter(const TSignInLimiter&) = delete;
  TSignInLimiter& operator=(const TSignInLimiter&) = delete;

  // Whether an attempt for `user` from `address` may be checked now: kRefused
  // when the pair or the address has reached its limit within the window,
  // kNeedsCode when only the name's soft limit is reached.
  TSignInVerdict Check(std::string_view user, std::string_view address,
                       const TSignInLimits& limits);
  // Counts one failed attempt against the pair, the address and the name.
  void RecordFailure(std::string_view user, std::string_view address, const TSignInLimits& limits);
  // Forgets the failures of `user` from `address` and the name's soft count.
  void RecordSuccess(std::string_view user, std::string_view address);

 private:
  // User names are counted without regard to ASCII letter case and blanks
  // around them, as some databases compare them so.
  static std::string UserKey(std::string_view user);
  // The address first: an address holds no "|", so no two pairs share a key.
  static std::string PairKey(std::string_view user, std::string_view address);

  TClock clock_;
  std::mutex lock_;
  TRecentEvents by_pair_;
  TRecentEvents by_user_;
  TRecentEvents by_address_;
};

// The limiter of the back-office's sign-in (created on first use).
TSignInLimiter& SignInLimiter();

}  // namespace quorlin
