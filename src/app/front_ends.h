// The three ways the program runs (console, service, control panel) and the
// database preparation command, plus the creation of the process-wide objects
// in their fixed order.
#pragma once

#include <string_view>

namespace quorlin {

enum class FrontEnd { kControlPanel, kConsole, kService, kInitDatabase };

// Creates the process-wide objects in order: log writer, configuration, session
// store, database layer, caches, database pool, route table, host object.
// Function-local statics: they are destroyed in the reverse order at exit.
void CreateProcessObjects();

// Runs one front end; returns the process exit status.
int RunFrontEnd(FrontEnd front_end, std::string_view password, std::string_view base_path);

}  // namespace quorlin
