// The Redis link: commands of many callers on one connection, answered on the
// link's thread, in order, through failures and restarts.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "redis/redis_link.h"
#include "redis_fixture.h"
#include "support/http_client.h"
#include "support/redis_process.h"

namespace quorlin {
namespace {

using testing::RedisAt;

// Sends `commands` and waits for their replies.
TRedisLink::TReplies SendAndWait(TRedisLink& link, std::vector<TRedisLink::TCommand> commands) {
  // The callback holds a reference to this local promise, which works because get() below blocks
  // until the value is set. The link must therefore call back exactly once: no call would hang the
  // test, and a second would throw.
  std::promise<TRedisLink::TReplies> replies;
  std::future<TRedisLink::TReplies> arrived = replies.get_future();
  link.Send(std::move(commands),
            [&replies](TRedisLink::TReplies values) { replies.set_value(std::move(values)); });
  return arrived.get();
}

// The tests here work on a server that others use at the same time, so they may touch only keys of
// their own and must delete them by name.
class RedisLinkTest : public testing::SharedRedisTest {};

TEST_F(RedisLinkTest, EachCallerGetsItsOwnRepliesInTheOrderSent) {
  // The process id keeps two runs of this test at the same time off each other's keys.
  const std::string prefix = "link-test-" + std::to_string(::getpid()) + "-";
  TRedisLink link(params_);
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  std::vector<std::thread> callers;
  // One slot per thread, sized before the threads start, so each writes its own without a lock.
  // The slots are read only after the joins.
  std::vector<std::string> faults(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    callers.emplace_back([&, t] {
      const std::string key = prefix + std::to_string(t);
      for (int i = 1; i <= kRounds; ++i) {
        // A write sent without waiting is seen by the caller's next command.
        link.Send({{"SET", key, std::to_string(i)}}, [](const TRedisLink::TReplies&) {});
        const TRedisLink::TReplies replies = SendAndWait(link, {{"GET", key}, {"INCR", key}});
        if (replies.size() != 2 || !replies[0] || replies[0]->text != std::to_string(i) ||
            !replies[1] || replies[1]->integer != i + 1) {
          faults[t] = "round " + std::to_string(i);
          return;
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "caller " << t;

  // An error reply fails its own command only.
  const TRedisLink::TReplies mixed = SendAndWait(link, {{"INCR", prefix + "text"},
                                                        {"SET", prefix + "text", "x"},
                                                        {"INCR", prefix + "text"},
                                                        {"GET", prefix + "text"}});
  ASSERT_EQ(mixed.size(), 4u);
  // The first INCR creates the key as 1, SET replaces it with a text, the second INCR fails on
  // that text, and GET still finds it.
  EXPECT_TRUE(mixed[0] && mixed[1] && mixed[3]);
  EXPECT_FALSE(mixed[2]) << "INCR of a text is an error reply";
  EXPECT_EQ(mixed[3]->text, "x");
  for (int t = 0; t < kThreads; ++t) raw_->Run({"DEL", prefix + std::to_string(t)});
  raw_->Run({"DEL", prefix + "text"});
}

TEST(RedisLinkFailureTest, FailedExchangesAnswerEveryCallerAndARestartIsSurvived) {
  testing::TRedisProcess server("Link-pw");
  TRedisLink link(RedisAt(server.port(), "Link-pw"));
  // Makes sure the link has a working connection before the server stops, so the next part tests
  // the loss of a live one.
  ASSERT_TRUE(SendAndWait(link, {{"SET", "k", "1"}}).front());

  server.Stop();
  {
    testing::LogCapture log;
    const TRedisLink::TReplies replies = SendAndWait(link, {{"GET", "k"}, {"SET", "k", "2"}});
    // A failed exchange still gives one entry per command, each empty, so callers can index the
    // replies by command.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_FALSE(replies[0]);
    EXPECT_FALSE(replies[1]);
    EXPECT_NE(log.Text().find("Redis服务连接失败"), std::string::npos);
    EXPECT_EQ(log.Text().find("Link-pw"), std::string::npos) << "no password in the log";
  }
  server.Start();
  const TRedisLink::TReplies after = SendAndWait(link, {{"SET", "k", "3"}, {"GET", "k"}});
  ASSERT_TRUE(after[0] && after[1]);
  EXPECT_EQ(after[1]->text, "3");

  // Commands still queued when the link ends are sent first.
  std::string last;
  {
    // The inner block ends this link while callbacks may still be due; they write to a string
    // declared outside it, which outlives them.
    TRedisLink ending(RedisAt(server.port(), "Link-pw"));
    for (int i = 0; i < 50; ++i) {
      ending.Send({{"SET", "k", std::to_string(i)}}, [&last, i](const TRedisLink::TReplies& r) {
        if (r.front()) last = std::to_string(i);
      });
    }
  }
  // Replies come in the order sent, so the last callback leaves 49. The read through the first
  // link then shows that the value also reached the server.
  EXPECT_EQ(last, "49");
  EXPECT_EQ(SendAndWait(link, {{"GET", "k"}}).front()->text, "49");
}

}  // namespace
}  // namespace quorlin
