// What the Redis suites share: parameters for the shared test server
// (QUORLIN_TEST_REDIS_HOST and _PORT, set by scripts/test-services.sh; suites
// on it skip without them and never empty it, as other suites use it at the
// same time) and a raw client that inspects and prepares a server behind the
// back of the code under test.
#pragma once

#include <hiredis.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config.h"
#include "unit/db/db_fixture.h"

namespace quorlin::testing {

inline TRedisParams RedisAt(uint16_t port, std::string password = {}) {
  TRedisParams params;
  params.Host = "127.0.0.1";
  params.Port = port;
  params.PassWrod = std::move(password);
  params.InitSize = 1;
  params.TimeOut = 30;
  params.ReadTimeOut = 5;
  return params;
}

// The shared server's parameters; an empty Host when it is not configured.
inline TRedisParams SharedRedis() {
  TRedisParams params = RedisAt(0);
  params.Host = Env("QUORLIN_TEST_REDIS_HOST");
  if (!params.Host.empty()) params.Port = std::stoi(Env("QUORLIN_TEST_REDIS_PORT"));
  return params;
}

// One command at a time on a connection of its own, as an argv array.
class TRawRedis {
 public:
  explicit TRawRedis(const TRedisParams& params)
      : context_(redisConnect(params.Host.c_str(), params.Port)) {
    if (!context_ || context_->err) throw std::runtime_error("raw Redis connection failed");
  }
  ~TRawRedis() { redisFree(context_); }
  TRawRedis(const TRawRedis&) = delete;
  TRawRedis& operator=(const TRawRedis&) = delete;

  // The reply as text: a string, a status, an error ("ERR ..."), an integer in
  // decimal, or "(nil)".
  std::string Run(const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& word : words) {
      argv.push_back(word.data());
      lengths.push_back(word.size());
    }
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data()));
    if (reply == nullptr) throw std::runtime_error("raw Redis command failed");
    std::string text;
    switch (reply->type) {
      case REDIS_REPLY_INTEGER:
        text = std::to_string(reply->integer);
        break;
      case REDIS_REPLY_NIL:
        text = "(nil)";
        break;
      default:
        text.assign(reply->str != nullptr ? reply->str : "", reply->len);
    }
    freeReplyObject(reply);
    return text;
  }

 private:
  redisContext* context_;
};

// A suite on the shared server.
class SharedRedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (params_.Host.empty()) GTEST_SKIP() << "Redis is not configured";
    raw_ = std::make_unique<TRawRedis>(params_);
  }

  TRedisParams params_ = SharedRedis();
  std::unique_ptr<TRawRedis> raw_;
};

}  // namespace quorlin::testing
