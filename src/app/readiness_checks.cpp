#include "app/readiness_checks.h"

#include <string>

#include "config/config.h"
#include "db/connection.h"
#include "db/db.h"
#include "db/driver.h"
#include "redis/redis_handle.h"
#include "redis/redis_startup.h"

namespace quorlin {

namespace {

// A statement every kind of database answers with one row and no work.
std::string TrivialQueryFor(const TConnection& connection) {
  const auto def = DBManager().Find(connection.ConnectionDefName());
  if (def && DriverKindOf(*def) == TDriverKind::kFirebird) return "SELECT 1 FROM RDB$DATABASE";
  return "SELECT 1";
}

// Through a pooled context, as requests reach the database: its lost links
// are dropped when it is lent, and a new link waits for the server as a
// request's would (the readiness bound cuts that wait short).
std::string CheckDefaultDatabase() {
  TDB db;
  TConnection* connection = db.Conn();
  if (connection == nullptr) return "";  // no database is configured: nothing to wait for
  connection->ExecSQLScalar(TrivialQueryFor(*connection));
  return "";
}

std::string CheckRedis() {
  TRedisPool* pool = RedisStartup().EnsurePool();
  if (pool == nullptr) return "no Redis host is configured (Redis.Host)";
  TRedis redis(*pool);
  const auto reply = redis.Item().Run({"PING"});
  if (!reply || reply->text != "PONG") return "no answer to PING";
  return "";
}

}  // namespace

std::vector<TReadinessCheck> HostReadinessChecks() {
  std::vector<TReadinessCheck> checks;
  checks.push_back({"database", CheckDefaultDatabase});
  if (Config().SessionToRedis) checks.push_back({"redis", CheckRedis});
  return checks;
}

}  // namespace quorlin
