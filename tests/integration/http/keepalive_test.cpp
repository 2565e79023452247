// Kept-alive connections: several requests on one connection, pipelined
// requests, many clients at once on several I/O threads, and a stop while
// requests are in flight (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "support/http_client.h"

namespace quorlin::testing {
namespace {

void EchoPath(TRequest& request, TResponse& response) {
  response.SetContentType("text/plain");
  response.SetContent(request.PathInfo() + " " + request.Content());
  response.SendResponse();
}

TEST_F(ServerTest, SeveralRequestsShareOneConnection) {
  EditConfig([&](TConfig& config) {
    config.ThreadCount = 1;
  });  // the single-thread set-up: no strands, no reactor locks
  Serve(EchoPath);
  THttpConnection connection(port_);
  for (int i = 0; i < 5; ++i) {
    const std::string path = "/r" + std::to_string(i);
    const auto reply = connection.Request(BuildRequest("POST", path, {}, "n" + std::to_string(i)));
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, path + " n" + std::to_string(i));
    EXPECT_NE(reply->Header("Connection"), "close");
  }
  // Two requests in one write are answered in order.
  ASSERT_TRUE(connection.Send(BuildRequest("GET", "/p1") + BuildRequest("GET", "/p2")));
  EXPECT_EQ(connection.Read()->body, "/p1 ");
  EXPECT_EQ(connection.Read()->body, "/p2 ");
  // The client's "close" ends it.
  const auto last = connection.Request(BuildRequest("GET", "/last", {{"Connection", "close"}}));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Header("Connection"), "close");
  EXPECT_TRUE(connection.WaitForClose(std::chrono::seconds(5)));
}

TEST_F(ServerTest, ManyClientsAtOnce) {
  std::atomic<int> handled{0};
  EditConfig([&](TConfig& config) { config.ThreadCount = 4; });
  Serve([&handled](TRequest& request, TResponse& response) {
    ++handled;
    EchoPath(request, response);
  });
  constexpr int kClients = 8;
  constexpr int kRequestsEach = 40;
  std::atomic<int> correct{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      THttpConnection connection(port_);
      for (int i = 0; i < kRequestsEach; ++i) {
        const std::string path = "/c" + std::to_string(c) + "/" + std::to_string(i);
        const auto reply = connection.Request(BuildRequest("GET", path));
        if (reply && reply->body == path + " ") ++correct;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(correct.load(), kClients * kRequestsEach);
  EXPECT_EQ(handled.load(), kClients * kRequestsEach);
}

// The handler holds every request until Stop has been called. Requests sent
// before the stop (being handled, read but waiting for a thread, or still in
// the system's queue of accepted connections with one I/O thread) are all
// answered in full, then their connections close; a connection that sent
// nothing is closed; afterwards nothing listens.
TEST_F(ServerTest, StopFinishesRequestsInFlight) {
  using namespace std::chrono_literals;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<int> entered{0};
    std::atomic<bool> release{false};
    EditConfig([&](TConfig& config) { config.ThreadCount = threads; });
    Serve([&](TRequest& request, TResponse& response) {
      ++entered;
      while (!release.load()) std::this_thread::sleep_for(1ms);
      EchoPath(request, response);
    });
    THttpConnection silent(port_);
    std::vector<std::unique_ptr<THttpConnection>> busy;
    for (int i = 0; i < 6; ++i) {
      busy.push_back(std::make_unique<THttpConnection>(port_));
      ASSERT_TRUE(busy.back()->Send(BuildRequest("GET", "/b" + std::to_string(i))));
    }
    while (entered.load() == 0) std::this_thread::sleep_for(1ms);
    std::thread stopper([this] { server_->Stop(); });
    std::this_thread::sleep_for(200ms);  // lets the stop begin while requests are held
    release = true;
    for (int i = 0; i < 6; ++i) {
      const auto reply = busy[i]->Read();
      ASSERT_TRUE(reply) << i;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "/b" + std::to_string(i) + " ");
      EXPECT_TRUE(busy[i]->WaitForClose(5s)) << i;
      busy[i].reset();  // the server waits for the client's close before it lets go
    }
    EXPECT_TRUE(silent.WaitForClose(5s));
    stopper.join();
    EXPECT_THROW(THttpConnection{port_}, std::runtime_error);
    server_.reset();
  }
}

// A connection that has just been answered waits with a read buffer; one
// that stays idle for a tick gives it back and waits without. Requests are
// answered alike on both sides of that change, including pipelined ones and a
// request whose head arrives in two pieces, and a stop closes an idle
// connection in either state.
TEST_F(ServerTest, ConnectionsAnswerAfterFallingIdle) {
  using namespace std::chrono;
  struct TCase {
    int threads;
    milliseconds pause;  // between requests: none, or several ticks
  };
  const TCase cases[] = {{1, 0ms}, {1, 300ms}, {4, 0ms}, {4, 300ms}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, pause " + std::to_string(c.pause.count()) +
                 " ms");
    EditConfig([&](TConfig& config) { config.ThreadCount = c.threads; });
    THTTPLimits limits;
    limits.head_timeout = 400ms;  // ticks every 100 ms
    limits.idle_timeout = 5s;
    Serve(EchoPath, limits);
    THttpConnection connection(port_);
    for (int i = 0; i < 3; ++i) {
      const std::string path = "/r" + std::to_string(i);
      const auto reply = connection.Request(BuildRequest("POST", path, {}, "n"));
      ASSERT_TRUE(reply) << i;
      EXPECT_EQ(reply->body, path + " n");
      std::this_thread::sleep_for(c.pause);
    }
    ASSERT_TRUE(connection.Send(BuildRequest("GET", "/p1") + BuildRequest("GET", "/p2")));
    EXPECT_EQ(connection.Read()->body, "/p1 ");
    EXPECT_EQ(connection.Read()->body, "/p2 ");
    std::this_thread::sleep_for(c.pause);
    const std::string split = BuildRequest("GET", "/split");
    ASSERT_TRUE(connection.Send(split.substr(0, 10)));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(connection.Send(split.substr(10)));
    EXPECT_EQ(connection.Read()->body, "/split ");
    std::this_thread::sleep_for(c.pause);
    server_->Stop();
    EXPECT_TRUE(connection.WaitForClose(5s));
    server_.reset();
  }
}

}  // namespace
}  // namespace quorlin::testing
