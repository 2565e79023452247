// The server's protective limits against oversized, slow, idle and broken
// requests: each gets its status, the connection closes, and the server goes
// on serving others.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "http/body_budget.h"
#include "server_fixture.h"
#include "support/http_client.h"

namespace quorlin::testing {
namespace {

using std::chrono::milliseconds;

class LimitsTest : public ServerTest {
 protected:
  void SetUp() override {
    EditConfig([&](TConfig& config) { config.MaxBodySize = 1000; });
    THTTPLimits limits;
    limits.head_timeout = milliseconds(300);
    limits.idle_timeout = milliseconds(300);
    Serve(
        [](TRequest& request, TResponse& response) {
          response.SetContent("got " + std::to_string(request.RawContent().size()));
          response.SendResponse();
        },
        limits);
  }
  void TearDown() override {
    ServerTest::TearDown();
    EditConfig([&](TConfig& config) { config.MaxBodySize = 0; });
  }

  // Sends `raw`; expects `status` and then the close.
  void ExpectRefusal(const std::string& raw, int status, const std::string& label) {
    THttpConnection connection(port_);
    connection.Send(raw);
    const auto reply = connection.Read(std::chrono::seconds(5));
    ASSERT_TRUE(reply) << label;
    EXPECT_EQ(reply->status, status) << label;
    EXPECT_EQ(reply->Header("Connection"), "close") << label;
    EXPECT_TRUE(connection.WaitForClose(std::chrono::seconds(5))) << label;
    ExpectServing();
  }

  void ExpectServing() {
    const auto reply = Fetch(port_, "GET", "/");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "got 0");
  }
};

TEST_F(LimitsTest, HeadOfMoreThan64KiBGets431) {
  const auto head_with = [](size_t filler) {
    return "GET / HTTP/1.1\r\nHost: h\r\nX-Filler: " + std::string(filler, 'a') + "\r\n\r\n";
  };
  const auto fits = Fetch(port_, "GET", "/", {{"X-Filler", std::string(60 * 1024, 'a')}});
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
  ExpectRefusal(head_with(64 * 1024), 431, "one long header");
}

TEST_F(LimitsTest, BodyAboveMaxBodySizeGets413) {
  const auto fits = Fetch(port_, "POST", "/", {}, std::string(1000, 'b'));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->body, "got 1000");
  ExpectRefusal(BuildRequest("POST", "/", {}, std::string(1001, 'b')), 413, "Content-Length");
  ExpectRefusal("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" +
                    std::string(1000, 'c') + "\r\n1\r\nd\r\n0\r\n\r\n",
                413, "chunked");
  ExpectRefusal(
      "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5000000\r\n\r\n", 413,
      "announced only");
}

TEST_F(LimitsTest, ContinueIsSentBeforeTheBodyIsRead) {
  THttpConnection connection(port_);
  connection.Send(
      "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  const auto interim = connection.Read(std::chrono::seconds(5));
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  const auto reply = connection.Request("body");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "got 4");
}

TEST_F(LimitsTest, SlowHeadGets408AndIdleConnectionIsClosed) {
  ExpectRefusal("GET / HTTP/1.1\r\nHost: h\r\nX-Slow: ", 408, "head cut short");

  THttpConnection idle(port_);
  const auto first = idle.Request(BuildRequest("GET", "/"));
  ASSERT_TRUE(first);
  const auto since = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.WaitForClose(std::chrono::seconds(5)));
  EXPECT_GE(std::chrono::steady_clock::now() - since, milliseconds(250));
  EXPECT_FALSE(idle.Read(milliseconds(100)));  // closed without an answer
}

// Idle connections, whether they never sent anything or have had an answer,
// are closed once the idle limit has passed, and not before; one whose client
// keeps asking, with pauses longer than a tick, stays open and answered.
TEST_F(LimitsTest, IdleConnectionsCloseAtTheLimitWhileActiveOnesStay) {
  using std::chrono::steady_clock;
  std::thread active([this] {
    THttpConnection connection(port_);
    for (int i = 0; i < 9; ++i) {  // 900 ms: three times the idle limit
      const auto reply = connection.Request(BuildRequest("GET", "/"));
      ASSERT_TRUE(reply) << i;
      EXPECT_EQ(reply->body, "got 0") << i;
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  struct TCase {
    const char* label;
    bool asks_first;
  };
  for (const TCase& c : {TCase{"silent", false}, TCase{"answered", true}}) {
    THttpConnection idle(port_);
    if (c.asks_first) {
      ASSERT_TRUE(idle.Request(BuildRequest("GET", "/"))) << c.label;
    }
    const auto since = steady_clock::now();
    EXPECT_TRUE(idle.WaitForClose(std::chrono::seconds(5))) << c.label;
    EXPECT_GE(steady_clock::now() - since, milliseconds(250)) << c.label;
  }
  active.join();
}

TEST_F(LimitsTest, MalformedOrUnservedRequestsAreRefused) {
  const std::string post = "POST / HTTP/1.1\r\nHost: h\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  // After a body framing the server ignored, these bytes would be a second request.
  const std::string smuggled = "\r\n\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  const struct {
    const char* label;
    std::string raw;
    int status;
  } cases[] = {
      {"not HTTP", "GARBAGE\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/2.5\r\nHost: h\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},
      {"length not a number", post + "Content-Length: 12x\r\n\r\n", 400},
      {"length with a plus sign", post + "Content-Length: +5\r\n\r\nhello", 400},
      {"length with a minus sign", post + "Content-Length: -1\r\n\r\n", 400},
      {"length in hexadecimal", post + "Content-Length: 0x5\r\n\r\nhello", 400},
      {"length with an inner blank", post + "Content-Length: 5 5\r\n\r\nhello", 400},
      {"length past 64 bits", post + "Content-Length: 99999999999999999999\r\n\r\n", 400},
      {"broken chunk", chunked + "zz\r\n", 400},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"coding other than chunked", post + "Transfer-Encoding: gzip" + smuggled, 400},
      {"coding that only ends in chunked", post + "Transfer-Encoding: xchunked" + smuggled, 400},
      {"chunked not last", post + "Transfer-Encoding: chunked, identity" + smuggled, 400},
      {"coding not decoded", post + "Transfer-Encoding: gzip, chunked" + smuggled, 400},
      {"codings over two fields",
       post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked" + smuggled, 400},
      {"empty coding list", post + "Transfer-Encoding: " + smuggled, 400},
      {"chunked in HTTP/1.0",
       "POST / HTTP/1.0\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400},
      {"chunk lines ending in bare LF", chunked + "5\nhello\n0\n\n", 400},
      {"trailer ending in bare LF", chunked + "5\r\nhello\r\n0\r\nX-T: 1\n\n", 400},
      {"chunk line without end", chunked + "5;" + std::string(100 * 1024, 'e'), 400},
      {"lower-case method", "get / HTTP/1.1\r\nHost: h\r\n\r\n", 501},
      {"unknown method", "BREW / HTTP/1.1\r\nHost: h\r\n\r\n", 501},
      {"method not served", "PROPFIND / HTTP/1.1\r\nHost: h\r\n\r\n", 501},
      {"TRACE", "TRACE / HTTP/1.1\r\nHost: h\r\n\r\n", 405},
  };
  for (const auto& [label, raw, status] : cases) ExpectRefusal(raw, status, label);
}

// The request object reads Content-Length as the wire parser did: every
// spelling the wire lets through gives the handler the same length.
class ContentLengthTest : public ServerTest {
 protected:
  void SetUp() override {
    Serve([](TRequest& request, TResponse& response) {
      response.SetContent(std::to_string(request.ContentLength()) + " " +
                          std::to_string(request.RawContent().size()));
      response.SendResponse();
    });
  }
};

TEST_F(ContentLengthTest, TheHandlerSeesTheLengthTheWireRead) {
  for (const std::string value : {"5", "05", " 5", "5 ", "\t5\t"}) {
    THttpConnection connection(port_);
    const auto reply = connection.Request("POST / HTTP/1.1\r\nHost: h\r\nContent-Length:" + value +
                                          "\r\n\r\nhello");
    ASSERT_TRUE(reply) << value;
    EXPECT_EQ(reply->body, "5 5") << value;
  }
}

TEST_F(LimitsTest, TraceNamesTheServedMethods) {
  THttpConnection connection(port_);
  const auto reply = connection.Request("TRACE / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 405);
  EXPECT_EQ(reply->Header("Allow"), "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS");
}

TEST_F(LimitsTest, ChunkedInAnyLetterCaseAndEveryServedMethodPass) {
  THttpConnection connection(port_);
  const auto chunked = connection.Request(
      "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: , Chunked \r\n\r\n"
      "3\r\nabc\r\n2;x=1\r\nde\r\n0\r\nX-T: 1\r\n\r\n");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "got 5");
  for (const std::string method : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    ASSERT_TRUE(connection.Send(BuildRequest(method, "/")));
    const auto reply = connection.Read(std::chrono::seconds(5), method == "HEAD");
    ASSERT_TRUE(reply) << method;
    EXPECT_EQ(reply->status, 200) << method;
  }
}

// Request bodies held at once share one budget (Server.MaxBodyMemory, 3 MiB
// here): a body that would pass it gets 503 with Retry-After, whether its
// length is announced or it grows chunk by chunk; bodies larger than 64 KiB
// may fill only seven eighths of it, so small forms still pass while large
// bodies hold the rest; and a body's share comes back once it has been
// answered.
class BodyBudgetTest : public ServerTest {
 protected:
  static constexpr size_t kMiB = 1024 * 1024;
  void SetUp() override {
    EditConfig([&](TConfig& config) { config.MaxBodyMemory = 3 * kMiB; });
    Serve([](TRequest& request, TResponse& response) {
      response.SetContent("got " + std::to_string(request.RawContent().size()));
      response.SendResponse();
    });
  }
  void TearDown() override {
    ServerTest::TearDown();
    EditConfig([&](TConfig& config) { config.MaxBodyMemory = 0; });
  }
  static std::string Head(size_t length) {
    return "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }
};

TEST_F(BodyBudgetTest, LargeBodiesPastTheBudgetGet503) {
  // 2 MiB announced and partly sent: held from the head on.
  THttpConnection holder(port_);
  ASSERT_TRUE(holder.Send(Head(2 * kMiB) + "abc"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  THttpConnection refused(port_);
  const auto announced = refused.Request(Head(2 * kMiB));
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->status, 503);
  EXPECT_EQ(announced->Header("Retry-After"), "5");
  EXPECT_TRUE(refused.WaitForClose(std::chrono::seconds(5)));

  // Chunked: the first chunks fit, the rest does not.
  THttpConnection chunked(port_);
  const std::string chunk = std::string(256 * 1024, 'c');
  std::string raw = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 6; ++i) raw += "40000\r\n" + chunk + "\r\n";
  raw += "0\r\n\r\n";
  chunked.Send(raw);
  const auto grown = chunked.Read(std::chrono::seconds(5));
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->status, 503);

  const auto small = Fetch(port_, "POST", "/", {}, std::string(100 * 1024, 's'));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "got 102400");

  // The held body completes and is answered; its share comes back.
  const auto held = holder.Request(std::string(2 * kMiB - 3, 'h'));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "got 2097152");
  const auto again = Fetch(port_, "POST", "/", {}, std::string(2 * kMiB, 'a'));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "got 2097152");
  EXPECT_EQ(RequestBodyBudget().Held(), 0u);
}

TEST_F(BodyBudgetTest, ManyMidSizeBodiesHeldAtOnceHitTheBudget) {
  // Five bodies just under 512 KiB fit in the 2.625 MiB large bodies may
  // fill; the sixth does not, however small each is next to the budget.
  constexpr size_t kMidSize = 512 * 1024 - 1;
  std::vector<std::unique_ptr<THttpConnection>> holders;
  for (int i = 0; i < 5; ++i) {
    holders.push_back(std::make_unique<THttpConnection>(port_));
    ASSERT_TRUE(holders.back()->Send(Head(kMidSize) + "abc"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  THttpConnection refused(port_);
  const auto sixth = refused.Request(Head(kMidSize), std::chrono::seconds(3));
  ASSERT_TRUE(sixth);
  EXPECT_EQ(sixth->status, 503);
  EXPECT_EQ(sixth->Header("Retry-After"), "5");

  // The share kept for small bodies: an ordinary form still passes.
  const auto form = Fetch(port_, "POST", "/", {}, std::string(4096, 'f'));
  ASSERT_TRUE(form);
  EXPECT_EQ(form->body, "got 4096");

  // One held body answered: its share lets the next one in.
  const auto held = holders.front()->Request(std::string(kMidSize - 3, 'h'));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "got " + std::to_string(kMidSize));
  const auto next = Fetch(port_, "POST", "/", {}, std::string(kMidSize, 'n'));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "got " + std::to_string(kMidSize));
}

// An upload slower than Server.MinUploadRate (here 100 KB/s after a grace of
// one second) is cut with 408, and its share of the budget is free at once;
// an upload that keeps the rate is not cut, however long it takes.
class SlowUploadTest : public BodyBudgetTest {
 protected:
  void SetUp() override {
    EditConfig([&](TConfig& config) {
      config.MinUploadRate = 100'000;
      config.MinUploadGraceSeconds = 1;
    });
    BodyBudgetTest::SetUp();
  }
  void TearDown() override {
    BodyBudgetTest::TearDown();
    EditConfig([&](TConfig& config) {
      config.MinUploadRate = kDefaultMinUploadRate;
      config.MinUploadGraceSeconds = kDefaultMinUploadGraceSeconds;
    });
  }
};

TEST_F(SlowUploadTest, AStalledUploadIsCutAndGivesItsShareBack) {
  THttpConnection stalled(port_);
  const auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(stalled.Send(Head(2 * kMiB) + std::string(1000, 's')));
  const auto cut = stalled.Read(std::chrono::seconds(5));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 408);
  EXPECT_EQ(cut->Header("Connection"), "close");
  EXPECT_GE(std::chrono::steady_clock::now() - since, milliseconds(900));
  EXPECT_EQ(RequestBodyBudget().Held(), 0u);

  // Right after: a large upload finds the budget free.
  const auto large = Fetch(port_, "POST", "/", {}, std::string(2 * kMiB, 'l'));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->body, "got 2097152");
}

TEST_F(SlowUploadTest, AnUploadThatKeepsTheRateIsNotCut) {
  THttpConnection steady(port_);
  ASSERT_TRUE(steady.Send(Head(400'000)));
  for (int i = 0; i < 20; ++i) {  // 20 KB each 100 ms: 200 KB/s for two seconds
    ASSERT_TRUE(steady.Send(std::string(20'000, 'k')));
    std::this_thread::sleep_for(milliseconds(100));
  }
  const auto reply = steady.Read(std::chrono::seconds(5));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "got 400000");
}

// A client address may hold Server.MaxConnectionsPerAddress connections (4
// here): its further ones are closed at once without an answer, while another
// address is served, and a connection it closes makes room again.
class PerAddressTest : public ServerTest {
 protected:
  void SetUp() override {
    EditConfig([&](TConfig& config) { config.MaxConnectionsPerAddress = 4; });
    Serve(Answer("hi"));
  }
  void TearDown() override {
    ServerTest::TearDown();
    EditConfig([&](TConfig& config) {
      config.MaxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;
    });
  }
};

TEST_F(PerAddressTest, AnAddressPastItsCapIsRefusedWhileOthersAreServed) {
  std::vector<std::unique_ptr<THttpConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<THttpConnection>(port_));
    ASSERT_TRUE(held.back()->Request(BuildRequest("GET", "/"))) << i;
  }
  for (int i = 0; i < 3; ++i) {
    THttpConnection refused(port_);
    const auto since = std::chrono::steady_clock::now();
    refused.Send(BuildRequest("GET", "/"));
    EXPECT_FALSE(refused.Read(std::chrono::seconds(3))) << i;  // closed, not answered
    EXPECT_LT(std::chrono::steady_clock::now() - since, std::chrono::seconds(1)) << i;
  }
  THttpConnection other(port_, "127.0.0.2");
  const auto served = other.Request(BuildRequest("GET", "/"));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "hi");
  for (const auto& connection : held) EXPECT_TRUE(connection->Request(BuildRequest("GET", "/")));

  held.pop_back();  // room again once the server has seen the close
  std::optional<THttpReply> again;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!again && std::chrono::steady_clock::now() < deadline) {
    THttpConnection next(port_);
    again = next.Request(BuildRequest("GET", "/"), milliseconds(500));
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "hi");
}

}  // namespace
}  // namespace quorlin::testing
