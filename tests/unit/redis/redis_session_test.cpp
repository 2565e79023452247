// Sessions in Redis mode on the shared test server: the record of a session
// is the Redis key of its id, shared by every server on that Redis.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/datetime.h"
#include "common/random.h"
#include "config/config.h"
#include "redis/redis_link.h"
#include "redis/redis_pool.h"
#include "redis_fixture.h"
#include "session/redis_records.h"
#include "session/session.h"
#include "session/session_pool.h"
#include "support/http_client.h"
#include "support/http_fixture.h"
#include "support/redis_process.h"

namespace quorlin {
namespace {

using testing::TRequestFixture;

// The token key the servers share, from which records are signed.
constexpr std::string_view kTokenKey = "redis-session-test-token-key-of-32-bytes";

// Sessions in Redis mode on `pool`, with an empty list, until LeaveRedisMode.
void EnterRedisMode(TRedisPool& pool) {
  EditConfig([](TConfig& config) {
    config.session_start = true;
    config.session_timer = 20;
    config.sessoin_name = "__guid_session";
    config.SessionToRedis = true;
    config.BackOffice.TokenKey = kTokenKey;
  });
  SessionPool().delAllSessioin();
  SessionPool().SetRedisRecords(std::make_shared<TRedisSessionRecords>(pool));
}

void LeaveRedisMode() {
  SessionPool().SetRedisRecords(nullptr);
  EditConfig([](TConfig& config) { config.SessionToRedis = false; });
}

class RedisSessionTest : public testing::SharedRedisTest {
 protected:
  void SetUp() override {
    SharedRedisTest::SetUp();
    if (IsSkipped()) return;
    EnterRedisMode(pool_);
  }
  void TearDown() override { LeaveRedisMode(); }

  // The stored record text of `id`, read behind the store's back: the
  // Base64 text between "s1." and the digest.
  std::string Stored(const std::string& id) {
    const std::string value = raw_->Run({"GET", id});
    if (value == "(nil)") return value;
    EXPECT_TRUE(value.starts_with("s1.")) << value;
    const size_t dot = value.find('.', 3);
    return TTool::Base64Decode(value.substr(3, dot - 3));
  }

  TRedisPool pool_{1, params_, false};
};

// A request of the visitor holding `id`.
TRequestFixture Visit(const std::string& id) {
  return TRequestFixture("GET", "/", {{"Cookie", "__guid_session=" + id}});
}

TEST_F(RedisSessionTest, MembersLiveInTheRedisKeyOfTheSession) {
  auto first = Visit(TTool::GetGUID());
  TSession session(first.request, first.response);
  const std::string id = session.getSessionID();
  EXPECT_EQ(raw_->Run({"EXISTS", id}), "0") << "a visitor who stores nothing costs nothing";

  session.setValue("a", "1");
  session.setValue("b", "2");
  session.setValue("a", "3");  // replaced and moved to the end
  EXPECT_EQ(Stored(id), R"({"b":"2","a":"3"})");
  EXPECT_EQ(raw_->Run({"TTL", id}), "1800") << "a write lives the Redis TimeOut";
  EXPECT_EQ(session.text(), "") << "the memory map stays empty";

  // Another request (as on another server) sees the same record; when it
  // ends, it pushes the key's time to live session_timer minutes ahead.
  {
    auto second = Visit(id);
    const TSession reader(second.request, second.response);
    EXPECT_EQ(reader.getValue("a"), "3");
  }
  EXPECT_EQ(raw_->Run({"TTL", id}), "1200");
  // A request that writes gives the key the Redis TimeOut with its write, and
  // its end leaves that time as it is.
  {
    auto third = Visit(id);
    TSession writer(third.request, third.response);
    writer.setValue("c", "4");
    writer.remove("c");
  }
  EXPECT_EQ(raw_->Run({"TTL", id}), "1800");

  auto fourth = Visit(id);
  TSession again(fourth.request, fourth.response);
  const IJObject user = NewJObject(R"({"name":"admin"})");
  again.setJson("user", user);
  IJObject copy = again.getJson("user");
  ASSERT_NE(copy, nullptr);
  copy->SetS("name", "changed");
  EXPECT_EQ(again.getValue("user"), R"({"name":"admin"})");
  EXPECT_EQ(again.getJson("a"), nullptr);

  again.remove("b");
  EXPECT_EQ(Stored(id), R"({"a":"3","user":{"name":"admin"}})");
  again.removeAll();
  EXPECT_EQ(raw_->Run({"EXISTS", id}), "0");
  EXPECT_EQ(again.getValue("a"), "");
}

TEST_F(RedisSessionTest, DeleteSessionAndRenewDropTheRedisKey) {
  auto visit = Visit(TTool::GetGUID());
  TSession session(visit.request, visit.response);
  session.setValue("vcode", "abcd");
  const std::string old_id = session.getSessionID();
  session.Renew();
  const std::string new_id = session.getSessionID();
  EXPECT_EQ(raw_->Run({"EXISTS", old_id}), "0");
  EXPECT_EQ(Stored(new_id), R"({"vcode":"abcd"})");

  // A key written by another server, which this one does not list, goes too.
  SessionPool().delAllSessioin();
  EXPECT_FALSE(SessionPool().deleteSession(new_id));
  EXPECT_EQ(raw_->Run({"EXISTS", new_id}), "0");

  session.setValue("x", "1");
  const std::string bystander = TTool::GetGUID();
  raw_->Run({"SET", bystander, "kept", "EX", "60"});
  EXPECT_TRUE(SessionPool().deleteSession(new_id));
  EXPECT_EQ(raw_->Run({"EXISTS", new_id}), "0");
  EXPECT_EQ(raw_->Run({"GET", bystander}), "kept");
}

// A session this server listed may have gone on at another server since: the
// sweep forgets it here and leaves its record to the time to live in Redis.
TEST_F(RedisSessionTest, TheSweepLeavesSharedRecordsToTheirTimeToLive) {
  auto visit = Visit(TTool::GetGUID());
  TSession session(visit.request, visit.response);
  session.setValue("user", "admin");
  const std::string id = session.getSessionID();
  ASSERT_EQ(SessionPool().Count(), 1u);
  EXPECT_EQ(SessionPool().Sweep(Now() + std::chrono::hours(1)), 1u);
  EXPECT_EQ(SessionPool().Count(), 0u);
  EXPECT_EQ(Stored(id), R"({"user":"admin"})");
  EXPECT_EQ(raw_->Run({"TTL", id}), "1800");
  SessionPool().deleteSession(id);
}

// Whoever can write to Redis cannot make a session up: a record that does not
// verify under its id and the servers' key reads as absent, with a log line
// that shows none of it.
TEST_F(RedisSessionTest, ARecordNotSignedForItsIdIsNoSession) {
  const std::string forged = R"({"user":{"id":1}})";
  const std::string key = TRedisSessionRecords::RecordKey(kTokenKey);
  const std::string other_key = TRedisSessionRecords::RecordKey("another-servers-token-key-32-b");
  const std::string other_id = TTool::GetGUID();
  const std::string text = TTool::Base64EncodeBytes(forged);
  struct Case {
    const char* name;
    std::function<std::string(const std::string& id)> stored;
  };
  const Case cases[] = {
      {"unsigned, the older form", [&](const std::string&) { return text; }},
      {"no digest", [&](const std::string&) { return "s1." + text; }},
      {"empty digest", [&](const std::string&) { return "s1." + text + "."; }},
      {"wrong digest",
       [&](const std::string&) { return "s1." + text + "." + TTool::Base64EncodeBytes("x"); }},
      {"another key",
       [&](const std::string& id) {
         return TRedisSessionRecords::SignedRecord(other_key, id, forged);
       }},
      {"signed for another id",
       [&](const std::string&) {
         return TRedisSessionRecords::SignedRecord(key, other_id, forged);
       }},
      {"another form version",
       [&](const std::string& id) {
         std::string stored = TRedisSessionRecords::SignedRecord(key, id, forged);
         stored[1] = '2';
         return stored;
       }},
  };
  testing::LogCapture log;
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = ids.emplace_back(TTool::GetGUID());
    raw_->Run({"SET", id, c.stored(id), "EX", "60"});
    auto visit = Visit(id);
    const TSession session(visit.request, visit.response);
    EXPECT_EQ(session.getValue("user"), "");
    EXPECT_EQ(session.getSessionID(), id);
    raw_->Run({"DEL", id});
  }
  // The same line again within a second is counted, not written at once.
  const std::string lines = log.Text();
  EXPECT_NE(lines.find("会话记录未通过签名校验"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("user"), std::string::npos) << lines;
  for (const std::string& id : ids) EXPECT_EQ(lines.find(id), std::string::npos) << lines;

  // Signed with the key every server derives from the shared token key, the
  // same record is a session.
  const std::string id = TTool::GetGUID();
  raw_->Run({"SET", id, TRedisSessionRecords::SignedRecord(key, id, forged), "EX", "60"});
  auto visit = Visit(id);
  const TSession session(visit.request, visit.response);
  EXPECT_EQ(session.getValue("user"), R"({"id":1})");
  raw_->Run({"DEL", id});
}

// Without a usable token key there is no record key: nothing is stored, and
// records signed under an empty key are not accepted.
TEST_F(RedisSessionTest, WithoutATokenKeyNothingIsStoredOrAccepted) {
  EditConfig([](TConfig& config) { config.BackOffice.TokenKey.clear(); });
  auto visit = Visit(TTool::GetGUID());
  TSession session(visit.request, visit.response);
  session.setValue("a", "1");
  const std::string id = session.getSessionID();
  EXPECT_EQ(raw_->Run({"EXISTS", id}), "0");
  raw_->Run(
      {"SET", id,
       TRedisSessionRecords::SignedRecord(TRedisSessionRecords::RecordKey(""), id, R"({"a":"1"})"),
       "EX", "60"});
  EXPECT_EQ(session.getValue("a"), "");
  raw_->Run({"DEL", id});
}

// "Remove all" signs every visitor out, also those other servers served: it
// deletes every record of the session-id form, and nothing else. On a server
// of its own, as it empties that form from the whole database.
TEST(RedisSessionRemoveAll, DeletesEveryRecordOfTheSiteAndSaysHowMany) {
  testing::TRedisProcess server;
  TRedisPool pool(1, testing::RedisAt(server.port()), false);
  testing::TRawRedis raw(testing::RedisAt(server.port()));
  EnterRedisMode(pool);
  struct TRestore {
    ~TRestore() { LeaveRedisMode(); }
  } restore;

  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    auto visit = Visit(TTool::GetGUID());
    TSession session(visit.request, visit.response);
    session.setValue("user", "u" + std::to_string(i));
    ids.push_back(session.getSessionID());
  }
  // Written by another server: not listed here. More keys than one SCAN step holds.
  for (int i = 0; i < 1200; ++i) ids.push_back(TTool::GetGUID());
  for (size_t i = 2; i < ids.size(); ++i) raw.Run({"SET", ids[i], "e30=", "EX", "600"});
  const std::vector<std::string> kept = {"counter", "abcdef0123456789abcdef0123456789",
                                         TTool::GetGUID() + "0", "session:" + TTool::GetGUID()};
  for (const std::string& key : kept) raw.Run({"SET", key, "1"});
  ASSERT_EQ(SessionPool().Count(), 2u);

  EXPECT_EQ(SessionPool().RemoveAll(), ids.size());
  EXPECT_EQ(SessionPool().Count(), 0u);
  for (const std::string& id : ids) ASSERT_EQ(raw.Run({"EXISTS", id}), "0") << id;
  for (const std::string& key : kept) EXPECT_EQ(raw.Run({"GET", key}), "1") << key;
  EXPECT_EQ(SessionPool().RemoveAll(), 0u);

  // A server that does not answer: the operator is told, not shown a zero.
  server.Stop();
  EXPECT_THROW(SessionPool().RemoveAll(), std::runtime_error);
}

TEST_F(RedisSessionTest, AnUnreachableServerGivesEmptyRecordsAndLogs) {
  TRedisParams nowhere = testing::RedisAt(testing::FindFreePort());
  TRedisPool unreachable(1, nowhere, false);
  SessionPool().SetRedisRecords(std::make_shared<TRedisSessionRecords>(unreachable));
  testing::LogCapture log;
  auto visit = Visit(TTool::GetGUID());
  TSession session(visit.request, visit.response);
  EXPECT_EQ(session.getValue("a"), "");
  session.setValue("a", "1");  // only logged
  EXPECT_EQ(session.getJson("a"), nullptr);
  EXPECT_NE(log.Text().find("Redis服务连接失败"), std::string::npos);
}

// Runs the step a request left for the server (THttpApi::Await) as the
// server would, waiting here until it resumes; false when none was left.
bool RunAwaitedStep(THttpApi& api) {
  std::optional<THttpApi::TAwaited> step = api.TakeAwaited();
  if (!step) return false;
  std::promise<void> resumed;
  step->start([&resumed] { resumed.set_value(); });
  resumed.get_future().wait();
  if (step->then) step->then();
  return true;
}

// Handles of requests the server serves: their commands go through the link,
// and the request waits for them without holding its thread.
TEST_F(RedisSessionTest, ThroughTheLinkWritesAreAwaitedBeforeTheAnswer) {
  TRedisLink link(params_);
  SessionPool().SetRedisRecords(std::make_shared<TRedisSessionRecords>(pool_, &link));
  const std::string id = TTool::GetGUID();
  {
    auto visit = Visit(id);
    visit.api.AllowAwait();
    {
      TSession session(visit.request, visit.response);
      session.setValue("a", "1");
      session.setValue("b", "2");
      EXPECT_EQ(session.getValue("a"), "1");
    }
    // The answer leaves once the writes are stored.
    ASSERT_TRUE(RunAwaitedStep(visit.api));
    EXPECT_EQ(Stored(id), R"({"a":"1","b":"2"})");
    EXPECT_FALSE(visit.api.TakeAwaited());
  }
  // The record read before the action ran is the handle's, its time to live
  // renewed by that read.
  raw_->Run({"EXPIRE", id, "5"});
  auto visit = Visit(id);
  visit.api.AllowAwait();
  bool action_ran = false;
  ASSERT_TRUE(ReadSessionRecordFirst(visit.request, [&] { action_ran = true; }));
  ASSERT_TRUE(RunAwaitedStep(visit.api));
  EXPECT_TRUE(action_ran);
  EXPECT_EQ(raw_->Run({"TTL", id}), "1200");
  raw_->Run({"DEL", id});  // from here on only the copy read first holds the record
  {
    const TSession session(visit.request, visit.response);
    EXPECT_EQ(session.getValue("b"), "2");
  }
  EXPECT_FALSE(RunAwaitedStep(visit.api)) << "the read renewed the record: nothing more to send";

  // Without an id of the issued form, or outside a server, nothing is read first.
  auto stranger = Visit("not-an-issued-id");
  stranger.api.AllowAwait();
  EXPECT_FALSE(ReadSessionRecordFirst(stranger.request, [] {}));
  auto outside = Visit(id);
  EXPECT_FALSE(ReadSessionRecordFirst(outside.request, [] {}));
}

TEST_F(RedisSessionTest, ThroughTheLinkAFailedWriteMakesTheHandleReadTheStoreAgain) {
  testing::TRedisProcess refusing("Refusing-pw");
  TRedisLink link(testing::RedisAt(refusing.port()));  // without the password
  SessionPool().SetRedisRecords(std::make_shared<TRedisSessionRecords>(pool_, &link));
  testing::LogCapture log;
  const std::string id = TTool::GetGUID();
  auto visit = Visit(id);
  visit.api.AllowAwait();
  {
    TSession session(visit.request, visit.response);
    session.setValue("a", "1");
    EXPECT_EQ(session.getValue("a"), "") << "not stored: the store holds nothing";
  }
  EXPECT_TRUE(RunAwaitedStep(visit.api));
  EXPECT_NE(log.Text().find("NOAUTH"), std::string::npos) << log.Text();
  EXPECT_EQ(raw_->Run({"EXISTS", id}), "0");
}

}  // namespace
}  // namespace quorlin
