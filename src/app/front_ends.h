// The three ways the program runs (console, service, control panel), the
// database preparation and migration commands and the service installation
// commands, plus the creation of the
// process-wide objects in their fixed order.
#pragma once

#include <string_view>

namespace quorlin {

enum class FrontEnd {
  kControlPanel,
  kConsole,
  kService,
  kInitDatabase,
  kMigrate,
  kInstallService,
  kUninstallService
};

// Creates the process-wide objects in order: log writer, configuration, session
// store, database layer, caches, database pool, route table, host object.
// Function-local statics: they are destroyed in the reverse order at exit.
void CreateProcessObjects();

// Runs one front end; returns the process exit status. The service front end
// starts the server, tells the service manager when it is ready, waits for
// SIGTERM or SIGINT (blocked in every thread by the caller, with SIGHUP,
// which applies config.json again) and stops the server; it returns 1 at once when the server does
// not start.
int RunFrontEnd(FrontEnd front_end, std::string_view password, std::string_view base_path);

}  // namespace quorlin
