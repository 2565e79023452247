// The real executable serves HTTP: started as a service on a copy of the site,
// it answers on its configured port, applies Server.MaxBodySize, logs its start
// and stop, and exits cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace quorlin::testing {
namespace {

TEST(QuorlinBinary, ServesUntilTerminated) {
  TServerProcess::TOptions options;
  options.edit_config = [](TJsonValue& config) {
    TJsonValue* server = config.Find("Server");
    if (TJsonValue* max = server->Find("MaxBodySize")) {
      *max = TJsonValue::Number("2000");
    } else {
      server->Add("MaxBodySize", TJsonValue::Number("2000"));
    }
  };
  TServerProcess server(options);

  THttpConnection connection(server.port());
  for (int i = 0; i < 3; ++i) {
    const auto reply =
        connection.Request(BuildRequest("GET", "/no-such-page-" + std::to_string(i)));
    ASSERT_TRUE(reply) << server.Output();
    EXPECT_EQ(reply->status, 404);
  }
  const auto too_big = Fetch(server.port(), "POST", "/", {}, std::string(2001, 'x'));
  ASSERT_TRUE(too_big);
  EXPECT_EQ(too_big->status, 413);

  EXPECT_EQ(server.Stop(), 0) << server.Output();
  const std::string log = server.LogText();
  EXPECT_NE(log.find("  服务启动\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  服务停止\r\n"), std::string::npos) << log;
}

// The attacks on the log, through the real executable and its routes: a flood
// of long bad paths (which used to write each whole path in a 500's log line)
// writes next to nothing, and a path carrying "%0d%0a" (refused with 400)
// cannot start a line.
TEST(QuorlinBinary, HostilePathsCannotFloodOrForgeTheLog) {
  TServerProcess server;
  const size_t logged = server.LogText().size();
  THttpConnection connection(server.port());
  const std::string junk(30000, 'A');
  for (int i = 0; i < 200; ++i) {
    const std::string target =
        i % 2 == 0 ? "/menu/Del/1/" + junk + std::to_string(i)
                   : "/x%0d%0a2026-01-01%2000:00:00%20%20forged" + std::to_string(i) + "%0d%0a";
    const auto reply = connection.Request(BuildRequest("GET", target));
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, i % 2 == 0 ? 404 : 400) << i;
  }
  const auto bad_utf8 = Fetch(server.port(), "GET", "/%FF%FE");
  ASSERT_TRUE(bad_utf8);
  EXPECT_EQ(bad_utf8->status, 400);
  EXPECT_EQ(server.Stop(), 0) << server.Output();
  const std::string added = server.LogText().substr(logged);
  EXPECT_LT(added.size(), 2000u) << added;
  EXPECT_EQ(added.find("\r\n2026-01-01 00:00:00  forged"), std::string::npos) << added;
}

// Out of file descriptors, the server closes each new connection at once
// rather than leaving it in the listen backlog, logs the episode, and serves
// again as soon as connections close. Its descriptor limit is lowered while
// it runs to what it holds plus a few.
TEST(QuorlinBinary, RunningOutOfDescriptorsClosesNewConnectionsAtOnce) {
  TServerProcess server;
  ASSERT_TRUE(Fetch(server.port(), "GET", "/no-such-page"));  // its files are open now
  const auto open_descriptors = [&] {
    const std::filesystem::path fds = "/proc/" + std::to_string(server.pid()) + "/fd";
    return std::distance(std::filesystem::directory_iterator(fds),
                         std::filesystem::directory_iterator());
  };
  const auto allowed = static_cast<rlim_t>(open_descriptors() + 8);
  const rlimit limit{allowed, allowed};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  std::vector<std::unique_ptr<THttpConnection>> held;  // each holds a descriptor of the server
  int closed = 0;
  for (int i = 0; i < 40 && closed < 3; ++i) {
    auto connection = std::make_unique<THttpConnection>(server.port());
    connection->Send(BuildRequest("GET", "/no-such-page"));
    const auto since = std::chrono::steady_clock::now();
    if (connection->Read(std::chrono::seconds(3))) {
      held.push_back(std::move(connection));
      continue;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - since, std::chrono::seconds(1))
        << "connection " << i << " was left waiting";
    ++closed;
  }
  EXPECT_EQ(closed, 3);
  EXPECT_GE(held.size(), 1u);

  held.clear();
  std::optional<THttpReply> again;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!again && std::chrono::steady_clock::now() < deadline) {
    THttpConnection next(server.port());
    again = next.Request(BuildRequest("GET", "/no-such-page"), std::chrono::seconds(1));
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);

  EXPECT_EQ(server.Stop(), 0) << server.Output();
  // The line that ends the episode (the one that began it may have found no
  // descriptor for the log file).
  const std::string log = server.LogText();
  size_t lines = 0;
  for (size_t at = log.find("file descriptors are free again"); at != std::string::npos;
       at = log.find("file descriptors are free again", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
}

}  // namespace
}  // namespace quorlin::testing
