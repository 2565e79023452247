// The console prompt of the real executable, driven through a pipe the way an
// operator on a headless server types: start and stop the server, list and
// remove sessions, list and clear the page cache, quit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/random.h"
#include "support/http_client.h"
#include "support/redis_process.h"
#include "support/server_process.h"

namespace quorlin::testing {
namespace {

constexpr std::string_view kPrompt = "input 'q:' Close Server\n";

// The answer of redis-cli to `command` (words without quotes) on the server at
// `port`, without its line break.
std::string RedisCli(uint16_t port, const std::string& command) {
  const std::string line = "redis-cli -p " + std::to_string(port) + " " + command;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return "(popen failed)";
  std::string answer;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) answer += buffer;
  ::pclose(pipe);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

class ConsoleTest : public ::testing::Test {
 public:
  static TServerProcess::TOptions Options() {
    TServerProcess::TOptions options;
    options.edit_config = [](TJsonValue& config) {
      // A title of its own: the one-instance guard is per title.
      *config.Find("AppTitle") = TJsonValue::String("console-" + TTool::GetGUID());
      *config.Find("Config")->Find("auto_start") = TJsonValue::Bool(false);
    };
    options.wait_until_answering = false;
    options.front_end = "--console";
    return options;
  }

 protected:
  ConsoleTest() : console_(Options()) {}

  void SetUp() override { ASSERT_TRUE(console_.WaitForOutput(kPrompt)) << console_.Output(); }

  // Types one line and returns what the console answered before its next prompt.
  std::string Type(const std::string& line) {
    const size_t from = console_.Output().size();
    EXPECT_TRUE(console_.Input(line + "\n"));
    EXPECT_TRUE(console_.WaitForOutput(kPrompt, from)) << console_.Output();
    const std::string output = console_.Output();
    const size_t end = output.find(kPrompt, from);
    return output.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }

  bool Answers() {
    try {
      return Fetch(console_.port(), "GET", "/verifycode").has_value();
    } catch (const std::runtime_error&) {
      return false;
    }
  }

  TServerProcess console_;
};

TEST_F(ConsoleTest, WithoutAutoStartTheServerRunsOnlyAfterStart) {
  EXPECT_FALSE(Answers());
  EXPECT_EQ(Type("status"), "stopped\n");
  const std::string url = "http://localhost:" + std::to_string(console_.port());
  EXPECT_EQ(Type("START"), "running: " + url + "\n");
  EXPECT_TRUE(Answers());
  EXPECT_EQ(Type("start"), "already running: " + url + "\n");
  EXPECT_EQ(Type("status"),
            "running: " + url + "\nhealth /healthz, ready /readyz, metrics off, access log on\n");
  EXPECT_EQ(Type("stop"), "stopped\n");
  EXPECT_FALSE(Answers());
  EXPECT_EQ(Type("stop"), "not running\n");
}

TEST_F(ConsoleTest, SessionsAreListedAndRemovedOneOrAll) {
  Type("start");
  std::string ids[2];
  for (std::string& id : ids) {
    const std::optional<THttpReply> reply = Fetch(console_.port(), "GET", "/verifycode");
    ASSERT_TRUE(reply.has_value());
    const std::string cookie = reply->Header("Set-Cookie");
    id = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
    ASSERT_FALSE(id.empty()) << cookie;
  }
  const std::string listing = Type("sessions");
  for (const std::string& id : ids) {
    EXPECT_NE(listing.find(" KEY:" + id + " TimeOut:"), std::string::npos) << listing;
  }

  EXPECT_EQ(Type("sessions rm " + ids[0]), "removed " + ids[0] + "\n");
  EXPECT_EQ(Type("sessions rm " + ids[0]), "no session " + ids[0] + "\n");
  const std::string after = Type("sessions");
  EXPECT_EQ(after.find(ids[0]), std::string::npos) << after;
  EXPECT_NE(after.find(ids[1]), std::string::npos) << after;

  EXPECT_EQ(Type("sessions clear"), "sessions removed: 1\n");
  EXPECT_EQ(Type("sessions"), "(no sessions)\n");
  EXPECT_EQ(Type("sessions clear"), "sessions removed: 0\n");
}

// In Redis mode "sessions clear" signs out the visitors of every server of the
// site: the records in Redis go, also those this server does not list.
TEST(ConsoleRedisTest, SessionsClearDeletesTheSessionRecordsInRedis) {
  TRedisProcess redis;
  TServerProcess::TOptions options = ConsoleTest::Options();
  const auto edit = options.edit_config;
  options.edit_config = [&](TJsonValue& config) {
    edit(config);
    TJsonValue& settings = *config.Find("Redis");
    *settings.Find("SessionToRedis") = TJsonValue::Bool(true);
    *settings.Find("Host") = TJsonValue::String("127.0.0.1");
    *settings.Find("Port") = TJsonValue::Number(std::to_string(redis.port()));
    // Records are signed with a key derived from it; without one none is kept.
    *config.Find("BackOffice")->Find("TokenKey") =
        TJsonValue::String("console-redis-test-token-key-32-bytes");
  };
  TServerProcess console(options);
  ASSERT_TRUE(console.WaitForOutput(kPrompt)) << console.Output();
  // The port was free when the test chose it; on a busy machine an outgoing
  // connection may hold it for a moment, and the start fails: start again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const size_t from = console.Output().size();
    ASSERT_TRUE(console.Input("start\n"));
    ASSERT_TRUE(console.WaitForOutput(kPrompt, from)) << console.Output();
    if (console.Output().find("running: ", from) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(console.WaitForOutput("running: ")) << console.Output();
  // The Redis connections are made shortly after the start; a visit before
  // that keeps no record, so visit until one is kept.
  for (int i = 0; i < 50 && RedisCli(redis.port(), "dbsize") != "1"; ++i) {
    ASSERT_TRUE(Fetch(console.port(), "GET", "/verifycode").has_value());
    if (RedisCli(redis.port(), "dbsize") != "1") {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_EQ(RedisCli(redis.port(), "dbsize"), "1");
  const std::string listing = console.Output();
  ASSERT_TRUE(console.Input("sessions\n"));
  ASSERT_TRUE(console.WaitForOutput(" TimeOut:", listing.size())) << console.Output();

  // Written by another server of the site (not listed here), and a key of
  // another kind, which stays.
  const std::string foreign = TTool::GetGUID();
  RedisCli(redis.port(), "set " + foreign + " e30=");
  RedisCli(redis.port(), "set counter 7");
  ASSERT_EQ(RedisCli(redis.port(), "dbsize"), "3");

  const size_t from = console.Output().size();
  ASSERT_TRUE(console.Input("sessions clear\n"));
  ASSERT_TRUE(console.WaitForOutput("sessions removed: 2\n", from)) << console.Output();
  EXPECT_EQ(RedisCli(redis.port(), "exists " + foreign), "0");
  EXPECT_EQ(RedisCli(redis.port(), "get counter"), "7");
  EXPECT_EQ(RedisCli(redis.port(), "dbsize"), "1");
}

TEST_F(ConsoleTest, PagesAreListedAndCleared) {
  Type("start");
  EXPECT_EQ(Type("pages"), "(empty)\n");
  ASSERT_TRUE(Fetch(console_.port(), "GET", "/").has_value());
  const std::string listing = Type("pages");
  EXPECT_NE(listing, "(empty)\n");
  const std::string first_key = listing.substr(0, listing.find('\n'));
  EXPECT_EQ(Type("pages rm " + first_key), "removed " + first_key + "\n");
  EXPECT_EQ(Type("pages rm " + first_key), "not cached: " + first_key + "\n");
  EXPECT_EQ(Type("pages clear"), "cleared\n");
  EXPECT_EQ(Type("pages"), "(empty)\n");
  EXPECT_EQ(Type("sqls clear"), "cleared\n");
}

// The route table on the prompt and, at each start, in the log: a controller
// whose routes are missing shows there.
TEST_F(ConsoleTest, TheRouteTableIsListedAndLoggedAtStart) {
  const std::string user_line =
      "/user/ TUserController: index any, userReg any, Login any, Reg any, vcode any, getToken "
      "any";
  const std::string routes = "\n" + Type("routes");
  EXPECT_NE(routes.find("\n" + user_line + "\n"), std::string::npos) << routes;
  EXPECT_NE(routes.find("\n/ TIndexContrller: index any, verifycode any\n"), std::string::npos)
      << routes;
  Type("start");
  const std::string log = Type("log");
  EXPECT_NE(log.find("route " + user_line + "\n"), std::string::npos) << log;
}

TEST_F(ConsoleTest, UnknownInputPrintsTheHelpLineAndQColonQuits) {
  const std::string help =
      "commands: start, stop, status, log, pages [rm KEY | clear], sqls [rm KEY | clear], "
      "sessions [rm ID | clear], routes, config reload, help, q: (quit)\n";
  for (const char* line : {"help", "bogus", "pages rm", "sessions rm a b", "config", "start now"}) {
    EXPECT_EQ(Type(line), help) << line;
  }
  EXPECT_EQ(Type(""), "");
  EXPECT_EQ(Type("config reload"), "config.json applied\n");

  Type("start");
  const std::string log = Type("log");
  EXPECT_NE(log.find("  服务启动\n"), std::string::npos) << log;
  ASSERT_TRUE(console_.Input("q:\n"));
  EXPECT_EQ(console_.WaitForExit(std::chrono::seconds(20)), 0) << console_.Output();
  EXPECT_FALSE(Answers());
}

}  // namespace
}  // namespace quorlin::testing
