// The Redis client: the pool's lending and retirement (on an injected clock,
// no server needed), the commands against the shared test server, and servers
// of the test's own for passwords and restarts.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "redis/redis_handle.h"
#include "redis/redis_item.h"
#include "redis/redis_pool.h"
#include "redis/redis_startup.h"
#include "redis_fixture.h"
#include "support/http_client.h"
#include "support/redis_process.h"

namespace quorlin {
namespace {

using testing::RedisAt;
using testing::TRawRedis;

class RedisPoolTest : public ::testing::Test {
 protected:
  TRedisTime now_ = TRedisTime() + std::chrono::hours(1);
};

TEST(RedisPool, InitSizeZeroStillHoldsOneItem) {
  const TRedisPool pool(0, RedisAt(1), false);
  EXPECT_EQ(pool.Size(), 1u);
  EXPECT_EQ(pool.initSize(), 1);
}

TEST(RedisPool, EachBorrowerGetsAnItemOfItsOwnAndReturnedItemsAreLentAgain) {
  TRedisPool pool(1, RedisAt(1), false);
  TRedisPoolItem* first = pool.GetRedis();
  TRedisPoolItem* second = pool.GetRedis();
  EXPECT_NE(first, second);
  EXPECT_NE(first->guid, second->guid);
  EXPECT_EQ(pool.Size(), 2u);
  EXPECT_TRUE(pool.FreeRedis(second->guid));
  EXPECT_EQ(pool.GetRedis(), second);
  EXPECT_TRUE(pool.FreeRedis("no such item"));
  EXPECT_EQ(pool.Size(), 2u);
}

TEST_F(RedisPoolTest, IdleItemsRetireOldestFirstDownToInitSizePlusOne) {
  TRedisPool pool(2, RedisAt(1), false, [this] { return now_; });
  std::vector<TRedisPoolItem*> items;
  for (int i = 0; i < 5; ++i) items.push_back(pool.GetRedis());
  const std::string youngest_guid = items[4]->guid;
  for (TRedisPoolItem* item : items) pool.FreeRedis(item->guid);

  now_ += std::chrono::minutes(29);
  pool.RunClear();
  pool.RunClear();
  EXPECT_EQ(pool.Size(), 5u) << "items younger than 30 minutes stay";

  now_ += std::chrono::minutes(1);
  pool.RunClear();  // marks the oldest: it is not lent any more
  EXPECT_EQ(pool.Size(), 5u);
  TRedisPoolItem* lent = pool.GetRedis();
  EXPECT_NE(lent, items[0]);
  EXPECT_EQ(lent, items[1]);
  pool.RunClear();  // the lent item is not marked, nor removed
  EXPECT_EQ(pool.Size(), 4u);
  pool.FreeRedis(lent->guid);
  for (int sweep = 0; sweep < 5; ++sweep) pool.RunClear();
  ASSERT_EQ(pool.Size(), 3u);
  // Whatever is left can still be lent: no item stays marked out of reach.
  std::vector<TRedisPoolItem*> left;
  for (int i = 0; i < 3; ++i) left.push_back(pool.GetRedis());
  EXPECT_EQ(pool.Size(), 3u);
  EXPECT_EQ(left.back()->guid, youngest_guid);
}

TEST(RedisStartup, MakesThePoolOnceAndOnlyWhenAHostIsConfigured) {
  EditConfig([](TConfig& config) { config.redis = TRedisParams{}; });
  TRedisStartup startup;
  EXPECT_EQ(startup.EnsurePool(), nullptr);

  EditConfig([](TConfig& config) { config.redis = RedisAt(1); });
  std::vector<TRedisPool*> made(8);
  std::vector<std::thread> callers;
  for (TRedisPool*& pool : made) callers.emplace_back([&] { pool = startup.EnsurePool(); });
  for (std::thread& caller : callers) caller.join();
  ASSERT_NE(made[0], nullptr);
  for (TRedisPool* pool : made) EXPECT_EQ(pool, made[0]);

  // Once made, the pool keeps the parameters it was made with.
  EditConfig([](TConfig& config) { config.redis = TRedisParams{}; });
  EXPECT_EQ(startup.EnsurePool(), made[0]);
}

// ---- Commands, on an empty server of the test's own.

class RedisCommandTest : public ::testing::Test {
 protected:
  testing::TRedisProcess server_;
  TRedisParams params_ = RedisAt(server_.port());
  std::unique_ptr<TRawRedis> raw_ = std::make_unique<TRawRedis>(params_);
};

TEST_F(RedisCommandTest, StoresBase64TextWithTheConfiguredTimeToLive) {
  TRedisItem item(params_);
  const std::string record = R"({"user":"Zoë","n":"1"})";
  ASSERT_TRUE(item.setText("k", record, 0));
  EXPECT_EQ(item.getText("k"), record);
  EXPECT_EQ(raw_->Run({"GET", "k"}), TTool::Base64EncodeBytes(record));
  EXPECT_EQ(raw_->Run({"TTL", "k"}), "1800");  // TimeOut 30 minutes
  ASSERT_TRUE(item.setText("k", record, 5));
  EXPECT_EQ(raw_->Run({"TTL", "k"}), "300");
  item.setExpire("k", 77);
  EXPECT_EQ(raw_->Run({"TTL", "k"}), "77");

  // A TimeOut of 0 would delete each value as it is stored: it lives 30 minutes.
  TRedisParams no_timeout = params_;
  no_timeout.TimeOut = 0;
  TRedisItem other(no_timeout);
  ASSERT_TRUE(other.setText("k0", "v", 0));
  EXPECT_EQ(raw_->Run({"TTL", "k0"}), "1800");
  EXPECT_EQ(other.getText("k0"), "v");
}

TEST_F(RedisCommandTest, AbsentKeysAndJsonValues) {
  TRedisItem item(params_);
  EXPECT_EQ(item.getText("absent"), "");
  EXPECT_EQ(item.getJSON(" "), nullptr);
  const IJObject empty = item.getJSON("absent");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->toJSON(), "{}");

  EXPECT_FALSE(item.setJSON("j", nullptr, 0));
  const IJObject value = NewJObject(R"({"a":"1","b":{"c":2}})");
  ASSERT_TRUE(item.setJSON("j", value, 0));
  EXPECT_EQ(item.getJSON("j")->toJSON(), value->toJSON());

  EXPECT_TRUE(item.remove("j"));
  EXPECT_TRUE(item.remove("j"));  // absent: no error
  EXPECT_EQ(raw_->Run({"EXISTS", "j"}), "0");
}

// The read that renews: both commands go out together and each reply is
// taken off the link, also when the first is an error, so the next command
// gets its own reply and not the one left over.
TEST_F(RedisCommandTest, AReadThatRenewsGivesTheValueAndTheNewTimeToLive) {
  TRedisItem item(params_);
  raw_->Run({"SET", "k", "stored", "EX", "60"});
  EXPECT_EQ(item.getRawAndExpire("k", 1200), "stored");
  EXPECT_EQ(raw_->Run({"TTL", "k"}), "1200");

  EXPECT_EQ(item.getRawAndExpire("absent", 1200), "");
  EXPECT_EQ(raw_->Run({"EXISTS", "absent"}), "0") << "renewing makes no key";

  raw_->Run({"HSET", "hash", "field", "v"});
  {
    testing::LogCapture log;
    EXPECT_EQ(item.getRawAndExpire("hash", 900), "");
    EXPECT_NE(log.Text().find("WRONGTYPE"), std::string::npos) << log.Text();
  }
  EXPECT_EQ(raw_->Run({"TTL", "hash"}), "900") << "the second command still ran";
  EXPECT_EQ(item.getRaw("k"), "stored");
  EXPECT_EQ(item.getCount(), 2);
}

TEST_F(RedisCommandTest, CountsTheKeysOfTheDatabase) {
  TRedisItem item(params_);
  EXPECT_EQ(item.getCount(), 0);
  for (int i = 0; i < 7; ++i) item.setText("key" + std::to_string(i), "v", 0);
  EXPECT_EQ(item.getCount(), 7);
}

// Session ids come from visitors' cookies: no key may run a command of its own
// or touch another key.
TEST_F(RedisCommandTest, KeysCannotAddOrSplitCommands) {
  raw_->Run({"SET", "victim", "safe"});
  const std::string hostile[] = {
      "two words",
      "id\r\nSET victim owned",
      "id\r\nFLUSHALL\r\n",
      "id\nDEL victim",
      "*1\r\n$8\r\nFLUSHALL\r\n",
      "victim extra",
      std::string("nul\0byte", 8),
  };
  TRedisItem item(params_);
  for (const std::string& key : hostile) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(item.setText(key, "value of " + key, 0));
    EXPECT_EQ(item.getText(key), "value of " + key);
    EXPECT_EQ(raw_->Run({"GET", key}), TTool::Base64EncodeBytes("value of " + key));
    item.setExpire(key, 600);
    EXPECT_EQ(raw_->Run({"TTL", key}), "600");
  }
  EXPECT_EQ(raw_->Run({"GET", "victim"}), "safe");
  EXPECT_EQ(item.getCount(), static_cast<int64_t>(std::size(hostile)) + 1);
  for (const std::string& key : hostile) EXPECT_TRUE(item.remove(key));
  EXPECT_EQ(raw_->Run({"GET", "victim"}), "safe");
  EXPECT_EQ(raw_->Run({"DBSIZE"}), "1");
}

TEST_F(RedisCommandTest, HandlesBorrowAndReturnPooledItems) {
  TRedisPool pool(1, params_, false);
  {
    TRedis first(pool);
    TRedis second(pool);
    EXPECT_TRUE(first.setText("a", "1", 0));
    EXPECT_EQ(second.getText("a"), "1");
    EXPECT_EQ(pool.Size(), 2u);
  }
  TRedis again(pool);
  EXPECT_EQ(again.getCount(), 1);
  EXPECT_EQ(pool.Size(), 2u);
}

// ---- Failures: servers of the test's own.

struct TFailureCase {
  std::string name;
  std::string server_password;
  std::string client_password;
  std::string logged;
};

TEST(RedisFailureTest, EveryCommandFailsCleanlyAndThePasswordIsNeverLogged) {
  const std::string secret = "Srv-s3cret-pw";
  testing::TRedisProcess server(secret);
  const TFailureCase cases[] = {
      {"wrong password", secret, "Wr0ng-client-pw", "Redis服务登录失败请检测登录密码"},
      {"no password", secret, "", "NOAUTH"},
  };
  for (const TFailureCase& failure : cases) {
    SCOPED_TRACE(failure.name);
    testing::LogCapture log;
    TRedisItem item(RedisAt(server.port(), failure.client_password));
    EXPECT_FALSE(item.setText("k", "v", 0));
    EXPECT_EQ(item.getText("k"), "");
    EXPECT_EQ(item.getCount(), -1);
    EXPECT_FALSE(item.remove("k"));
    item.setExpire("k", 10);
    const std::string text = log.Text();
    EXPECT_NE(text.find(failure.logged), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(text.find("Wr0ng-client-pw"), std::string::npos);
  }
  TRedisItem signed_in(RedisAt(server.port(), secret));
  EXPECT_TRUE(signed_in.setText("k", "v", 0));
  EXPECT_EQ(signed_in.getText("k"), "v");

  testing::LogCapture log;
  TRedisItem nowhere(RedisAt(testing::FindFreePort()));
  EXPECT_EQ(nowhere.getCount(), -1);
  EXPECT_FALSE(nowhere.isConn());
  EXPECT_NE(log.Text().find("Redis服务连接失败"), std::string::npos);
}

TEST(RedisFailureTest, AConnectionLostToARestartIsOpenedAgainLazily) {
  testing::TRedisProcess server("Restart-pw");
  TRedisPool pool(1, RedisAt(server.port(), "Restart-pw"), false);
  {
    TRedis redis(pool);
    ASSERT_TRUE(redis.setText("before", "1", 0));
  }
  server.Stop();
  {
    testing::LogCapture log;
    TRedis redis(pool);
    EXPECT_EQ(redis.getText("before"), "");
    EXPECT_FALSE(redis.setText("during", "1", 0));
    EXPECT_NE(log.Text().find("Redis服务连接失败"), std::string::npos);
  }
  server.Start();
  {
    TRedis redis(pool);
    EXPECT_TRUE(redis.setText("after", "2", 0));
    EXPECT_EQ(redis.getText("after"), "2");
    EXPECT_EQ(redis.getText("before"), "");  // the restarted server keeps nothing
  }
  // A restart between two commands: the first command after it succeeds.
  server.Stop();
  server.Start();
  TRedis redis(pool);
  EXPECT_TRUE(redis.setText("again", "3", 0));
  EXPECT_EQ(redis.getText("again"), "3");
  EXPECT_EQ(pool.Size(), 1u);
}

}  // namespace
}  // namespace quorlin
