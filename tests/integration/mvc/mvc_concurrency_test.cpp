// Eight clients at once against one server, each on its own kept-alive
// connection, mixing an action, a static file and session writes; sessions in
// memory, and in Redis when the shared test server is configured (each
// request then waits for its session's commands without holding its I/O
// thread, and its answer leaves once its write is stored).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/random.h"
#include "integration/mvc/mvc_server_fixture.h"
#include "redis/redis_item.h"

namespace quorlin {
namespace {

using testing::BuildRequest;
using testing::MvcServerTest;
using testing::THttpConnection;
using testing::THttpReply;

enum class TSessionStore { kMemory, kRedis };

// The record text Redis holds for `id` (signed records: "s1.BASE64.DIGEST").
std::string StoredRecord(TRedisItem& store, const std::string& id) {
  const std::string value = store.getRaw(id);
  const size_t dot = value.find('.', 3);
  return dot == std::string::npos ? value : TTool::Base64Decode(value.substr(3, dot - 3));
}

std::string StoredCount(int count) {
  return R"({"count":")" + std::to_string(count) + R"("})";
}

class ConcurrencyTest : public MvcServerTest, public ::testing::WithParamInterface<TSessionStore> {
 protected:
  void SetUp() override {
    if (GetParam() == TSessionStore::kRedis) {
      const char* host = std::getenv("QUORLIN_TEST_REDIS_HOST");
      if (host == nullptr || *host == '\0') GTEST_SKIP() << "Redis is not configured";
      EditConfig([&](TConfig& config) {
        config.SessionToRedis = true;
        config.redis.Host = host;
        config.redis.Port = std::stoi(std::getenv("QUORLIN_TEST_REDIS_PORT"));
        config.BackOffice.TokenKey = "concurrency-test-token-key-of-32-bytes";
      });
    }
    MvcServerTest::SetUp();
  }
  void TearDown() override {
    if (!server) return;
    MvcServerTest::TearDown();
    EditConfig([](TConfig& config) { config.SessionToRedis = false; });
  }
};

INSTANTIATE_TEST_SUITE_P(SessionStores, ConcurrencyTest,
                         ::testing::Values(TSessionStore::kMemory, TSessionStore::kRedis),
                         [](const auto& store) {
                           return store.param == TSessionStore::kRedis ? "Redis" : "Memory";
                         });

TEST_P(ConcurrencyTest, ManyClientsAtOnceGetEveryAnswerRight) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kRequests = 200;
#else
  constexpr int kRequests = 2000;
#endif
  constexpr int kThreads = 8;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      THttpConnection connection(server->BoundPort());
      // An id of the issued form per client, new in every run (Redis keeps
      // the records of earlier runs).
      const std::string id = TTool::GetGUID();
      const std::string cookie = "__guid_session=" + id;
      // In Redis mode, what the store holds once an answer has arrived.
      std::optional<TRedisItem> store;
      if (GetParam() == TSessionStore::kRedis) store.emplace(Config().redis);
      int count = 0;
      for (int i = 0; i < kRequests; ++i) {
        std::optional<THttpReply> reply;
        bool right = false;
        switch (i % 3) {
          case 0:
            reply = connection.Request(BuildRequest(
                "GET", "/demo/add?a=" + std::to_string(i) + "&b=" + std::to_string(t)));
            right = reply && reply->status == 200 && reply->body == std::to_string(i + t);
            break;
          case 1:
            reply = connection.Request(BuildRequest("GET", "/css/app.css"));
            right = reply && reply->status == 200 && reply->body == "body{}";
            break;
          default:
            reply = connection.Request(BuildRequest("GET", "/demo/count", {{"Cookie", cookie}}));
            right = reply && reply->status == 200 && reply->body == std::to_string(++count);
            if (store) right = right && StoredRecord(*store, id) == StoredCount(count);
        }
        if (!right) ++wrong;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quorlin
