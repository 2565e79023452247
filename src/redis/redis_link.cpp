#include "redis/redis_link.h"

#include <pthread.h>
#include <sched.h>

#include <exception>
#include <string_view>
#include <utility>

#include "common/log.h"

namespace quorlin {

TRedisLink::TRedisLink(TRedisParams params)
    : params_(std::move(params)),
      item_(params_),
      thread_([this](const std::stop_token& stop) { Serve(stop); }) {}

TRedisLink::~TRedisLink() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  // Queued after the thread's last look: answered as failed, never left waiting.
  for (TQueued& queued : queue_) {
    try {
      queued.done(TReplies(queued.commands.size()));
    } catch (const std::exception& error) {
      QueueLog(std::string("Redis回复处理失败:") + error.what());
    }
  }
}

void TRedisLink::Send(std::vector<TCommand> commands, TDone done) {
  bool was_idle = false;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    was_idle = queue_.empty();
    queue_.push_back({std::move(commands), std::move(done)});
  }
  // A queue that held something already has its wake-up coming.
  if (was_idle) wake_.notify_one();
}

void TRedisLink::Serve(const std::stop_token& stop) {
  // Woken by a Send, the link does not take the core from the thread that
  // sent: that thread goes on serving its other ready connections, whose
  // commands then join the same exchange.
  const sched_param batch_priority{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch_priority);
  pthread_setname_np(pthread_self(), "quorlin-redis");
  std::vector<TQueued> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, stop, [this] { return !queue_.empty(); });
      // Asked to stop: what is queued still goes out, then the thread ends.
      if (queue_.empty()) return;
      batch.swap(queue_);
    }
    Exchange(batch);
    batch.clear();
  }
}

void TRedisLink::Exchange(std::vector<TQueued>& batch) {
  std::vector<std::vector<std::string_view>> words;
  for (const TQueued& queued : batch) {
    for (const TCommand& command : queued.commands) {
      words.emplace_back(command.begin(), command.end());
    }
  }
  TReplies replies;
  try {
    replies = item_.RunAll(words);
  } catch (const std::exception& error) {
    QueueLog(std::string("Redis命令失败:") + error.what());
    item_.freetcp();  // replies half read would answer the next exchange
  }
  replies.resize(words.size());  // what did not come back failed
  size_t next = 0;
  for (TQueued& queued : batch) {
    TReplies own;
    own.reserve(queued.commands.size());
    for (size_t i = 0; i < queued.commands.size(); ++i) own.push_back(std::move(replies[next++]));
    try {
      queued.done(std::move(own));
    } catch (const std::exception& error) {
      QueueLog(std::string("Redis回复处理失败:") + error.what());
    }
  }
}

}  // namespace quorlin
