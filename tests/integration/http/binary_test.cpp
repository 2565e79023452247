// The real executable serves HTTP: started as a service on a copy of the site,
// it answers on its configured port, applies Server.MaxBodySize, logs its start
// and stop, and exits cleanly on SIGTERM.
#include <gtest/gtest.h>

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
// writes next to nothing, and a path carrying "%0d%0a" cannot start a line.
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
    EXPECT_EQ(reply->status, 404) << i;
  }
  const auto bad_utf8 = Fetch(server.port(), "GET", "/%FF%FE");
  ASSERT_TRUE(bad_utf8);
  EXPECT_EQ(bad_utf8->status, 400);
  EXPECT_EQ(server.Stop(), 0) << server.Output();
  const std::string added = server.LogText().substr(logged);
  EXPECT_LT(added.size(), 2000u) << added;
  EXPECT_EQ(added.find("\r\n2026-01-01 00:00:00  forged"), std::string::npos) << added;
}

}  // namespace
}  // namespace quorlin::testing
