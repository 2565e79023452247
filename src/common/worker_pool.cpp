/*
 * Runs queued jobs on a fixed set of threads that share one deque and one stop flag, both guarded
 * by lock_. Post adds at the back and wakes one thread, and Work takes from the front. Stop sets
 * the flag, wakes all threads and joins them once the deque is empty.
 */
#include "common/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace quorlin {

TWorkerPool::TWorkerPool(size_t threads, std::string name) {
  name.resize(std::min<size_t>(name.size(), 15));
  threads_.reserve(std::max<size_t>(threads, 1));
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) {
    // Work may start at once; the members it uses are declared before threads_ and so already
    // exist.
    threads_.emplace_back([this] { Work(); });
    pthread_setname_np(threads_.back().native_handle(), name.c_str());
  }
}

TWorkerPool::~TWorkerPool() {
  Stop();
}

bool TWorkerPool::Post(TJob job) {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void TWorkerPool::Stop() {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

size_t TWorkerPool::Pending() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return jobs_.size();
}

void TWorkerPool::Work() {
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and nothing is left to run
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs outside the lock, so other threads can post and take jobs meanwhile.
    job();
  }
}

}  // namespace quorlin
