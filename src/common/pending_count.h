// TPendingCount: operations in flight whose outcomes arrive on another thread
// (commands a request sent to Redis through a link), and what is to happen
// once none is left: a function to call (the request resumes without any
// thread waiting for it) or a thread that waits.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace quorlin {

class TPendingCount {
 public:
  // One more operation in flight.
  void Add();
  // One has ended (`failed` when it did not do its work); the last one calls
  // the function WhenNoneLeft left, on this thread, and wakes Wait.
  void Done(bool failed = false);
  // Calls `then` once nothing is in flight: at once, on this thread, when that
  // is so now; else on the thread of the last Done. One function at a time.
  void WhenNoneLeft(std::function<void()> then);
  // Blocks until nothing is in flight.
  void Wait();
  // Whether anything is in flight now.
  bool Busy() const;
  // Whether an operation that ended failed, since the last call (which clears it).
  bool TakeFailure();

 private:
  mutable std::mutex lock_;
  std::condition_variable idle_;
  size_t in_flight_ = 0;
  bool failed_ = false;
  std::function<void()> then_;
};

}  // namespace quorlin
