// TConnectionWatch: the clock of a server's connections. The server sweeps it
// once per tick; a sweep ticks every busy connection (which then checks the
// time limit of what it is doing) and ends the waits of idle ones: those that
// have waited for a next request for the idle limit, or all of them when the
// server stops. A connection arms no timer of its own: a timer and its
// pending wait would cost an idle connection more memory than the rest of it,
// and a busy one an allocation that outlives its requests.
//
// Each connection is on the busy list, on the idle list or on neither. An
// idle wait is timed from when the connection joins the idle list; the list
// keeps that order, so a sweep looks at the oldest waits only and stops at
// the first that may go on.
//
// Thread safety: every operation takes the watch's own lock. A connection is
// told under that lock, from the sweeping thread, and must not call the watch
// from there; one on a strand of its own acts on its own executor. A
// connection must leave the watch (Forget) before it is destroyed.
#pragma once

#include <chrono>
#include <mutex>

namespace quorlin {

class TConnectionWatch;

class TWatchedConnection {
 public:
  TWatchedConnection() = default;
  TWatchedConnection(const TWatchedConnection&) = delete;
  TWatchedConnection& operator=(const TWatchedConnection&) = delete;

  // A tick, while on the busy list.
  virtual void OnTick() = 0;
  // The sweep took this connection off the idle list: its wait has lasted the
  // idle limit (`stopping` false) or the server stops (`stopping` true).
  virtual void OnIdleEnded(bool stopping) = 0;

 protected:
  ~TWatchedConnection() = default;

 private:
  friend class TConnectionWatch;
  TWatchedConnection* prev_ = nullptr;  // both null while on no list
  TWatchedConnection* next_ = nullptr;
  std::chrono::steady_clock::time_point idle_since_{};
};

class TConnectionWatch {
 public:
  TConnectionWatch();
  TConnectionWatch(const TConnectionWatch&) = delete;
  TConnectionWatch& operator=(const TConnectionWatch&) = delete;

  // Puts `connection` on the busy list, off any other.
  void WatchBusy(TWatchedConnection& connection);
  // Puts `connection` on the idle list, off any other, waiting from now on.
  void WatchIdle(TWatchedConnection& connection);
  // Takes `connection` off its list; nothing when it is on none.
  void Forget(TWatchedConnection& connection);
  // Ticks every busy connection; then takes off the idle list, oldest first,
  // and tells, each connection that has waited `idle_limit` or longer at
  // `now`, or with `stopping` every idle connection.
  void Sweep(std::chrono::steady_clock::time_point now,
             std::chrono::steady_clock::duration idle_limit, bool stopping);

 private:
  // The ends of a list: its next is the first connection, its prev the last.
  struct TEnds final : TWatchedConnection {
    TEnds() { Clear(); }
    void Clear() { prev_ = next_ = this; }
    void OnTick() override {}
    void OnIdleEnded(bool) override {}
  };

  static void Append(TEnds& list, TWatchedConnection& connection);
  static void Unlink(TWatchedConnection& connection);

  std::mutex lock_;
  TEnds busy_;
  TEnds idle_;
};

}  // namespace quorlin
