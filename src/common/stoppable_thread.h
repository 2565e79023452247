// TStoppableThread: a background thread that does its work in timed steps and
// ends promptly when its owner asks. The body receives a TStopWait; each of its
// Sleep calls waits the step, or returns false at once when a stop is asked,
// so that a thread asleep for ten seconds still ends in no time at shutdown.
//
// The owner declares the thread after every member the body uses (so that it
// starts once they exist) and calls Stop() in its destructor before it frees
// what the body touches; the thread's own destructor stops it too.
//
// Thread safety: Start, Stop and the destructor are for the owner's thread;
// the TStopWait belongs to the body's thread alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quorlin {

class TStopWait {
 public:
  explicit TStopWait(std::stop_token token) : token_(std::move(token)) {}
  TStopWait(const TStopWait&) = delete;
  TStopWait& operator=(const TStopWait&) = delete;

  // Waits `duration`; true when it passed, false as soon as a stop is asked
  // (at once when it was asked already).
  template <class Rep, class Period>
  bool Sleep(std::chrono::duration<Rep, Period> duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, token_, duration, [] { return false; });
    return !token_.stop_requested();
  }
  bool StopRequested() const { return token_.stop_requested(); }

 private:
  std::stop_token token_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
};

class TStoppableThread {
 public:
  using Body = std::function<void(TStopWait&)>;

  TStoppableThread() = default;  // no thread until Start
  explicit TStoppableThread(Body body) { Start(std::move(body)); }
  ~TStoppableThread() { Stop(); }
  TStoppableThread(const TStoppableThread&) = delete;
  TStoppableThread& operator=(const TStoppableThread&) = delete;

  // Runs `body` on a new thread; at most once.
  void Start(Body body);
  // Asks the body to stop, wakes its Sleep and waits for it to return. Does
  // nothing when no thread runs; never call it from the body.
  void Stop();

 private:
  std::jthread thread_;
};

}  // namespace quorlin
