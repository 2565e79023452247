// TRedisLink: one connection to Redis (a TRedisItem of its own) served by a
// thread of its own, for callers that must not wait for a reply on their own
// thread (an I/O thread serving many connections). Send queues commands and
// returns at once; the link's thread sends everything queued in one write,
// reads the replies in order and hands each caller its own. Commands queued
// while the link waits for a reply go out together in the next write, so one
// exchange with Redis serves many callers, and the server's thread and Redis
// trade places once per exchange rather than once per command.
//
// Commands reach Redis in the order they were queued (one connection, one
// queue): a command queued after another's reply has arrived sees its effect.
// Failures are as TRedisItem's: logged, the failed commands' replies nullopt,
// and the connection opened again at the next exchange.
//
// Thread safety: Send may be called from any thread, also from a `done`
// function. `done` runs on the link's thread; it must not throw and must not
// wait for another reply of the link.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "redis/redis_item.h"

namespace quorlin {

class TRedisLink {
 public:
  using TCommand = std::vector<std::string>;
  using TReplies = std::vector<std::optional<TRedisItem::TReplyValue>>;
  using TDone = std::function<void(TReplies)>;

  // Starts the link's thread; the connection opens at the first exchange.
  explicit TRedisLink(TRedisParams params);
  // Serves what is queued, then ends the thread.
  ~TRedisLink();
  TRedisLink(const TRedisLink&) = delete;
  TRedisLink& operator=(const TRedisLink&) = delete;

  // Queues `commands` (sent together, in order); `done` gets one reply for
  // each, as TRedisItem::RunAll gives them.
  void Send(std::vector<TCommand> commands, TDone done);
  const TRedisParams& Params() const { return params_; }

 private:
  struct TQueued {
    std::vector<TCommand> commands;
    TDone done;
  };

  void Serve(const std::stop_token& stop);
  // One exchange: every command of `batch` in one write, then the replies.
  void Exchange(std::vector<TQueued>& batch);

  const TRedisParams params_;
  TRedisItem item_;  // the link thread's alone
  std::mutex lock_;
  std::condition_variable_any wake_;
  std::vector<TQueued> queue_;
  std::jthread thread_;  // last: starts after every other member exists
};

}  // namespace quorlin
