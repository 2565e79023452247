// Sessions in Redis let several servers share the visitors: two test servers
// on one PostgreSQL database and one Redis, behind nginx (round robin); and a
// server whose Redis restarts while requests run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backoffice_client.h"
#include "support/nginx_process.h"
#include "support/redis_process.h"
#include "support/test_services.h"

namespace quorlin::testing {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Redis mode on `port` of 127.0.0.1.
void UseRedis(TJsonValue& config, const std::string& port, const std::string& password = {}) {
  TJsonValue* redis = config.Find("Redis");
  *redis->Find("SessionToRedis") = TJsonValue::Bool(true);
  *redis->Find("Host") = TJsonValue::String("127.0.0.1");
  *redis->Find("Port") = TJsonValue::Number(port);
  *redis->Find("PassWord") = TJsonValue::String(password);
  *redis->Find("InitSize") = TJsonValue::Number("2");
  *redis->Find("ReadTimeOut") = TJsonValue::Number("2");
}

// The back-office tables of the shared PostgreSQL test database dropped, with
// the migration records, so --init-db makes them anew with this suite's
// administrator password.
void DropBackOfficeTables() {
  ::setenv("PGPASSWORD", Env("QUORLIN_TEST_PG_PASSWORD").c_str(), 1);
  int status = -1;
  const std::string output = RunProgram(
      {Env("QUORLIN_TEST_PG_BIN") + "/psql", "-q", "-v", "ON_ERROR_STOP=1", "-h",
       Env("QUORLIN_TEST_PG_HOST"), "-p", Env("QUORLIN_TEST_PG_PORT"), "-U",
       Env("QUORLIN_TEST_PG_USER"), "-d", Env("QUORLIN_TEST_PG_DATABASE"), "-c",
       "drop table if exists tb_users, dict_role, dict_menu, dict_vxmenu, dict_icon, tb_model, "
       "tb_factory, tb_device, quorlin_rights_generation, quorlin_migrations cascade"},
      &status);
  if (status != 0) throw std::runtime_error("psql failed: " + output);
}

void UsePostgreSQL(TJsonValue& config) {
  TJsonValue definition = SharedDatabaseDefinition("PG", "PG");
  TJsonValue* databases = config.Find("DBConfig");
  *databases = TJsonValue::Object();
  databases->Add("MYDB", std::move(definition));
  // The same signing key on both servers (and --init-db leaves it alone).
  *config.Find("BackOffice")->Find("TokenKey") = TJsonValue::String(std::string(64, 'k'));
}

TEST(ScaleOutTest, TwoServersBehindNginxShareSignInsThroughRedis) {
  if (Env("QUORLIN_TEST_REDIS_HOST").empty() || Env("QUORLIN_TEST_PG_HOST").empty()) {
    GTEST_SKIP() << "Redis or PostgreSQL is not configured";
  }
  DropBackOfficeTables();
  const std::string redis_port = Env("QUORLIN_TEST_REDIS_PORT");
  TBackOfficeServerOptions options;
  options.edit_config = [&](TJsonValue& config) {
    UseRedis(config, redis_port);
    UsePostgreSQL(config);
    // Runs of this suite within one window share the Redis counts of 127.0.0.1.
    *config.Find("BackOffice")->Find("SignInFailuresPerAddress") = TJsonValue::Number("100000");
    *config.Find("BackOffice")->Find("SignInFailuresPerUserSoft") = TJsonValue::Number("8");
  };
  const auto first = StartBackOfficeServer(options);
  const auto second = StartBackOfficeServer(options);

  const TNginxProcess nginx([&](const TempDir&, uint16_t port) {
    return "upstream quorlin {\n"
           "  server 127.0.0.1:" +
           std::to_string(first->port()) +
           ";\n"
           "  server 127.0.0.1:" +
           std::to_string(second->port()) +
           ";\n"
           "}\n"
           "server {\n"
           "  listen 127.0.0.1:" +
           std::to_string(port) +
           ";\n"
           "  location / {\n"
           "    proxy_pass http://quorlin;\n"
           "    proxy_http_version 1.1;\n"
           "    proxy_set_header Connection \"\";\n"
           "    proxy_set_header Host $host;\n"
           "    add_header X-Upstream $upstream_addr always;\n"
           "  }\n"
           "}\n";
  });

  TVisitor browser(nginx.port());
  ASSERT_EQ(browser.Login("admin", kAdminPassword), (TAnswer{"0", "登陆成功"}));

  std::set<std::string> served_by;
  for (int i = 0; i < 24; ++i) {
    const THttpReply reply = browser.Post(i % 2 == 0 ? "/main/getmenu" : "/role/getdata");
    ASSERT_EQ(reply.status, 200) << "request " << i << " by " << reply.Header("X-Upstream");
    served_by.insert(reply.Header("X-Upstream"));
  }
  EXPECT_EQ(served_by.size(), 2u) << "both servers answered";

  // Failed sign-ins count across both servers: five through nginx, and the
  // next attempt is refused by either server.
  const std::string guesser = "guesser-" + std::to_string(::getpid());
  for (int i = 0; i < 5; ++i) {
    TVisitor program(nginx.port());
    const THttpReply reply = program.Post(
        "/user/getToken", {{"username", guesser}, {"pwd", "wrong-" + std::to_string(i)}});
    EXPECT_EQ(reply.status, 200) << "attempt " << i;
  }
  for (const auto& server : {first.get(), second.get()}) {
    TVisitor program(server->port());
    EXPECT_EQ(program.Post("/user/getToken", {{"username", guesser}, {"pwd", "wrong"}}).status, 429)
        << "server on " << server->port();
  }
  // The name's count from every address is shared too: three more failures
  // from another address at the second server reach its soft limit of eight,
  // which the first server then applies to a third address.
  TVisitor elsewhere(second->port(), "", "127.0.0.2");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(elsewhere.Post("/user/getToken", {{"username", guesser}, {"pwd", "wrong"}}).status,
              200);
  }
  TVisitor third_address(first->port(), "", "127.0.0.3");
  EXPECT_EQ(third_address.Post("/user/getToken", {{"username", guesser}, {"pwd", "wrong"}}).status,
            429);

  // Signing out through one server signs the visitor out of both.
  EXPECT_EQ(browser.Post("/user/index").status, 200);
  for (const auto& server : {first.get(), second.get()}) {
    TVisitor direct(server->port());
    direct.SetSessionId(browser.SessionId());
    EXPECT_EQ(direct.Post("/main/getmenu").status, 302) << "server on " << server->port();
  }
}

// A visitor alternating between two servers on one Redis: what a request
// stored in the session (a new verification code) is what the next request
// reads, on the other server, at once.
TEST(ScaleOutTest, EveryWriteIsSeenByTheNextRequestOnTheOtherServer) {
  TRedisProcess redis;
  TBackOfficeServerOptions options;
  options.edit_config = [&](TJsonValue& config) {
    UseRedis(config, std::to_string(redis.port()));
    // The same signing key on both servers (and --init-db leaves it alone).
    *config.Find("BackOffice")->Find("TokenKey") = TJsonValue::String(std::string(64, 'k'));
  };
  const auto first = StartBackOfficeServer(options);
  const auto second = StartBackOfficeServer(options);
  TVisitor on_first(first->port());
  TVisitor on_second(second->port());
  ASSERT_EQ(on_first.Post("/test/vcode").status, 200);  // the session's cookie
  on_second.SetSessionId(on_first.SessionId());
  for (int i = 0; i < 40; ++i) {
    TVisitor& writer = i % 2 == 0 ? on_first : on_second;
    TVisitor& reader = i % 2 == 0 ? on_second : on_first;
    ASSERT_EQ(writer.Post("/user/vcode").status, 200);
    const std::string seen = reader.Post("/test/vcode").body;
    EXPECT_FALSE(seen.empty()) << "request " << i;
    EXPECT_EQ(seen, writer.Post("/test/vcode").body) << "request " << i;
  }
}

TEST(ScaleOutTest, PagesKeepAnsweringWhileRedisRestarts) {
  TRedisProcess redis("Restart-pw-1");
  TBackOfficeServerOptions options;
  options.edit_config = [&](TJsonValue& config) {
    UseRedis(config, std::to_string(redis.port()), "Restart-pw-1");
  };
  const auto server = StartBackOfficeServer(options);
  TVisitor browser(server->port());
  ASSERT_EQ(browser.Login("admin", kAdminPassword), (TAnswer{"0", "登陆成功"}));
  ASSERT_EQ(browser.Post("/main/getmenu").status, 200);

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> visitors;
  for (int t = 0; t < 3; ++t) {
    visitors.emplace_back([&, id = browser.SessionId()] {
      TVisitor visitor(server->port());
      visitor.SetSessionId(id);
      while (!stop) {
        try {
          const int status = visitor.Post("/main/getmenu").status;
          // Signed in (200) or, with the record out of reach, sent to sign in.
          (status == 200 || status == 302 ? answered : failed)++;
        } catch (const std::exception&) {
          failed++;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  redis.Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const int while_stopped = answered;
  redis.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  for (std::thread& visitor : visitors) visitor.join();
  EXPECT_EQ(failed, 0);
  EXPECT_GT(answered, while_stopped) << "answers went on after the restart";

  // The restarted server holds no sessions: signing in again works at once.
  EXPECT_EQ(browser.Post("/main/getmenu").status, 302);
  ASSERT_EQ(browser.Login("admin", kAdminPassword), (TAnswer{"0", "登陆成功"}));
  EXPECT_EQ(browser.Post("/main/getmenu").status, 200);
  EXPECT_FALSE(server->WaitForExit(std::chrono::milliseconds(0)).has_value()) << "still running";
  EXPECT_EQ(server->LogText().find("Restart-pw-1"), std::string::npos) << "no password in the log";
}

// The session records live in Redis: a password change still ends every
// other session of the user at its next request.
TEST(ScaleOutTest, APasswordChangeEndsTheOtherSessionsKeptInRedis) {
  TRedisProcess redis;
  TBackOfficeServerOptions options;
  options.edit_config = [&](TJsonValue& config) { UseRedis(config, std::to_string(redis.port())); };
  const auto server = StartBackOfficeServer(options);
  TVisitor changer(server->port());
  TVisitor other(server->port());
  ASSERT_EQ(changer.Login("admin", kAdminPassword), (TAnswer{"0", "登陆成功"}));
  ASSERT_EQ(other.Login("admin", kAdminPassword), (TAnswer{"0", "登陆成功"}));
  const TJsonValue page = Json(changer.Post(
      "/worker/getdata", {{"username", "admin"}, {"roleid", "0"}, {"page", "1"}, {"limit", "5"}}));
  const TJsonValue& admin = page.Find("data")->items().at(0);

  ASSERT_EQ(AnswerOf(changer.Post("/worker/save", {{"id", Member(admin, "id")},
                                                   {"roleid", Member(admin, "roleid")},
                                                   {"pwd", "Changed-pw-1"}})),
            (TAnswer{"0", "保存成功"}));
  EXPECT_EQ(changer.Post("/main/getmenu").status, 200);
  EXPECT_EQ(other.Post("/main/getmenu").status, 302);
}

// A command to the test's own Redis server; its reply without the line break.
std::string RedisCli(const TRedisProcess& redis, const std::string& password,
                     const std::vector<std::string>& words) {
  std::vector<std::string> argv = {
      "redis-cli", "-h",     "127.0.0.1",        "-p", std::to_string(redis.port()),
      "-a",        password, "--no-auth-warning"};
  argv.insert(argv.end(), words.begin(), words.end());
  std::string reply = RunProgram(argv);
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  return reply;
}

// Whoever can write to Redis cannot sign in by writing a session record: the
// administrator's record text under another visitor's id, unsigned (as stored
// before records were signed), with a made-up digest, or signed as it is but
// for another id, is no session. The server logs it, never the record.
TEST(ScaleOutTest, ARecordWrittenIntoRedisByHandIsNoSession) {
  const std::string password = "Forge-pw-1";
  TRedisProcess redis(password);
  TBackOfficeServerOptions options;
  options.edit_config = [&](TJsonValue& config) {
    UseRedis(config, std::to_string(redis.port()), password);
  };
  const auto server = StartBackOfficeServer(options);
  TVisitor admin(server->port());
  ASSERT_EQ(admin.Login("admin", kAdminPassword), (TAnswer{"0", "登陆成功"}));
  const std::string stored = RedisCli(redis, password, {"GET", admin.SessionId()});
  // The record text as Base64: between "s1." and the digest, or the whole
  // value in the unsigned form.
  const std::string text =
      stored.starts_with("s1.") ? stored.substr(3, stored.find('.', 3) - 3) : stored;
  ASSERT_FALSE(text.empty()) << stored;

  for (const std::string& forged : {text, "s1." + text + ".AAAA", stored}) {
    TVisitor visitor(server->port());
    ASSERT_EQ(visitor.Post("/main/getmenu").status, 302);
    ASSERT_FALSE(visitor.SessionId().empty());
    ASSERT_EQ(RedisCli(redis, password, {"SET", visitor.SessionId(), forged, "EX", "600"}), "OK");
    EXPECT_EQ(visitor.Post("/main/getmenu").status, 302) << forged;
  }
  EXPECT_EQ(admin.Post("/main/getmenu").status, 200) << "the record the server wrote still works";

  const std::string expected = "会话记录未通过签名校验";
  for (int i = 0; i < 50 && server->LogText().find(expected) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string log = server->LogText();
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_EQ(log.find(text), std::string::npos) << "no record text in the log";
}

TEST(ScaleOutTest, RedisModeWithoutAHostSaysWhyAtStart) {
  TBackOfficeServerOptions options;
  options.edit_config = [](TJsonValue& config) {
    *config.Find("Redis")->Find("SessionToRedis") = TJsonValue::Bool(true);
    *config.Find("Redis")->Find("Host") = TJsonValue::String("");
  };
  const auto server = StartBackOfficeServer(options);
  TVisitor browser(server->port());
  EXPECT_EQ(browser.Post("/main/getmenu").status, 500);
  // The log writer writes queued lines about ten times a second.
  const std::string expected = "Redis.SessionToRedis 已开启但 Redis.Host 为空";
  for (int i = 0; i < 50 && server->LogText().find(expected) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(server->LogText().find(expected), std::string::npos) << server->LogText();
}

}  // namespace
}  // namespace quorlin::testing
