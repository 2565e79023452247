// The console prompt's commands: one input line in, the answer written out.
// Each command is a call of the operator's command layer (panel_commands.h),
// so the console can do what the control-panel window does:
//
//   start | stop | status | log
//   pages | pages rm KEY | pages clear      (the page cache)
//   sqls  | sqls rm KEY  | sqls clear       (the SQL-file cache)
//   sessions | sessions rm ID | sessions clear
//   routes                                 (the route table)
//   config reload | help
//
// Words are matched without regard to letter case; keys and ids are taken as
// typed. Unknown input prints the help line; an empty line prints nothing.
// "q:" (which ends the prompt) is the caller's.
//
// Thread safety: as the command layer; run it on the front end's main thread.
#pragma once

#include <iosfwd>
#include <string_view>

namespace quorlin {

// The line listing the commands.
inline constexpr std::string_view kConsoleHelp =
    "commands: start, stop, status, log, pages [rm KEY | clear], sqls [rm KEY | clear], "
    "sessions [rm ID | clear], routes, config reload, help, q: (quit)";

// Runs one input line and writes its answer to `out`.
void RunConsoleLine(std::string_view line, std::ostream& out);

// The server start of the console: starts the server and writes its address,
// or the failure line.
void StartFromConsole(std::ostream& out);

}  // namespace quorlin
