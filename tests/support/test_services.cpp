/*
 * Connects tests to the shared database servers through environment variables and shell functions.
 * Connection settings are read afresh on each call, and unset variables become empty strings
 * rather than errors.
 */
#include "support/test_services.h"

#include <cstdlib>

#include "support/http_client.h"

namespace quorlin::testing {

std::string TestEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

TJsonValue SharedDatabaseDefinition(const std::string& driver, const std::string& prefix) {
  // Prefix "X" reads QUORLIN_TEST_X_HOST, QUORLIN_TEST_X_PORT and so on.
  const std::string variable = "QUORLIN_TEST_" + prefix + "_";
  TJsonValue definition = TJsonValue::Object();
  definition.Add("DriverID", TJsonValue::String(driver));
  definition.Add("Server", TJsonValue::String(TestEnv(variable + "HOST")));
  definition.Add("Port", TJsonValue::String(TestEnv(variable + "PORT")));
  definition.Add("Database", TJsonValue::String(TestEnv(variable + "DATABASE")));
  definition.Add("User_Name", TJsonValue::String(TestEnv(variable + "USER")));
  definition.Add("Password", TJsonValue::String(TestEnv(variable + "PASSWORD")));
  return definition;
}

bool ServiceCommand(const std::string& function) {
  // Starts as a failure, so a run that leaves it untouched is not taken for success. The function
  // name becomes part of the shell command, and && skips it when sourcing the script fails.
  int status = -1;
  RunProgram(
      {"bash", "-c", "source \"$QUORLIN_SOURCE_DIR/scripts/test-services.sh\" && " + function},
      &status);
  return status == 0;
}

}  // namespace quorlin::testing
