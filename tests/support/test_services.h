// The shared database servers of scripts/test-services.sh, driven from a test:
// the script's functions ("restart_postgresql", "halt_mariadb", ...) run in a
// shell that sources it (found through QUORLIN_SOURCE_DIR). Tests that use
// them change servers other suites use, so they run serially.
#pragma once

#include <string>
#include <utility>

#include "common/json.h"

namespace quorlin::testing {

// The environment variable `name`; "" when unset.
std::string TestEnv(const std::string& name);

// A DBConfig member for the shared server whose QUORLIN_TEST_<prefix>_*
// variables (HOST, PORT, DATABASE, USER, PASSWORD) the script exports, with
// driver `driver` ("PG", "MySQL"). Requires QUORLIN_TEST_<prefix>_HOST.
TJsonValue SharedDatabaseDefinition(const std::string& driver, const std::string& prefix);

// Runs a function of scripts/test-services.sh; true when it succeeded.
bool ServiceCommand(const std::string& function);

// Brings a halted database server back at the end of a test, whatever happened.
class TResumeAtExit {
 public:
  // `service`: the name in the script's functions ("postgresql", "mariadb").
  explicit TResumeAtExit(std::string service) : service_(std::move(service)) {}
  ~TResumeAtExit() {
    if (!resumed_) ServiceCommand("resume_" + service_);
  }
  TResumeAtExit(const TResumeAtExit&) = delete;
  TResumeAtExit& operator=(const TResumeAtExit&) = delete;

  bool Resume() {
    resumed_ = true;
    return ServiceCommand("resume_" + service_);
  }

 private:
  std::string service_;
  bool resumed_ = false;
};

}  // namespace quorlin::testing
