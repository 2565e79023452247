/*
 * Lets borrowers open links under one mutex-guarded state: Open loops between waiting on the
 * condition variable and trying the opener, with the lock released while the opener runs. A failed
 * try and a loss passed to ReportLoss both lead to MarkDownLocked, which raises the generation; a
 * later successful open clears the down state but keeps that number. Callers keep the generation
 * that Open hands out and pass it back to ReportLoss and Outdated. LinkGateFor gives equal
 * definitions the same gate, which is how their connections share this state.
 */
#include "db/link_gate.h"

#include <algorithm>
#include <map>

#include "common/log.h"
#include "db/driver.h"

namespace quorlin {

using std::chrono::milliseconds;

namespace {

// The wait counter is fed nanoseconds while its metric is named in seconds, hence its scale of
// 1e-9: 1,500,000,000 stands for 1.5 seconds.
TCounter& GateCounter(const char* name, const char* help, const std::string& definition,
                      double scale = 1.0) {
  return MetricsRegistry().LabelledCounters(name, help, {"definition"}, scale).With({definition});
}

}  // namespace

TLinkGate::TLinkGate(std::string name, TLinkGateOptions options)
    : name_(std::move(name)),
      options_(options),
      waits_(GateCounter("quorlin_db_link_waits_total",
                         "Borrowers that waited to open a link (a turn, or the server's return).",
                         name_)),
      wait_ns_(GateCounter("quorlin_db_link_wait_seconds_total",
                           "Seconds borrowers waited to open a link.", name_, 1e-9)),
      lost_links_(GateCounter("quorlin_db_lost_links_total",
                              "Links found lost (the server closed them or went away).", name_)),
      reconnects_(GateCounter("quorlin_db_reconnects_total", "Links opened in place of a lost one.",
                              name_)) {}

std::unique_ptr<TDriverConnection> TLinkGate::Open(const Opener& open, milliseconds wait,
                                                   uint64_t& generation) {
  // Taking a turn among the links being opened is bounded too when no waiting
  // for the server is configured.
  const Clock::time_point deadline = Clock::now() + std::max(wait, options_.check_interval);
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted when the call ends, however it ends.
  struct TWaitCount {
    TLinkGate& gate;
    Clock::time_point began{};
    ~TWaitCount() {
      // A borrower that never waited still has the zero `began` and adds to neither counter.
      if (began == Clock::time_point{}) return;
      gate.waits_.Add();
      gate.wait_ns_.Add(static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began).count()));
    }
  } wait_count{*this};
  for (;;) {
    const Clock::time_point now = Clock::now();
    // Tested before the time limit, so a borrower that is already too late to wait can still
    // become the probe.
    const bool may_open = down_ ? connecting_ == 0 && now - last_attempt_ >= options_.check_interval
                                : connecting_ < options_.max_connecting;
    if (!may_open) {
      // Nobody waits for a server past the first `wait` of its outage.
      const Clock::time_point limit = down_ ? std::min(deadline, down_since_ + wait) : deadline;
      // With a wait of 2000 ms, a borrower arriving 1500 ms into an outage has its own deadline at
      // 3500 ms but gives up at 2000 ms.
      if (now >= limit) {
        if (down_) throw TLinkDownError("数据库无法连接：" + name_ + "：" + last_error_);
        throw TDBError("数据库链接打开排队超时：" + name_);
      }
      if (wait_count.began == Clock::time_point{}) wait_count.began = now;
      Clock::time_point until = limit;
      // With no open in progress, nothing signals that the next try is due, so the borrower wakes
      // itself at that time.
      if (down_ && connecting_ == 0)
        until = std::min(until, last_attempt_ + options_.check_interval);
      changed_.wait_until(lock, until);
      continue;
    }
    // The slot is taken before the lock is released; otherwise other borrowers could pass the same
    // test and exceed the limit.
    ++connecting_;
    last_attempt_ = now;
    lock.unlock();
    std::unique_ptr<TDriverConnection> link;
    std::string failure;
    try {
      link = open();
    } catch (const TDBError& error) {
      // Logged below, once per outage.
      failure = error.what();
      if (failure.empty()) failure = "unknown error";
    }
    lock.lock();
    --connecting_;
    // The check interval runs from the end of a try, so a try that took 3 seconds is still
    // followed by a full pause.
    last_attempt_ = Clock::now();
    changed_.notify_all();
    if (failure.empty()) {
      if (down_) {
        down_ = false;
        const auto outage =
            std::chrono::duration_cast<milliseconds>(last_attempt_ - down_since_).count();
        QueueLog("数据库链接已恢复：" + name_ + "（中断 " + std::to_string(outage) + " 毫秒）");
      }
      generation = generation_;
      return link;
    }
    // When several opens fail together, the first marks the server down and the rest only refresh
    // the message. The borrower then loops and keeps trying until its limit.
    if (down_) {
      last_error_ = failure;
    } else {
      MarkDownLocked(last_attempt_, "数据库链接失败：", failure);
    }
  }
}

// The caller must hold `mutex_`.
void TLinkGate::MarkDownLocked(Clock::time_point now, std::string_view what,
                               std::string_view detail) {
  down_ = true;
  down_since_ = now;
  ++generation_;
  last_error_ = detail.empty() ? "link lost" : std::string(detail);
  QueueLog(std::string(what) + name_ + (detail.empty() ? "" : "：" + std::string(detail)));
}

void TLinkGate::ReportLoss(uint64_t generation, std::string_view detail) {
  lost_links_.Add();
  const std::lock_guard<std::mutex> lock(mutex_);
  // If ten links of generation 3 break at once, the first report moves the gate to 4 and the other
  // nine no longer match, though each is counted as lost.
  if (down_ || generation != generation_) return;  // this outage is known already
  MarkDownLocked(Clock::now(), "数据库链接断开：", detail);
  // The next borrower tries at once: the server may be back already.
  last_attempt_ = Clock::time_point{};
  changed_.notify_all();
}

bool TLinkGate::Outdated(uint64_t generation) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return generation != generation_;
}

bool TLinkGate::Down() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return down_;
}

std::shared_ptr<TLinkGate> LinkGateFor(const TConnectionDef& def) {
  // Parameters enter the key in their listed order, so the same parameters in another order get a
  // separate gate.
  std::string key = def.Name + '\n' + def.DriverID;
  for (const std::string& line : def.Params) key += '\n' + line;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<TLinkGate>> gates;
  const std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<TLinkGate>& gate = gates[key];
  if (!gate) gate = std::make_shared<TLinkGate>(def.Name);
  return gate;
}

}  // namespace quorlin
