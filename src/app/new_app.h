// The application scaffold (quorlin --new-app): writes a new application
// folder into the project tree, ready to build and serve.
//
// In the tree `root` (the project's top folder: it holds apps/ or
// CMakeLists.txt, and site/), for an application NAME with table T and fields
// a, b, ... it writes
//   apps/NAME/CMakeLists.txt          quorlin_app(NAME SOURCES NAME_controller.cpp)
//   apps/NAME/NAME_controller.cpp     a controller at /NAME/ with a CRUD block on T
//                                     and an index page; a signed-in back-office
//                                     user is required (backoffice/base_controller.h)
//   site/sql/migrations/NNNN_NAME.sql (and .sqlite, .mysql, .mssql variants):
//                                     the table, numbered after the last migration
//   site/WebRoot/view/NAME/index.html the page that lists, adds and deletes rows
// Nothing is written when a check fails: NAME, T and each field must be an
// identifier (letters, digits, "_", not starting with a digit, at most 40
// characters); NAME must not be the name of a subsystem or taken by a route
// key of the program, and apps/NAME/ must not exist; the fields must not
// repeat or name the key "id".
//
// Stateless; runs on the entry point's thread before anything else.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quorlin {

struct TNewAppRequest {
  std::string name;
  std::string table;                // empty: the name
  std::vector<std::string> fields;  // empty: {"title"}
};

// The fields of a "--fields a,b,c" argument, blanks trimmed (empty parts kept
// as empty names, which the checks refuse).
std::vector<std::string> SplitFieldList(const std::string& text);

// Writes the application into the tree `root` (ending with "/"); returns the
// exit status: 0 when written, 1 when a check failed or a file could not be
// written (the reason, or the files written, on `out`).
int WriteNewApp(const TNewAppRequest& request, const std::string& root, std::ostream& out);

}  // namespace quorlin
