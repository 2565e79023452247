// Eight clients at once against one server, each on its own kept-alive
// connection, mixing an action, a static file and session writes.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/mvc/mvc_server_fixture.h"

namespace quorlin {
namespace {

using testing::BuildRequest;
using testing::MvcServerTest;
using testing::THttpConnection;
using testing::THttpReply;

TEST_F(MvcServerTest, ManyClientsAtOnceGetEveryAnswerRight) {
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
      // An id of the issued form per client (t is one digit).
      const std::string cookie = "__guid_session=C1" + std::string(29, '0') + std::to_string(t);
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
