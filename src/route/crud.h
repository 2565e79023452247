// The CRUD block: one line of a controller's declaration that gives a table
// the five JSON actions an application needs for it, as ordinary actions (they
// are in the route table and the log like any other):
//
//   QUORLIN_CONTROLLER(TNotesController, TController) {
//     c.Route("notes");
//     c.Crud("notes", {.key = "id", .fields = {"title", "body"}, .required = {"title"},
//                      .search = {"title"}, .order = {"id", "title"}});
//   }
//
//   list    GET  page (from 1), limit (default_limit, at most max_limit),
//                search (rows where any .search column contains it as plain
//                text: % and _ match themselves), sort (a column of .order;
//                another answers 400), dir (asc or desc) ->
//                {"code":0,"count":<rows matching>,"data":[rows]}
//   one     GET  <key> -> {"code":0,"data":{row}}
//   create  POST the fields as form fields or a JSON object -> {"code":0,"data":{row}}
//   update  POST <key> and the fields to change -> {"code":0,"data":{row}}
//   delete  POST <key> -> {"code":0,"message":"deleted"}
//
// A row is the key and .fields (less .hidden ones). The key is a whole
// number: another value is 400 naming it. A required field that is absent or
// blank on create (or given blank on update) is 400 naming it; a value the
// column cannot hold is 400 naming the field; members that are not fields are
// ignored, and so is the key on create (the database assigns it). A row that
// does not exist is 404, a database that fails 500 (the log says why); each
// of these is {"code":<status>,"message":...} (a hook's TRefusal answers as
// TRefusal does). Values are bound or quoted by the row API
// and the SQL builder, never written into a statement as they are.
//
// The table, key and column names are the declaration's constants: they must
// be plain identifiers, and .required, .search and .order may name only the
// key and .fields; a declaration that breaks this, or whose action names a
// class already has, throws std::logic_error when the registry is resolved
// (at start-up).
//
// Rows are answered with the members named as the configuration's data sets
// name them (lower-cased with JsonToLower, which a Firebird site sets, since
// Firebird keeps unquoted names in upper case); the hooks see them so.
//
// Thread safety: the actions run on many request threads at once; each
// borrows its own pooled database handle, and the declaration is read only
// (the hooks are called from those threads at once, so they keep no state).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace quorlin {

struct TControllerClass;
class TController;

// What a field's values must read as; a value that does not is 400 naming the
// field. Text takes anything (the column may still refuse it: also 400).
enum class TCrudType : uint8_t {
  kText,
  kInteger,   // a whole 64-bit number
  kNumber,    // a finite number
  kDateTime,  // "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD"
  kFlag,      // true or false, 1 or 0 (stored as the column's Boolean form)
};

struct TCrudSpec {
  std::string key = "id";               // the primary key column (whole numbers)
  std::vector<std::string> fields{};    // the columns a row shows and takes
  std::vector<std::string> required{};  // fields create cannot go without
  std::vector<std::string> search{};    // columns list's search looks in
  std::vector<std::string> order{};     // columns list may sort by
  int32_t default_limit = 20;           // rows per page when limit is absent
  int32_t max_limit = 100;              // the most rows one page may ask for
  // Field types; a field not listed is text.
  std::vector<std::pair<std::string, TCrudType>> types{};
  std::vector<std::string> read_only{};  // shown, never taken from a request
  std::vector<std::string> hidden{};     // taken, never shown (nor searched or sorted by)
  // Before create (creating true) or update writes the row: `values` is the
  // object of the fields the request gave (read-only ones left out); the hook
  // may change, add (read-only fields too) or remove members, or refuse by
  // throwing TBadRequest or TRefusal. Types and .required are checked after it.
  std::function<void(TController& controller, TJsonValue& values, bool creating)> before_save{};
  // On each row before it is answered (list, one, and the row create and
  // update answer with): may change, add or remove members.
  std::function<void(TController& controller, TJsonValue& row)> after_load{};
};

// Adds the actions list, one, create, update and delete on `table` to
// `target` (TControllerDeclaration::Crud calls it).
void AddCrudActions(TControllerClass& target, const std::string& table, const TCrudSpec& spec);

}  // namespace quorlin
