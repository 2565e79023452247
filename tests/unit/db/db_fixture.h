// Shared pieces of the data-access suites: capturing log lines, and the three
// database servers the suites run on. SQLite needs nothing; PostgreSQL and
// MariaDB are described by QUORLIN_TEST_PG_* and QUORLIN_TEST_MYSQL_* (set by
// scripts/test-services.sh) and are skipped when those are absent.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "config/config.h"
#include "db/db.h"
#include "db/pool.h"
#include "support/temp_dir.h"

namespace quorlin::testing {

// Queued log lines go to a temporary folder while the object lives.
class LogCapture {
 public:
  LogCapture() {
    LogThread().Flush();
    ::setenv("QUORLIN_LOG_DIR", (dir_.path() + "Log").c_str(), 1);
    LogThread().SetQueueEnabled(true);
  }
  ~LogCapture() {
    LogThread().Flush();
    LogThread().SetQueueEnabled(false);
    ::unsetenv("QUORLIN_LOG_DIR");
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far.
  std::string Text() const {
    LogThread().Flush();
    std::ifstream in(TLogThread::TodayFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  TempDir dir_;
};

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

enum class Backend { kSQLite, kPostgreSQL, kMySQL };

inline std::string BackendName(Backend backend) {
  switch (backend) {
    case Backend::kSQLite:
      return "SQLite";
    case Backend::kPostgreSQL:
      return "PostgreSQL";
    case Backend::kMySQL:
      return "MariaDB";
  }
  return {};
}

// The DBConfig member for a server backend from its QUORLIN_TEST_<prefix>_*
// variables; empty when they are not set.
inline std::string ServerDefinition(const char* driver, const std::string& prefix) {
  const std::string host = Env(("QUORLIN_TEST_" + prefix + "_HOST").c_str());
  if (host.empty()) return {};
  TJObject def;
  def.SetS("DriverID", driver);
  def.SetS("Server", host);
  def.SetS("Port", Env(("QUORLIN_TEST_" + prefix + "_PORT").c_str()));
  def.SetS("Database", Env(("QUORLIN_TEST_" + prefix + "_DATABASE").c_str()));
  def.SetS("User_Name", Env(("QUORLIN_TEST_" + prefix + "_USER").c_str()));
  def.SetS("Password", Env(("QUORLIN_TEST_" + prefix + "_PASSWORD").c_str()));
  return def.toJSON();
}

// The DBConfig member of `backend` (a SQLite file under `dir`); empty when the
// backend's server is not configured.
inline std::string DefinitionOf(Backend backend, const TempDir& dir) {
  switch (backend) {
    case Backend::kSQLite:
      return R"({"DriverID":"SQLite","Database":")" + dir.path() + R"(test.db"})";
    case Backend::kPostgreSQL:
      return ServerDefinition("PG", "PG");
    case Backend::kMySQL:
      return ServerDefinition("MySQL", "MYSQL");
  }
  return {};
}

// Installs `db_config` as the configuration's DBConfig and registers it.
inline void UseDBConfig(const std::string& db_config) {
  EditConfig([&](TConfig& config) { config.DBConfig = db_config; });
  RegisterConnectionDefs(db_config);
}

// A suite run on each backend (TEST_P over Backend values). SetUp registers
// the backend's definition as the database "main" and opens a pool of the
// suite's own (no threads) with a connected handle; a backend whose server is
// not configured is skipped. A derived SetUp calls this one first and returns
// when IsSkipped() or HasFatalFailure().
class BackendSuite : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    UseBackend();
    if (IsSkipped()) return;
    pool_.emplace(false);
    db_.emplace(*pool_);
    ASSERT_TRUE(db_->TryConn());
  }

  // Registers `definition`, or when it is empty the backend's own, as "main";
  // skips the test when the backend's server is not configured.
  void UseBackend(std::string definition = {}) {
    if (definition.empty()) definition = DefinitionOf(GetParam(), dir_);
    if (definition.empty()) GTEST_SKIP() << BackendName(GetParam()) << " is not configured";
    UseDBConfig(R"({"main":)" + definition + "}");
  }

  TempDir dir_;
  std::optional<TDBPool> pool_;
  std::optional<TDB> db_;
};

// A name unique to this test process, so that suites running at the same time
// on one server do not share tables.
inline std::string Unique(const std::string& name) {
  return name + "_" + std::to_string(::getpid());
}

}  // namespace quorlin::testing
