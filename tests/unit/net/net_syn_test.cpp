// TNetSyn without a peer: where and when the callback comes. A blank URL makes
// no request, so these show the delivery alone; they also run under
// ThreadSanitizer (label tsan).
#include "net/net_syn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorlin {
namespace {

TReqParam BlankRequest() {
  TReqParam request;
  request.Init();
  request.URL = "  ";
  return request;
}

// A request that cannot be made still ends in a callback with the outcome
// "no answer"; run in the caller's thread, before Create returns.
TEST(NetSynTest, ABlankUrlAnswersNoAnswerOnTheCallersThread) {
  const TReqParam request = BlankRequest();
  std::optional<TResParam> outcome;
  std::thread::id callback_thread;
  TNetSyn::Create(
      request,
      [&](const TResParam& result) {
        outcome = result;
        callback_thread = std::this_thread::get_id();
      },
      false);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(callback_thread, std::this_thread::get_id());
  EXPECT_FALSE(outcome->isOK);
  EXPECT_EQ(outcome->StatCode, 404);
  EXPECT_EQ(outcome->Message_, "网络链接异常！");
  EXPECT_EQ(outcome->Body, "");
}

TEST(NetSynTest, HttpTypeFollowsTheMethod) {
  struct Case {
    TNetMethod method;
    const char* type;
  };
  for (const Case c : {Case{TNetMethod::sGet, "GET"}, Case{TNetMethod::sPost, "POST"},
                       Case{TNetMethod::sPostFile, "POSTFILE"}, Case{TNetMethod::sNone, "GET"}}) {
    TReqParam request;
    request.Method = c.method;
    EXPECT_EQ(TNetSyn(request, nullptr, true).HttpType, c.type);
  }
}

// Several at once: each callback comes once, on a thread of its own request.
TEST(NetSynTest, AsyncRequestsCallBackOnTheirOwnThreads) {
  constexpr int kRequests = 8;
  std::vector<std::promise<std::thread::id>> called(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    TNetSyn::Create(
        BlankRequest(),
        [&called, i](const TResParam& outcome) {
          EXPECT_EQ(outcome.StatCode, 404);
          called[i].set_value(std::this_thread::get_id());
        },
        true);
  }
  for (auto& promise : called) {
    auto thread = promise.get_future();
    ASSERT_EQ(thread.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(thread.get(), std::this_thread::get_id());
  }
}

// A stand-in for a window's event loop: work posted from other threads runs on
// the thread that serves the queue, and the poster waits for it.
class TEventLoop {
 public:
  bool Post(const std::function<void()>& work) {
    std::promise<void> ran;
    {
      // Notified under the lock: once it is released the loop may serve the
      // work, return and be gone.
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back([&] {
        work();
        ran.set_value();
      });
      wake_.notify_all();
    }
    ran.get_future().wait();
    return true;
  }
  // Serves posted work until `done` holds.
  void ServeUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done()) {
      wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !queue_.empty(); });
      while (!queue_.empty()) {
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        lock.lock();
      }
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

// Removes the runner when the test ends, whatever happens.
struct TRunnerGuard {
  explicit TRunnerGuard(TMainThreadRunner runner) { SetMainThreadRunner(std::move(runner)); }
  ~TRunnerGuard() { SetMainThreadRunner(nullptr); }
};

TEST(NetSynTest, TheCallbackRunsOnTheMainThreadWhenARunnerIsInstalled) {
  TEventLoop loop;
  const TRunnerGuard runner([&loop](const std::function<void()>& work) { return loop.Post(work); });
  std::atomic<bool> called{false};
  std::thread::id callback_thread;
  TNetSyn::Create(
      BlankRequest(),
      [&](const TResParam&) {
        callback_thread = std::this_thread::get_id();
        called = true;
      },
      true);
  loop.ServeUntil([&] { return called.load(); });
  EXPECT_EQ(callback_thread, std::this_thread::get_id());
}

// A runner whose loop has ended refuses the work: the request's own thread
// calls back instead, so the callback still comes.
TEST(NetSynTest, ARunnerThatRefusesLeavesTheCallbackToTheRequestsThread) {
  const TRunnerGuard runner([](const std::function<void()>&) { return false; });
  std::promise<std::thread::id> called;
  TNetSyn::Create(
      BlankRequest(), [&](const TResParam&) { called.set_value(std::this_thread::get_id()); },
      true);
  auto thread = called.get_future();
  ASSERT_EQ(thread.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(thread.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quorlin
