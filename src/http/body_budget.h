// The process-wide budget for request bodies held in memory. Every body the
// server reads counts against it from its first byte (or its declared length)
// until its request has been answered, whatever its size: a body that would
// take the total past the limit is refused, and the server answers 503 with
// Retry-After. The limit is Server.MaxBodyMemory (256 MiB by default), set
// when a server starts.
//
// A share of the limit (kReservedShare, an eighth) is kept for small bodies
// (up to kSmallBody bytes, ordinary forms): larger bodies may only fill the
// rest, so a crowd of large uploads cannot turn every form away, while the
// total held never passes the limit.
//
// Thread safety: the budget is shared by every I/O thread (lock-free counters);
// a TBodyReservation belongs to one request and is used by one thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorlin {

class TBodyBudget {
 public:
  static constexpr uint64_t kSmallBody = 64 * 1024;
  static constexpr uint64_t kReservedShare = 8;  // a body larger than kSmallBody leaves limit/8

  explicit TBodyBudget(uint64_t limit) : limit_(limit) {}
  TBodyBudget(const TBodyBudget&) = delete;
  TBodyBudget& operator=(const TBodyBudget&) = delete;

  void SetLimit(uint64_t limit) { limit_.store(limit, std::memory_order_relaxed); }
  uint64_t Limit() const { return limit_.load(std::memory_order_relaxed); }
  // Bytes held by all reservations now.
  uint64_t Held() const { return held_.load(std::memory_order_relaxed); }

  // Adds `bytes` to the total unless the total would pass the limit (for a
  // small body) or the limit less the reserved share (for a large one). True
  // when added.
  bool TryTake(uint64_t bytes, bool small_body);
  void Give(uint64_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> limit_;
  std::atomic<uint64_t> held_{0};
};

// The budget of the process's servers.
TBodyBudget& RequestBodyBudget();

// What one request body holds of a budget; gives it back when released or
// destroyed.
class TBodyReservation {
 public:
  explicit TBodyReservation(TBodyBudget& budget) : budget_(&budget) {}
  ~TBodyReservation() { Release(); }
  TBodyReservation(const TBodyReservation&) = delete;
  TBodyReservation& operator=(const TBodyReservation&) = delete;

  // Counts `bytes` more for this body; false (nothing counted) when the budget
  // has no room for them (see TBodyBudget::TryTake).
  bool Grow(uint64_t bytes);
  void Release();
  uint64_t Held() const { return held_; }

 private:
  TBodyBudget* budget_;
  uint64_t held_ = 0;
};

}  // namespace quorlin
