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

// Requests a client sends at once are answered in order, whatever ends the
// batch: the last request whole, a request whose rest the client sends only
// after reading the answers before it, a malformed request, "close".
TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  using namespace std::chrono_literals;
  const auto get = [](const std::string& path) { return BuildRequest("GET", path); };
  struct TExpected {
    int status;
    std::string body;
    bool to_head = false;  // the answer to a HEAD request: no body follows
  };
  struct TCase {
    const char* name;
    std::string first_write;   // sent at once
    std::string second_write;  // sent once the answers expected so far have come
    std::vector<TExpected> answers;
    size_t answers_before_second_write;
    bool closes;  // the server closes after the last answer
  };
  std::string twenty;
  std::vector<TExpected> twenty_answers;
  for (int i = 0; i < 20; ++i) {
    twenty += get("/n" + std::to_string(i));
    twenty_answers.push_back({200, "/n" + std::to_string(i) + " "});
  }
  const std::string big(40000, 'x');
  const std::string fourth = get("/4");
  const std::vector<TCase> cases = {
      {"twenty small requests", twenty, "", twenty_answers, 20, false},
      {"a request with a body, a large answer and a HEAD among them",
       get("/1") + BuildRequest("POST", "/2", {}, "body") + get("/big") +
           BuildRequest("HEAD", "/3") + get("/4"),
       "",
       {{200, "/1 "}, {200, "/2 body"}, {200, big}, {200, "", true}, {200, "/4 "}},
       5,
       false},
      {"the last request cut in two",
       get("/1") + get("/2") + get("/3") + fourth.substr(0, 12),
       fourth.substr(12),
       {{200, "/1 "}, {200, "/2 "}, {200, "/3 "}, {200, "/4 "}},
       3,
       false},
      {"a malformed request",
       get("/1") + get("/2") + "NOT A REQUEST\r\n\r\n" + get("/3"),
       "",
       {{200, "/1 "}, {200, "/2 "}, {400, ""}},
       3,
       true},
      {"close in the last request",
       get("/1") + get("/2") + BuildRequest("GET", "/3", {{"Connection", "close"}}),
       "",
       {{200, "/1 "}, {200, "/2 "}, {200, "/3 "}},
       3,
       true},
  };
  for (const int threads : {1, 4}) {
    EditConfig([&](TConfig& config) { config.ThreadCount = threads; });
    Serve([&big](TRequest& request, TResponse& response) {
      if (request.PathInfo() != "/big") return EchoPath(request, response);
      response.SetContentType("text/plain");
      response.SetContent(big);
      response.SendResponse();
    });
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      THttpConnection connection(port_);
      ASSERT_TRUE(connection.Send(c.first_write));
      for (size_t i = 0; i < c.answers.size(); ++i) {
        if (i == c.answers_before_second_write) {
          ASSERT_TRUE(connection.Send(c.second_write));
        }
        const auto reply = connection.Read(5s, c.answers[i].to_head);
        ASSERT_TRUE(reply) << "answer " << i;
        EXPECT_EQ(reply->status, c.answers[i].status) << "answer " << i;
        if (c.answers[i].status == 200) {
          EXPECT_EQ(reply->body, c.answers[i].body) << "answer " << i;
        }
      }
      if (c.closes) {
        EXPECT_TRUE(connection.WaitForClose(5s));
      }
    }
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

// A connection that has just been answered reads the next request into its
// read page. A request that fills the page is read on at once: the socket
// still holds the rest, and no readiness report will come for bytes that have
// already arrived.
TEST_F(ServerTest, RequestsLargerThanTheReadPageAreReadWhole) {
  using namespace std::chrono_literals;
  const std::string body(20000, 'b');
  const std::string long_header(10000, 'h');
  const std::string pipelined_body(3000, 'p');
  // Pads the path of a GET request to exactly the read page's 8192 bytes.
  const std::string padding(8192 - BuildRequest("GET", "/").size(), 'x');
  struct TCase {
    const char* name;
    std::string write;  // sent at once after a first request was answered
    std::vector<std::string> bodies;
  };
  const std::vector<TCase> cases = {
      {"a body larger than the page", BuildRequest("POST", "/body", {}, body), {"/body " + body}},
      {"a head larger than the page",
       BuildRequest("GET", "/head", {{"X-Long", long_header}}),
       {"/head "}},
      {"pipelined requests larger than the page together",
       BuildRequest("POST", "/a", {}, pipelined_body) +
           BuildRequest("POST", "/b", {}, pipelined_body) +
           BuildRequest("POST", "/c", {}, pipelined_body),
       {"/a " + pipelined_body, "/b " + pipelined_body, "/c " + pipelined_body}},
      {"a request of exactly the page's size, then one more",
       BuildRequest("GET", "/" + padding) + BuildRequest("GET", "/next"),
       {"/" + padding + " ", "/next "}},
  };
  for (const int threads : {1, 4}) {
    EditConfig([&](TConfig& config) { config.ThreadCount = threads; });
    Serve(EchoPath);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      THttpConnection connection(port_);
      const auto first = connection.Request(BuildRequest("GET", "/first"));
      ASSERT_TRUE(first);
      EXPECT_EQ(first->body, "/first ");
      ASSERT_TRUE(connection.Send(c.write));
      for (size_t i = 0; i < c.bodies.size(); ++i) {
        const auto reply = connection.Read(5s);
        ASSERT_TRUE(reply) << "answer " << i;
        EXPECT_EQ(reply->status, 200) << "answer " << i;
        EXPECT_EQ(reply->body, c.bodies[i]) << "answer " << i;
      }
    }
    server_.reset();
  }
}

}  // namespace
}  // namespace quorlin::testing
