// The console prompt of the real executable, driven through a pipe the way an
// operator on a headless server types: start and stop the server, list and
// remove sessions, list and clear the page cache, quit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/tools.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace quorlin::testing {
namespace {

constexpr std::string_view kPrompt = "input 'q:' Close Server\n";

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : console_(Options()) {}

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
  EXPECT_EQ(Type("status"), "running: " + url + "\n");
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

  EXPECT_EQ(Type("sessions clear"), "cleared\n");
  EXPECT_EQ(Type("sessions"), "(no sessions)\n");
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

TEST_F(ConsoleTest, UnknownInputPrintsTheHelpLineAndQColonQuits) {
  const std::string help =
      "commands: start, stop, status, log, pages [rm KEY | clear], sqls [rm KEY | clear], "
      "sessions [rm ID | clear], config reload, help, q: (quit)\n";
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
