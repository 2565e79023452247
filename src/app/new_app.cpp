/*
 * Generates the starting files of a new application: a build list, a controller, a migration in
 * four SQL forms and a page. WriteNewApp fills in defaults, lets Refusal check the whole request
 * before anything is written, builds every text in memory and then writes the files one by one,
 * stopping at the first failure. The text builders paste names unescaped into C++, SQL, HTML and
 * script, so they rely on Refusal having accepted only identifiers, and on the field list not
 * being empty. File names and the required first field recur in several builders and must change
 * together.
 */
#include "app/new_app.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "common/text.h"
#include "db/migrations.h"
#include "route/route.h"

namespace quorlin {

namespace {

namespace fs = std::filesystem;

// The subsystems' names, which the build gives libraries of their own
// (QUORLIN_RESERVED_NAMES in the top-level CMakeLists.txt), and the back-office.
constexpr std::string_view kReservedNames[] = {
    "common",  "config", "db",   "redis", "session", "http", "view",         "route",     "net",
    "picture", "core",   "host", "panel", "app",     "main", "test_support", "backoffice"};

// Applies to application, table and field names alike, as all three go through IsIdentifier.
constexpr size_t kMaxIdentifier = 40;

// Accepts "my_notes" and "_x"; refuses "", "2do" and "a-b". Since '/' and '.' are refused too, an
// accepted name is always a single path component.
bool IsIdentifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdentifier) return false;
  if (std::isdigit(static_cast<unsigned char>(text.front())) != 0) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    // The cast is needed because isalnum is undefined for negative char values. The limit of 128
    // keeps out letters that a locale might add beyond ASCII.
    return (std::isalnum(static_cast<unsigned char>(c)) != 0 &&
            static_cast<unsigned char>(c) < 128) ||
           c == '_';
  });
}

// "my_notes" -> "MyNotes".
std::string CamelCase(std::string_view name) {
  std::string camel;
  // Starts true so that the first letter is raised. Underscores are dropped wherever they stand,
  // so "a__b_" gives "AB".
  bool upper = true;
  for (const char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    camel += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return camel;
}

// Turns title and body into "title", "body" with the quotes included, a form that fits both a C++
// initializer list and a JavaScript array. Nothing is escaped, since the names are identifiers.
std::string Quoted(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
  return list;
}

// Why the application cannot be written; empty when it can.
std::string Refusal(const TNewAppRequest& app, const std::string& root) {
  if (!IsIdentifier(app.name)) {
    return "the name \"" + app.name +
           "\" is not an identifier (letters, digits and _, not starting with a digit, at most " +
           std::to_string(kMaxIdentifier) + " characters)";
  }
  // The reserved names are in lower case, so "Core" has to be lowered to be found.
  const std::string lower = LowerCase(app.name);
  if (std::find(std::begin(kReservedNames), std::end(kReservedNames), lower) !=
      std::end(kReservedNames)) {
    return "the name \"" + app.name + "\" is the name of a subsystem; choose another";
  }
  // Registers the routes first so that listkey has the program's own routes to compare with.
  // Letter case is ignored: "Notes" is refused when "/notes/" is taken.
  Route().RegisterRoutes();
  for (const std::string& key : Route().listkey()) {
    if (SameText(key, "/" + app.name + "/")) {
      return "the route /" + app.name + "/ is already the program's; choose another name";
    }
  }
  // A name with a schema, such as "dbo.notes", is refused because of its dot.
  if (!IsIdentifier(app.table)) return "the table \"" + app.table + "\" is not an identifier";
  // Holds the names in lower case, so "Title" and "title" count as the same column, as they would
  // in the unquoted SQL of the migration.
  std::set<std::string> seen;
  for (const std::string& field : app.fields) {
    if (!IsIdentifier(field)) return "the field \"" + field + "\" is not an identifier";
    if (SameText(field, "id")) return "the field id is the key, which the table has already";
    if (!seen.insert(LowerCase(field)).second) return "the field " + field + " is named twice";
  }
  // Passing an error code makes these checks return false on a failure instead of throwing.
  std::error_code error;
  // Either apps/ or CMakeLists.txt is enough beside site/, so the first application can be made
  // before apps/ exists; WriteNewApp creates the folder.
  if (!fs::is_directory(root + "site", error) ||
      !(fs::is_directory(root + "apps", error) || fs::exists(root + "CMakeLists.txt", error))) {
    return "run quorlin --new-app in the project's top folder (the one with site/ and apps/)";
  }
  // WriteNewApp truncates the files it opens, so an existing application or view folder must stop
  // it here. The migrations need no such check because they get a new number.
  for (const std::string& taken : {"apps/" + app.name, "site/WebRoot/view/" + app.name}) {
    if (fs::exists(root + taken, error)) return "the folder " + taken + " exists already";
  }
  return {};
}

// The number after the highest migration in `folder`, as four digits.
std::string NextMigrationNumber(const std::string& folder) {
  // Stays 0 when the folder is missing or holds no numbered file, which makes the first number
  // "0001".
  int highest = 0;
  std::error_code error;
  if (fs::is_directory(folder, error)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      // Asks for four digits, '_' and at least one more character: "0012_notes.sqlite.sql" counts
      // as 12, while "readme.sql" is passed over. The size test comes first and guards the
      // accesses after it.
      if (name.size() > 5 && name[4] == '_' &&
          std::all_of(name.begin(), name.begin() + 4,
                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        // Directory entries come in no fixed order, so the maximum is kept rather than the last
        // one seen.
        highest = std::max(highest, std::stoi(name.substr(0, 4)));
      }
    }
  }
  std::string number = std::to_string(highest + 1);
  // Pads on the left: 13 gets two zeros and becomes "0013". The min keeps the unsigned subtraction
  // from wrapping when the number has more than four digits.
  return std::string(4 - std::min<size_t>(4, number.size()), '0') + number;
}

// The source name given here must match the controller file that WriteNewApp writes into the same
// folder.
std::string CMakeListsText(const TNewAppRequest& app) {
  return "# The " + app.name +
         " application, linked into the server by the top-level build.\n"
         "# Further source files go on the SOURCES list; libraries it needs after DEPS.\n"
         "quorlin_app(" +
         app.name + " SOURCES " + app.name + "_controller.cpp)\n";
}

// For "my_notes" the class is TMyNotesController. The 14 in the indent is the width of the text
// around the table name, 10 characters before it and 4 after it up to ".key", so the table "notes"
// gives 19 blanks.
std::string ControllerText(const TNewAppRequest& app) {
  const std::string cls = "T" + CamelCase(app.name) + "Controller";
  // Only the first field is required. MigrationText makes the same column "not null" and PageText
  // marks the same input "required", so the three have to agree.
  const std::vector<std::string> first = {app.fields.front()};
  // The members of the CRUD options line up under the first one.
  const std::string indent(14 + app.table.size(), ' ');
  // The order list is id followed by the fields, {"id", "title"} for the default request.
  std::vector<std::string> order = {"id"};
  order.insert(order.end(), app.fields.begin(), app.fields.end());
  // The options are written as designated initializers, which C++ accepts only in the order their
  // type declares the members; keep key, fields, required, search, order in sequence.
  return "// The " + app.name + " application: the table " + app.table +
         " through a CRUD block\n"
         "// (route/crud.h: list, one, create, update, delete) and its page, at /" +
         app.name +
         "/.\n"
         "// Its visitors must be signed in to the back-office (TBaseController); the\n"
         "// back-office's menu rights are not asked for. Its table is made by its\n"
         "// migration in site/sql/migrations/, its page is site/WebRoot/view/" +
         app.name +
         "/index.html.\n"
         "#include \"backoffice/base_controller.h\"\n"
         "\n"
         "namespace quorlin {\n"
         "\n"
         "class " +
         cls +
         " : public TBaseController {\n"
         " public:\n"
         "  void index() { Show(\"index\"); }\n"
         "\n"
         " protected:\n"
         "  bool MenuRightRequired() const override { return false; }\n"
         "};\n"
         "\n"
         "QUORLIN_CONTROLLER(" +
         cls +
         ", TBaseController) {\n"
         "  c.Route(\"" +
         app.name + "\", \"" + app.name +
         "\");\n"
         "  c.Get(\"index\", &" +
         cls +
         "::index);\n"
         "  c.Crud(\"" +
         app.table + "\", {.key = \"id\",\n" + indent + ".fields = {" + Quoted(app.fields) +
         "},\n" + indent + ".required = {" + Quoted(first) + "},\n" + indent + ".search = {" +
         Quoted(app.fields) + "},\n" + indent + ".order = {" + Quoted(order) +
         "}});\n"
         "}\n"
         "\n"
         "}  // namespace quorlin\n";
}

// The table's migration for a key column form (the plain file: the SQL
// standard's identity column, which PostgreSQL, Firebird and Oracle take).
std::string MigrationText(const TNewAppRequest& app, std::string_view kinds, std::string_view key) {
  std::string text = "-- The table of the " + app.name + " application (" + std::string(kinds) +
                     ").\ncreate table " + app.table + " (\n  id " + std::string(key);
  // Each field brings its own leading comma, so the last column has none after it. The field title
  // adds a comma, a new line and "title varchar(200) not null"; later fields may be null.
  for (size_t i = 0; i < app.fields.size(); ++i) {
    text += ",\n  " + app.fields[i] + " varchar(200)" + (i == 0 ? " not null" : "");
  }
  return text + "\n);\n";
}

std::string PageText(const TNewAppRequest& app) {
  const std::string fields = Quoted(app.fields);
  std::string inputs;
  for (const std::string& field : app.fields) {
    // Comparing by value marks exactly one input, since Refusal has ruled out duplicate names.
    inputs += "    <input name=\"" + field + "\" placeholder=\"" + field + "\"" +
              (field == app.fields.front() ? " required" : "") + ">\n";
  }
  // The include line and __APP__ are written out literally; nothing here fills them in. The script
  // asks for at most 100 rows, puts values in as textContent so that markup in them shows as plain
  // characters, and loads the list again after each create or delete.
  return "<!DOCTYPE html>\n"
         "<html>\n"
         "<head>\n"
         "<#include file=\"/common/head.html\">\n"
         "<title>" +
         app.name +
         "</title>\n"
         "</head>\n"
         "<body>\n"
         "<div class=\"page\">\n"
         "  <h1>" +
         app.name +
         "</h1>\n"
         "  <form id=\"add\" class=\"toolbar\">\n" +
         inputs +
         "    <button type=\"submit\" class=\"btn btn-primary\">Add</button>\n"
         "  </form>\n"
         "  <table class=\"table\"><tbody id=\"rows\"></tbody></table>\n"
         "</div>\n"
         "<script>\n"
         "const base = '__APP__/" +
         app.name +
         "/';\n"
         "const fields = [" +
         fields +
         "];\n"
         "async function post(action, body) {\n"
         "  return fetch(base + action, {method: 'POST', body: new URLSearchParams(body)});\n"
         "}\n"
         "async function load() {\n"
         "  const answer = await (await fetch(base + 'list?limit=100')).json();\n"
         "  const rows = document.getElementById('rows');\n"
         "  rows.replaceChildren();\n"
         "  for (const row of answer.data || []) {\n"
         "    const tr = rows.insertRow();\n"
         "    for (const field of fields) tr.insertCell().textContent = row[field] ?? '';\n"
         "    const remove = document.createElement('button');\n"
         "    remove.textContent = 'Delete';\n"
         "    remove.className = 'btn';\n"
         "    remove.onclick = async () => { await post('delete', {id: row.id}); load(); };\n"
         "    tr.insertCell().append(remove);\n"
         "  }\n"
         "}\n"
         "document.getElementById('add').onsubmit = async (event) => {\n"
         "  event.preventDefault();\n"
         "  await post('create', new FormData(event.target));\n"
         "  event.target.reset();\n"
         "  load();\n"
         "};\n"
         "load();\n"
         "</script>\n"
         "</body>\n"
         "</html>\n";
}

}  // namespace

// Cuts at every comma and trims each piece, so "title, body" gives title and body. Empty pieces
// are kept: "a,,b" gives three fields and "" gives one empty field, which Refusal then rejects
// instead of the default being used.
std::vector<std::string> SplitFieldList(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // For the last piece comma is npos, and the resulting huge length is cut by substr to the end
    // of the text.
    fields.emplace_back(TrimText(std::string_view(text).substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

// Returns 0 when every file was written, otherwise 1 with the reason on `out`. `root` is put
// directly in front of relative paths, so it must be empty or end in a separator.
int WriteNewApp(const TNewAppRequest& given, const std::string& root, std::ostream& out) {
  TNewAppRequest app = given;
  // Defaults come before the check, so Refusal sees the values that will really be used.
  if (app.table.empty()) app.table = app.name;
  if (app.fields.empty()) app.fields = {"title"};
  if (const std::string refusal = Refusal(app, root); !refusal.empty()) {
    out << "new-app: " << refusal << "; nothing written\n";
    return 1;
  }
  const std::string migrations = "site/" + std::string(kMigrationFolder);
  // The number is worked out once, so all four migration files share it, as in "0013_notes.sql"
  // and "0013_notes.mysql.sql". The number is appended directly, so kMigrationFolder has to end in
  // a separator.
  const std::string stem = migrations + NextMigrationNumber(root + migrations) + "_" + app.name;
  const std::pair<std::string, std::string> files[] = {
      {"apps/" + app.name + "/CMakeLists.txt", CMakeListsText(app)},
      {"apps/" + app.name + "/" + app.name + "_controller.cpp", ControllerText(app)},
      {stem + ".sql", MigrationText(app, "PostgreSQL, Firebird, Oracle",
                                    "integer generated by default as identity primary key")},
      {stem + ".sqlite.sql", MigrationText(app, "SQLite", "integer primary key autoincrement")},
      {stem + ".mysql.sql", MigrationText(app, "MySQL, MariaDB", "int auto_increment primary key")},
      {stem + ".mssql.sql", MigrationText(app, "SQL Server", "int identity(1,1) primary key")},
      {"site/WebRoot/view/" + app.name + "/index.html", PageText(app)},
  };
  for (const auto& [path, text] : files) {
    std::error_code error;
    // A folder that is already there is not an error, which matters for the second and later files
    // of the same folder.
    fs::create_directories(fs::path(root + path).parent_path(), error);
    std::ofstream file(root + path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing before the test flushes the buffer, so a write that fails only then, for instance on
    // a full disk, is still noticed. A failed open shows in the same stream state.
    file.close();
    if (error || !file) {
      out << "new-app: " << path << " could not be written\n";
      return 1;
    }
    out << "new-app: wrote " << path << '\n';
  }
  // Reached only after all seven files were written.
  out << "new-app: build again (the build finds apps/" << app.name
      << "/), then start the server: its migration makes the table " << app.table
      << " (or run quorlin --migrate), and /" << app.name << "/ answers signed-in visitors\n";
  return 0;
}

}  // namespace quorlin
