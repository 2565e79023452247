// The state of the database server behind one connection definition, shared by
// every connection made from that definition: whether it answers, since when
// it does not, and who is opening links to it. Through it a restart of the
// server costs latency rather than errors, a server that stays down fails fast,
// and a recovering server is not met by a storm of new links:
//
// - Opening a link goes through Open. While the server answers, at most
//   max_connecting links are being opened at once; the others wait their turn.
// - A failed open, or a lost link reported by ReportLoss, marks the server down
//   and starts a new generation: links opened before it are outdated and are
//   not used again (TConnection drops them).
// - While the server is down, one borrower at a time tries to open a link,
//   at most once per check interval; the others wait for its result. A borrower
//   waits at most `wait` from its call, and nobody waits once the outage is
//   older than `wait`: those fail at once (TLinkDownError), except one probe
//   per check interval, so that the recovery is seen.
// - The log gets one line when the server is found down (with the library's
//   message) and one when a link opens again, not one per failed request.
// - The metrics (metrics/metrics.h) count, by definition name, the borrowers
//   that waited for their turn and how long, the links found lost, and the
//   links opened to replace a lost one (NoteReconnect).
//
// Thread safety: every member may be called from several threads at once; one
// lock guards the state, and no call holds it while a link opens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "metrics/metrics.h"

namespace quorlin {

class TDriverConnection;

struct TLinkGateOptions {
  std::chrono::milliseconds check_interval{100};
  size_t max_connecting = 4;
};

class TLinkGate {
 public:
  using Clock = std::chrono::steady_clock;
  using Opener = std::function<std::unique_ptr<TDriverConnection>()>;

  // `name` is the definition name the log lines show.
  explicit TLinkGate(std::string name, TLinkGateOptions options = {});
  TLinkGate(const TLinkGate&) = delete;
  TLinkGate& operator=(const TLinkGate&) = delete;

  // A new link from `open` (which throws TDBError when the server cannot be
  // reached), waiting for the server as described above for at most `wait`.
  // `generation` receives the generation the link belongs to. Throws
  // TLinkDownError when the server stays down.
  std::unique_ptr<TDriverConnection> Open(const Opener& open, std::chrono::milliseconds wait,
                                          uint64_t& generation);
  // A link of `generation` was found lost (`detail`: the library's message, or
  // empty). The first report of a generation marks the server down.
  void ReportLoss(uint64_t generation, std::string_view detail);
  // Whether a link of `generation` was opened before the latest loss.
  bool Outdated(uint64_t generation) const;
  bool Down() const;
  // A connection opened a link in place of one it had lost.
  void NoteReconnect() { reconnects_.Add(); }

 private:
  enum class TTurn { kOpen, kWait, kFail };
  // What the caller may do now, under the lock.
  TTurn TurnLocked(Clock::time_point now, Clock::time_point deadline) const;
  void MarkDownLocked(Clock::time_point now, std::string_view what, std::string_view detail);

  const std::string name_;
  const TLinkGateOptions options_;
  TCounter& waits_;
  TCounter& wait_ns_;
  TCounter& lost_links_;
  TCounter& reconnects_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool down_ = false;
  uint64_t generation_ = 0;
  size_t connecting_ = 0;
  Clock::time_point down_since_{};
  Clock::time_point last_attempt_{};
  std::string last_error_;
};

// The gate of the server a definition names (its driver and parameters): one
// per distinct definition for the life of the process.
std::shared_ptr<TLinkGate> LinkGateFor(const TConnectionDef& def);

}  // namespace quorlin
