// Shared pieces of the data-access suites: capturing log lines, and the
// databases the suites run on. SQLite needs nothing; PostgreSQL, MariaDB and
// Firebird are described by QUORLIN_TEST_PG_*, QUORLIN_TEST_MYSQL_* and
// QUORLIN_TEST_FIREBIRD_* (set by scripts/test-services.sh) and are skipped
// when those are absent. PostgreSQL and MariaDB are reached a second time
// through their ODBC drivers, so that the ODBC driver runs on real servers.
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

enum class Backend { kSQLite, kPostgreSQL, kMySQL, kFirebird, kOdbcPostgreSQL, kOdbcMariaDB };

inline std::string BackendName(Backend backend) {
  switch (backend) {
    case Backend::kSQLite:
      return "SQLite";
    case Backend::kPostgreSQL:
      return "PostgreSQL";
    case Backend::kMySQL:
      return "MariaDB";
    case Backend::kFirebird:
      return "Firebird";
    case Backend::kOdbcPostgreSQL:
      return "OdbcPostgreSQL";
    case Backend::kOdbcMariaDB:
      return "OdbcMariaDB";
  }
  return {};
}

// The server behind a backend, for statement texts that differ by server.
inline Backend ServerOf(Backend backend) {
  switch (backend) {
    case Backend::kOdbcPostgreSQL:
      return Backend::kPostgreSQL;
    case Backend::kOdbcMariaDB:
      return Backend::kMySQL;
    default:
      return backend;
  }
}

// Every backend, for INSTANTIATE_TEST_SUITE_P.
inline auto AllBackends() {
  return ::testing::Values(Backend::kSQLite, Backend::kPostgreSQL, Backend::kMySQL,
                           Backend::kFirebird, Backend::kOdbcPostgreSQL, Backend::kOdbcMariaDB);
}

// "drop table if exists", which Firebird 3 spells as a block.
inline std::string DropTableIfExists(Backend backend, const std::string& table) {
  if (backend != Backend::kFirebird) return "drop table if exists " + table;
  return "execute block as begin if (exists(select 1 from rdb$relations where rdb$relation_name = "
         "upper('" +
         table + "'))) then execute statement 'drop table " + table + "'; end";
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

// A server backend's member reached through the named ODBC driver.
inline std::string OdbcDefinition(const char* driver, const std::string& prefix,
                                  const char* odbc_driver) {
  const std::string native = ServerDefinition(driver, prefix);
  if (native.empty()) return {};
  const IJObject def = NewJObject(native);
  def->SetS("ODBCDriver", odbc_driver);
  return def->toJSON();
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
    case Backend::kFirebird:
      return ServerDefinition("FB", "FIREBIRD");
    case Backend::kOdbcPostgreSQL:
      return OdbcDefinition("PG", "PG", "PostgreSQL Unicode");
    case Backend::kOdbcMariaDB:
      return OdbcDefinition("MySQL", "MYSQL", "MariaDB Unicode");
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
// when IsSkipped() or HasFatalFailure(). On Firebird, which folds unquoted
// names to upper case, JSON field names are written in lower case
// (JsonToLower), as a Firebird site would configure it.
class BackendSuite : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    UseBackend();
    if (IsSkipped()) return;
    pool_.emplace(false);
    db_.emplace(*pool_);
    ASSERT_TRUE(db_->TryConn());
  }

  void TearDown() override {
    EditConfig([](TConfig& config) { config.JsonToLower = false; });
  }

  // Registers `definition`, or when it is empty the backend's own, as "main";
  // skips the test when the backend's server is not configured.
  void UseBackend(std::string definition = {}) {
    if (definition.empty()) definition = DefinitionOf(GetParam(), dir_);
    if (definition.empty()) GTEST_SKIP() << BackendName(GetParam()) << " is not configured";
    UseDBConfig(R"({"main":)" + definition + "}");
    EditConfig([&](TConfig& config) { config.JsonToLower = GetParam() == Backend::kFirebird; });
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
