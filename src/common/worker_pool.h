// TWorkerPool: a fixed number of threads that run the jobs given to them, in
// the order they were given, each job on whichever thread is free first. It
// serves work that would otherwise keep a thread of another kind waiting (an
// action waiting on its database while an I/O thread could serve others).
//
// A job must not throw: whatever it may meet, it catches and reports itself.
//
// Thread safety: Post, Stop, Pending and the destructor may be called from any
// thread but one of the pool's own (Stop and the destructor join them).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorlin {

class TWorkerPool {
 public:
  using TJob = std::function<void()>;

  // Starts `threads` threads (at least one), named `name` for the tools that
  // list threads (cut to 15 bytes).
  TWorkerPool(size_t threads, std::string name);
  // Stop().
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Queues `job`; false (the job dropped, not run) once Stop has begun.
  bool Post(TJob job);
  // Refuses further jobs, lets the threads run every job already queued, and
  // joins them. Further calls return at once.
  void Stop();
  // Jobs queued and not yet begun.
  size_t Pending() const;
  size_t Threads() const { return threads_.size(); }

 private:
  void Work();

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TJob> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorlin
