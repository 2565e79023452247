/*
 * Turns one table declaration into five request handlers sharing a single read-only, checked copy
 * of it. AddCrudActions validates the declaration first, then stores closures in the controller
 * class that hold that copy. A write goes from the request members through the before-save hook
 * and the type checks into a database row, is posted, and is then read back through the same path
 * that answers a single-row read. Bad input leaves as TBadRequest, a missing row as a 404 body,
 * and a database failure as a runtime_error.
 */
#include "route/crud.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/datetime.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "db/db.h"
#include "db/sql_log.h"
#include "route/action_arguments.h"
#include "route/controller.h"
#include "route/controller_registry.h"

namespace quorlin {
namespace {

// The declaration as the actions read it: names checked, the column list made once.
struct TCrudTable {
  std::string table;
  TCrudSpec spec;
  std::string columns;  // "key,field,..." for the select list
};

using ICrudTable = std::shared_ptr<const TCrudTable>;

// Names are joined with commas and spaces into the select list and the order clause, so nothing
// but letters, digits and underscores may pass. "order_2" is accepted; "", "2nd" and "a.b" are
// not. The casts matter because the cctype functions are undefined for negative char values.
bool IsIdentifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// The entry of `names` equal to `name` (letter case ignored); null when none.
const std::string* Named(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& entry : names) {
    // The pointer aims into `names`, so that vector must outlive the result. Callers use it to
    // replace a request's spelling with the declared one.
    if (SameText(entry, name)) return &entry;
  }
  return nullptr;
}

// Builds the shared copy step by step and hands it out as const. Each broken rule throws through
// `refuse`, so a caller never receives a partly checked table.
ICrudTable CheckedTable(const std::string& table, const TCrudSpec& spec) {
  const auto refuse = [&](const std::string& why) {
    throw std::logic_error("Crud(\"" + table + "\"): " + why);
  };
  if (!IsIdentifier(table)) refuse("the table name is not a plain identifier");
  if (!IsIdentifier(spec.key)) refuse("the key '" + spec.key + "' is not a plain identifier");
  if (spec.fields.empty()) refuse("no fields");
  auto checked = std::make_shared<TCrudTable>();
  checked->table = table;
  checked->spec = spec;
  checked->columns = spec.key;
  // Starting with the key makes a field that repeats it a duplicate too: with key "id", a field
  // "ID" is refused. RequestValues relies on this, since looking a member up among the fields then
  // also leaves out the key.
  std::vector<std::string> row = {spec.key};
  for (const std::string& field : spec.fields) {
    if (!IsIdentifier(field)) refuse("the field '" + field + "' is not a plain identifier");
    if (Named(row, field) != nullptr) refuse("'" + field + "' is named twice");
    row.push_back(field);
    // With key "id", fields "title", "body" and "pin", and "pin" hidden, this ends as
    // "id,title,body". Hidden columns are thus not selected at all, rather than removed from the
    // rows afterwards.
    if (Named(spec.hidden, field) == nullptr) checked->columns += "," + field;
  }
  const auto only_row = [&](const std::vector<std::string>& names, const char* list) {
    for (const std::string& name : names) {
      if (Named(row, name) == nullptr) {
        refuse(std::string(list) + " names '" + name + "', which is not the key or a field");
      }
    }
  };
  only_row(spec.required, ".required");
  only_row(spec.search, ".search");
  only_row(spec.order, ".order");
  const auto only_fields = [&](const std::vector<std::string>& names, const char* list) {
    for (const std::string& name : names) {
      if (Named(spec.fields, name) == nullptr) {
        refuse(std::string(list) + " names '" + name + "', which is not a field");
      }
    }
  };
  only_fields(spec.read_only, ".read_only");
  only_fields(spec.hidden, ".hidden");
  for (const auto& [name, type] : spec.types) {
    if (Named(spec.fields, name) == nullptr) refuse(".types names '" + name + "', not a field");
  }
  for (const std::string& name : spec.hidden) {
    // Matching or ordering rows by a hidden column would reveal something about the values that
    // the select list leaves out.
    if (Named(spec.search, name) != nullptr || Named(spec.order, name) != nullptr) {
      refuse("the hidden field '" + name + "' is in .search or .order");
    }
  }
  // Together the two tests also make max_limit at least 1, so capping a page size in List cannot
  // turn a valid limit into an invalid one.
  if (spec.default_limit < 1 || spec.max_limit < spec.default_limit) {
    refuse("the limits need 1 <= default_limit <= max_limit");
  }
  return checked;
}

// The database failed: the dispatch pipeline logs this line after the data
// layer's own, and answers 500.
[[noreturn]] void Failed(const TCrudTable& crud, std::string_view what) {
  throw std::runtime_error(crud.table + ": " + std::string(what) + " failed (the database)");
}

TActionResult Json(std::string body) {
  return {TResultKind::JObject, std::move(body)};
}

// Sets the status on the response as well as in the body, so the two agree. For key 7 of a table
// "notes" the message reads "no row of notes has id 7".
TActionResult NotFound(TController& controller, const TCrudTable& crud, int64_t key) {
  controller.Response->SetStatusCode(404);
  return Json(ResultRecordJson(
      404, "no row of " + crud.table + " has " + crud.spec.key + " " + std::to_string(key)));
}

// `json` (a row object or an array of them) as the after-load hook leaves it.
std::string AfterLoad(TController& controller, const TCrudTable& crud, std::string json) {
  // Without a hook the text goes out as the data set produced it, which saves parsing and writing
  // it again.
  if (!crud.spec.after_load) return json;
  TJsonValue value;
  if (!ParseJson(json, value)) Failed(crud, "reading the rows as JSON");
  // List passes an array and RowAnswer a single object; either way the hook is given one row at a
  // time.
  if (value.IsArray()) {
    for (TJsonValue& row : value.items()) crud.spec.after_load(controller, row);
  } else {
    crud.spec.after_load(controller, value);
  }
  return value.ToJson();
}

// The row of `key` as {"code":0,"data":{row}}, or 404 when there is none.
TActionResult RowAnswer(TController& controller, const TCrudTable& crud, TDBItem& db, int64_t key) {
  const ISQL sql = NewSQL(crud.table);
  sql->Select(crud.columns);
  sql->AndEq(crud.spec.key, std::to_string(key));
  const IDataSet rows = db.Find(sql);
  if (!rows) Failed(crud, "reading a row");
  if (rows->isEmpty()) return NotFound(controller, crud, key);
  return Json("{\"code\":0,\"data\":" + AfterLoad(controller, crud, rows->toJSONObject()) + "}");
}

// The members of the request that name writable fields (not the key, not
// read-only; the first of a repeated name), under the field's own spelling.
// An array or object is 400 naming the field.
TJsonValue RequestValues(const TCrudTable& crud, const IJObject& request) {
  TJsonValue values = TJsonValue::Object();
  // A missing request object gives an empty set of values, not an error. Create then fails only if
  // a required field is still absent after the hook, and an update leaves the columns the hook
  // does not add as they were.
  const TJsonValue* object = request ? request->O() : nullptr;
  if (object == nullptr) return values;
  for (const auto& [name, value] : object->members()) {
    const std::string* field = Named(crud.spec.fields, name);
    // For members "title" and then "Title", the second finds "title" already in `values` and is
    // skipped. These tests come before the array and object check, so a nested value under an
    // unknown or read-only name is ignored instead of refused.
    if (field == nullptr || Named(crud.spec.read_only, *field) != nullptr ||
        values.Find(*field) != nullptr) {
      continue;
    }
    if (value.IsArray() || value.IsObject()) {
      throw TBadRequest("parameter '" + *field + "' takes one value, not a JSON " +
                        (value.IsArray() ? "array" : "object"));
    }
    values.Add(*field, value);
  }
  return values;
}

// The first matching entry decides, and a field without an entry is text.
TCrudType TypeOf(const TCrudTable& crud, const std::string& field) {
  for (const auto& [name, type] : crud.spec.types) {
    if (SameText(name, field)) return type;
  }
  return TCrudType::kText;
}

// Sets `column` from the non-blank `text` as the field's type reads it; 400
// naming the field when the type or the column refuses it.
void SetTyped(TField& column, const std::string& field, TCrudType type, const std::string& text) {
  const auto refuse = [&](const std::string& as) {
    throw TBadRequest("parameter '" + field + "' is not " + as, "'" + EscapeForLog(text, 64) + "'");
  };
  try {
    // For integers, numbers and date-times the conversion serves only as a check: its result is
    // dropped, and the text itself is written after the switch.
    switch (type) {
      case TCrudType::kInteger:
        ConvertParam({field, TArgType::Int64, false}, text);
        break;
      case TCrudType::kNumber:
        ConvertParam({field, TArgType::Float, false}, text);
        break;
      case TCrudType::kDateTime:
        if (!TextToDateTime(TrimText(text))) refuse("a date-time (YYYY-MM-DD HH:MM:SS)");
        break;
      case TCrudType::kFlag:
        try {
          column.SetBoolean(TextToBoolWord(TrimText(text)));
        } catch (const JsonError&) {
          refuse("true or false");
        }
        // The column already holds its Boolean form; going on to SetText would overwrite that with
        // the word from the request.
        return;
      case TCrudType::kText:
        break;
    }
    // Text keeps its surrounding blanks, while other types are stored trimmed: an integer given as
    // " 42 " is written as "42".
    column.SetText(type == TCrudType::kText ? std::string_view(text) : TrimText(text));
  } catch (const TDBError& error) {
    throw TBadRequest("parameter '" + field + "' is not a value its column holds",
                      EscapeForLog(error.what(), 64));
  }
}

// Puts the request's values into `row`, through the before-save hook: null
// clears, a blank required field or a value of the wrong type is 400 naming
// the field. On create, a required field must be there.
void SetFields(TController& controller, const TCrudTable& crud, const IJObject& request,
               TDSQuery& row, bool creating) {
  // Filtering comes before the hook, so read-only values found later were put there by the hook.
  // That is why the loop below does not test for read-only fields again.
  TJsonValue values = RequestValues(crud, request);
  if (crud.spec.before_save) crud.spec.before_save(controller, values, creating);
  for (const auto& [name, value] : values.members()) {
    const std::string* field = Named(crud.spec.fields, name);
    if (field == nullptr) continue;  // the hook may add what is not a field
    // Null becomes empty text and therefore counts as blank, so a null for a required field is
    // refused below, on update as well as on create.
    const std::string text = value.IsNull() ? std::string() : value.ValueText();
    const bool blank = IsBlank(text);
    if (blank && Named(crud.spec.required, *field) != nullptr) {
      throw TBadRequest("parameter '" + *field + "' is required");
    }
    TField* column = row.FindField(*field);
    if (column == nullptr) Failed(crud, "finding the column " + *field);
    // A blank number, date-time or flag has nothing to convert, so it clears the column. A blank
    // text value is kept as given: "" is stored as "", and only null clears a text column.
    if (value.IsNull() || (blank && TypeOf(crud, *field) != TCrudType::kText)) {
      column->Clear();
    } else {
      SetTyped(*column, *field, TypeOf(crud, *field), text);
    }
  }
  // An update may leave fields out; columns not named keep their values.
  if (!creating) return;
  // Blank required values were already refused in the loop above, so only presence is left to
  // check. Names are compared without letter case because the hook may have added a member under
  // another spelling.
  for (const std::string& required : crud.spec.required) {
    const TJsonValue* value = nullptr;
    for (const auto& [name, given] : values.members()) {
      if (SameText(name, required)) value = &given;
    }
    if (value == nullptr) throw TBadRequest("parameter '" + required + "' is required");
  }
}

// Writes the row; a refusal of the database is 500 (logged here, by its first
// line only: it may quote the values).
void PostRow(const TCrudTable& crud, TDSQuery& row, std::string_view what) {
  try {
    row.Post();
  } catch (const std::exception& error) {
    // Ends the pending edit before Failed throws and control leaves for good.
    row.Cancel();
    QueueLog("SQL执行异常:" + DbErrorForLog(error.what()) + " [" + std::string(what) + " " +
             crud.table + "]");
    Failed(crud, what);
  }
}

// Testing the held alternative first avoids the exception std::get throws when the argument was
// not given as a number.
int32_t IntArg(const TArgValue& arg, int32_t absent) {
  return std::holds_alternative<int32_t>(arg) ? std::get<int32_t>(arg) : absent;
}

// Returns a reference, so the fallback is a static that outlives the call; List keeps views into
// the result.
const std::string& TextArg(const TArgValue& arg) {
  static const std::string kNone;
  return std::holds_alternative<std::string>(arg) ? std::get<std::string>(arg) : kNone;
}

TActionResult List(TController& controller, const TCrudTable& crud, TArgList& args) {
  const TCrudSpec& spec = crud.spec;
  const int32_t page = IntArg(args[0], 1);
  if (page < 1) throw TBadRequest("parameter 'page' is not 1 or more");
  // Too large a limit is lowered, not refused: with a maximum of 100, 500 becomes 100. Zero and
  // negative values pass through the minimum unchanged and are refused on the next line.
  const int32_t limit = std::min(IntArg(args[1], spec.default_limit), spec.max_limit);
  if (limit < 1) throw TBadRequest("parameter 'limit' is not 1 or more");
  const std::string_view search = TrimText(TextArg(args[2]));
  const std::string_view sort_text = TrimText(TextArg(args[3]));
  const std::string_view dir_text = TrimText(TextArg(args[4]));

  // The key is the default order even when .order does not list it, but asking for it by name
  // works only if it is listed.
  std::string sort = spec.key;
  if (!sort_text.empty()) {
    const std::string* column = Named(spec.order, sort_text);
    if (column == nullptr) {
      std::string allowed;
      for (const std::string& name : spec.order) allowed += (allowed.empty() ? "" : ", ") + name;
      throw TBadRequest("parameter 'sort' is not one of: " + allowed,
                        "'" + EscapeForLog(sort_text, 64) + "'");
    }
    // The declared spelling goes into the statement, not the request's text. The direction is
    // likewise limited to two words, so "DESC" becomes "desc".
    sort = *column;
  }
  std::string dir = "asc";
  if (!dir_text.empty()) {
    if (!SameText(dir_text, "asc") && !SameText(dir_text, "desc")) {
      throw TBadRequest("parameter 'dir' is not asc or desc");
    }
    dir = LowerCase(dir_text);
  }

  const ISQL sql = NewSQL(crud.table);
  sql->Select(crud.columns);
  if (!search.empty()) sql->LikeAny(spec.search, search);
  // The key last, so that a page holds the same rows however many share a value.
  sql->Order(sort + " " + dir + (SameText(sort, spec.key) ? "" : "," + spec.key + " asc"));
  TDB db;
  // Pages count from 1 in the request and from 0 in this call.
  const IDataSet rows = db.Find(sql, page - 1, limit);
  if (!rows) Failed(crud, "listing rows");
  return Json("{\"code\":0,\"count\":" + std::to_string(rows->Count()) +
              ",\"data\":" + AfterLoad(controller, crud, rows->toJSONArray()) + "}");
}

// The std::get relies on AddCrudActions declaring the first parameter as Int64; changing one means
// changing the other.
TActionResult One(TController& controller, const TCrudTable& crud, TArgList& args) {
  TDB db;
  return RowAnswer(controller, crud, db, std::get<int64_t>(args[0]));
}

TActionResult Create(TController& controller, const TCrudTable& crud, TArgList& args) {
  TDB db;
  TDSQuery* row = db.Add(crud.table);
  if (row == nullptr) Failed(crud, "adding a row");
  try {
    SetFields(controller, crud, std::get<IJObject>(args[0]), *row, true);
  } catch (...) {
    // Drops the unsaved row, then rethrows the same exception, so that a TBadRequest or TRefusal
    // keeps its type and dispatch can still answer it as such.
    row->Cancel();
    throw;
  }
  PostRow(crud, *row, "insert");
  // The key is read only after the post, because the request cannot supply it.
  const TField* key = row->FindField(crud.spec.key);
  int64_t assigned = 0;
  try {
    // A missing key column is thrown into the handler below, so it is logged and answered like a
    // key that cannot be read.
    if (key == nullptr) throw TDBError("no key field");
    assigned = key->AsInteger();
  } catch (const TDBError& error) {
    QueueLog("新行的主键无法读取:" + crud.table + "." + crud.spec.key + ": " +
             DbErrorForLog(error.what()));
    Failed(crud, "reading the new row's key");
  }
  return RowAnswer(controller, crud, db, assigned);
}

TActionResult Update(TController& controller, const TCrudTable& crud, TArgList& args) {
  const int64_t key = std::get<int64_t>(args[0]);
  TDB db;
  // Starting from failure means that an outcome left unset is not taken for success.
  TRowOutcome outcome = TRowOutcome::kFailed;
  TDSQuery* row = db.Edit(crud.table, crud.spec.key, std::to_string(key), &outcome);
  // Must come before the null check, which would report an absent row as a database failure.
  if (outcome == TRowOutcome::kNotFound) return NotFound(controller, crud, key);
  if (row == nullptr) Failed(crud, "reading the row to update");
  try {
    SetFields(controller, crud, std::get<IJObject>(args[1]), *row, false);
  } catch (...) {
    row->Cancel();
    throw;
  }
  PostRow(crud, *row, "update");
  return RowAnswer(controller, crud, db, key);
}

TActionResult Delete(TController& controller, const TCrudTable& crud, TArgList& args) {
  const int64_t key = std::get<int64_t>(args[0]);
  TDB db;
  TRowOutcome outcome = TRowOutcome::kFailed;
  db.DelByKey(crud.table, crud.spec.key, std::to_string(key), &outcome);
  if (outcome == TRowOutcome::kNotFound) return NotFound(controller, crud, key);
  // Anything but a confirmed deletion counts as a failure; the outcome decides, not the call's
  // return value.
  if (outcome != TRowOutcome::kDone) Failed(crud, "deleting a row");
  return Json(ResultRecordJson(0, "deleted"));
}

using TCrudAction = TActionResult (*)(TController&, const TCrudTable&, TArgList&);

void AddAction(TControllerClass& target, const ICrudTable& crud, std::string name,
               std::vector<TActionParam> params, THTTPMethod method, TCrudAction run) {
  for (const TActionInfo& own : target.actions) {
    // A second CRUD block on the same class is stopped here at "list", and so is a class that
    // already declared "List", since letter case is ignored.
    if (SameText(own.name, name)) {
      throw std::logic_error("Crud(\"" + crud->table + "\"): the class already has an action '" +
                             name + "'");
    }
  }
  TActionInfo info;
  info.name = std::move(name);
  info.params = std::move(params);
  // Dispatch sees this kind and requires JSON for the action's error answers too, whatever the
  // Accept header says.
  info.result = TResultKind::JObject;
  info.routes.emplace_back(method);
  // Captures the shared pointer by value, so the checked table lives as long as any action that
  // uses it.
  info.invoke = [crud, run](TController& controller, TArgList& args) {
    return run(controller, *crud, args);
  };
  target.actions.push_back(std::move(info));
}

}  // namespace

void AddCrudActions(TControllerClass& target, const std::string& table, const TCrudSpec& spec) {
  // Checking comes first, so a faulty declaration adds no actions to the class.
  const ICrudTable crud = CheckedTable(table, spec);
  const TActionParam key{spec.key, TArgType::Int64, false};
  const TActionParam values{"values", TArgType::JObject, false};
  // The handlers read their arguments by position: the order here must match args[0] to args[4] in
  // List, and the key must stay ahead of the values for Update.
  AddAction(target, crud, "list",
            {{"page", TArgType::Int32, true},
             {"limit", TArgType::Int32, true},
             {"search", TArgType::Text, false},
             {"sort", TArgType::Text, false},
             {"dir", TArgType::Text, false}},
            THTTPMethod::_GET, List);
  AddAction(target, crud, "one", {key}, THTTPMethod::_GET, One);
  AddAction(target, crud, "create", {values}, THTTPMethod::_POST, Create);
  AddAction(target, crud, "update", {key, values}, THTTPMethod::_POST, Update);
  AddAction(target, crud, "delete", {key}, THTTPMethod::_POST, Delete);
}

}  // namespace quorlin
