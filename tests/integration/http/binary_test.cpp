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

}  // namespace
}  // namespace quorlin::testing
