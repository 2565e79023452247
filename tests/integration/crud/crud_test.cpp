// The CRUD block through the real server: a notes application declared in one
// block (notes_controller.cpp) on SQLite and on each database server the test
// services start, PostgreSQL and MariaDB also through ODBC (a server that is
// not configured is skipped).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace quorlin::testing {
namespace {

// Drives a running server over HTTP and checks its JSON answers, with the whole suite repeated for
// each TBackend. SetUp turns the backend into a database definition, starts one server process for
// the test and calls the fixture reset, so the exact row counts in the tests hold only from that
// state. Requests go through Call, which flattens the reply into a TAnswer; Text, Data, Member and
// Titles then turn its JSON into strings to compare. A missing reply or member becomes a value
// that fails the comparison, so a broken answer shows up as a failed check.
std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable reads the same as an empty one, and constructing a std::string from the null
  // pointer would be undefined.
  return value ? value : "";
}

// One parameter of the suite. The native and the ODBC entry for a server share driver and prefix,
// and differ in the odbc field besides their name.
struct TBackend {
  std::string name;    // for the test names
  std::string driver;  // DriverID
  std::string prefix;  // of its QUORLIN_TEST_<prefix>_* variables; "" for SQLite
  std::string odbc;    // the ODBC driver it is reached through; "" for the native client
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TBackend; without it a failure would print the struct as raw bytes.
void PrintTo(const TBackend& backend, std::ostream* out) {
  *out << backend.name;
}

// An answer with its body parsed (null when it is not JSON).
struct TAnswer {
  // Stays 0 when no reply came, which matches no status a test expects.
  int status = 0;
  std::string body;
  std::string request_id;
  std::string allow;
  TJsonValue json;

  // Gives a top-level member as text, so that code and count are compared as strings such as "0";
  // a missing member gives "".
  std::string Text(const char* member) const {
    const TJsonValue* value = json.Find(member);
    return value ? value->ValueText() : "";
  }
  // Returns a reference into this answer, so the TAnswer has to outlive it: keep the answer in a
  // named variable when the row is used in later statements.
  const TJsonValue& Data() const {
    // Static, so that the reference returned for an answer without data stays valid after the
    // call.
    static const TJsonValue kNull;
    const TJsonValue* data = json.Find("data");
    return data ? *data : kNull;
  }
};

// The marker keeps a missing member apart from one that is present but empty, which the
// hidden-field checks depend on.
std::string Member(const TJsonValue& row, const char* name) {
  const TJsonValue* value = row.Find(name);
  return value ? value->ValueText() : "<absent>";
}

class CrudTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    const TBackend& backend = GetParam();
    TJsonValue definition = TJsonValue::Object();
    definition.Add("DriverID", TJsonValue::String(backend.driver));
    if (backend.prefix.empty()) {
      definition.Add("Database", TJsonValue::String("notes.db"));
    } else {
      const std::string prefix = "QUORLIN_TEST_" + backend.prefix + "_";
      // Only the host decides whether a server counts as configured; the other variables are
      // passed on even when empty. GTEST_SKIP returns from SetUp here, before any server starts,
      // and GoogleTest then does not run the test body.
      if (Env(prefix + "HOST").empty()) GTEST_SKIP() << backend.name << " is not configured";
      // Pairs each member of the definition with the ending of its variable: with prefix PG,
      // Server is read from QUORLIN_TEST_PG_HOST.
      for (const auto& [member, variable] :
           {std::pair{"Server", "HOST"}, std::pair{"Port", "PORT"},
            std::pair{"Database", "DATABASE"}, std::pair{"User_Name", "USER"},
            std::pair{"Password", "PASSWORD"}}) {
        definition.Add(member, TJsonValue::String(Env(prefix + variable)));
      }
      if (!backend.odbc.empty()) definition.Add("ODBCDriver", TJsonValue::String(backend.odbc));
    }
    TServerProcess::TOptions options;
    options.executable = QUORLIN_TEST_SERVER;
    // The definition is captured by copy, so the callback does not depend on this function's
    // locals. Each Find result is dereferenced unchecked: the configuration must already contain
    // DBConfig, and Config with JsonToLower and auto_migrate.
    options.edit_config = [definition](TJsonValue& config) {
      TJsonValue databases = TJsonValue::Object();
      databases.Add("MYDB", definition);
      *config.Find("DBConfig") = databases;
      // Firebird folds unquoted names to upper case; a site on it asks for lower.
      *config.Find("Config")->Find("JsonToLower") = TJsonValue::Bool(true);
      // The shipped migrations (the back-office tables) go in at the first start.
      *config.Find("Config")->Find("auto_migrate") = TJsonValue::Bool(true);
    };
    // Has to come before the first Call, which takes the port from server_.
    server_ = std::make_unique<TServerProcess>(options);
    // A fatal failure in SetUp keeps the test body from running; the server's log is added to the
    // message.
    ASSERT_EQ(Call("GET", "/fixture/reset").status, 200) << server_->LogText();
  }

  // Sends one request and gathers what the tests look at. The content type goes out only with a
  // body, and defaults to a form.
  TAnswer Call(const std::string& method, const std::string& target, const std::string& body = {},
               const std::string& type = "application/x-www-form-urlencoded") {
    THeaders headers;
    if (!body.empty()) headers.emplace_back("Content-Type", type);
    const std::optional<THttpReply> reply = Fetch(server_->port(), method, target, headers, body);
    TAnswer answer;
    // Without a reply the answer keeps its defaults: status 0, empty texts and null JSON.
    if (!reply) return answer;
    answer.status = reply->status;
    answer.body = reply->body;
    answer.request_id = reply->Header("X-Request-Id");
    answer.allow = reply->Header("Allow");
    // Resets the value, so that json is null whatever a failed parse left in it.
    if (!ParseJson(reply->body, answer.json)) answer.json = TJsonValue();
    return answer;
  }

  // Creates a note from a form; its id.
  std::string Create(const std::string& form) {
    const TAnswer created = Call("POST", "/notes/create", form);
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(created.status, 200) << form << ": " << created.body;
    return Member(created.Data(), "id");
  }

  // The titles of a list answer's rows, in order, joined with "|".
  static std::string Titles(const TAnswer& list) {
    std::string titles;
    for (const TJsonValue& row : list.Data().items()) {
      // The separator goes in only once there is text before it: titles a and b give "a|b", and an
      // empty page gives "".
      titles += (titles.empty() ? "" : "|") + Member(row, "title");
    }
    return titles;
  }

  std::unique_ptr<TServerProcess> server_;
};

TEST_P(CrudTest, CreatesReadsUpdatesAndDeletesRows) {
  // From a form, and from a JSON body; the database assigns the key.
  const TAnswer from_form = Call("POST", "/notes/create", "title=first&body=from+a+form");
  // Fatal, since the later steps need the row and its id.
  ASSERT_EQ(from_form.status, 200) << from_form.body;
  EXPECT_EQ(from_form.Text("code"), "0");
  EXPECT_EQ(Member(from_form.Data(), "title"), "first");
  EXPECT_EQ(Member(from_form.Data(), "body"), "from a form");
  const std::string id = Member(from_form.Data(), "id");
  // The apostrophe has to survive the way into the database, and the id sent along must be
  // ignored, not refused.
  const TAnswer from_json =
      Call("POST", "/notes/create", R"({"title":"second","body":"it's JSON","id":999})",
           "application/json");
  ASSERT_EQ(from_json.status, 200) << from_json.body;
  const std::string second = Member(from_json.Data(), "id");
  EXPECT_NE(second, "999");  // the key is the database's to assign
  EXPECT_NE(second, id);

  TAnswer one = Call("GET", "/notes/one?id=" + second);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(Member(one.Data(), "body"), "it's JSON");

  // Update changes the fields given and keeps the others.
  const TAnswer updated =
      Call("POST", "/notes/update", R"({"id":)" + id + R"(,"title":"first, again"})",
           "application/json");
  // With id 7 the request was {"id":7,"title":"first, again"}; body was not in it and so must
  // still read as the form set it.
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(Member(updated.Data(), "title"), "first, again");
  EXPECT_EQ(Member(updated.Data(), "body"), "from a form");

  const TAnswer deleted = Call("POST", "/notes/delete", "id=" + id);
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(Call("GET", "/notes/one?id=" + id).status, 404);
  // Two rows were created and one deleted, so a delete that reached too far would show here.
  EXPECT_EQ(Call("GET", "/notes/list").Text("count"), "1");
}

TEST_P(CrudTest, RefusesWhatItCannotDo) {
  // The only row in the table, which the checks after the loop compare with its first state.
  const std::string id = Create("title=kept&body=unchanged");
  const struct {
    const char* what;
    const char* method;
    std::string target;
    std::string body;
    int status;
    const char* message;  // a part of the JSON error's message
  } cases[] = {
      {"one of a missing row", "GET", "/notes/one?id=424242", "", 404, "424242"},
      {"update of a missing row", "POST", "/notes/update", "id=424242&title=x", 404, "424242"},
      {"delete of a missing row", "POST", "/notes/delete", "id=424242", 404, "424242"},
      {"a key that is not a number", "GET", "/notes/one?id=1x", "", 400, "'id'"},
      {"no key", "POST", "/notes/delete", "", 400, "'id'"},
      {"create without a required field", "POST", "/notes/create", "body=no+title", 400,
       "'title' is required"},
      {"create with a required field blank", "POST", "/notes/create", R"({"title":" "})", 400,
       "'title' is required"},
      {"update blanking a required field", "POST", "/notes/update",
       R"({"id":)" + id + R"(,"title":null})", 400, "'title' is required"},
      {"a field given as an array", "POST", "/notes/create", R"({"title":["a"]})", 400, "'title'"},
      {"GET on create", "GET", "/notes/create?title=x", "", 405, "GET"},
      {"GET on update", "GET", "/notes/update?id=" + id + "&title=x", "", 405, "GET"},
      {"GET on delete", "GET", "/notes/delete?id=" + id, "", 405, "GET"},
      {"POST on list", "POST", "/notes/list", "page=1", 405, "POST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first character picks the content type: a body starting with { goes as JSON, any other
    // as a form.
    const bool json = !c.body.empty() && c.body.front() == '{';
    const TAnswer answer = Call(c.method, c.target, c.body,
                                json ? "application/json" : "application/x-www-form-urlencoded");
    EXPECT_EQ(answer.status, c.status) << answer.body;
    // A refusal repeats the HTTP status in code, where a success has 0.
    EXPECT_EQ(answer.Text("code"), std::to_string(c.status)) << answer.body;
    EXPECT_NE(answer.Text("message").find(c.message), std::string::npos) << answer.body;
    if (c.status == 405) {
      // Allow names what the action does accept: POST for a refused GET, and "GET, HEAD" for the
      // refused POST on list. The std::string makes this compare text; two char pointers would
      // compare addresses.
      EXPECT_EQ(answer.allow, std::string(c.method) == "GET" ? "POST" : "GET, HEAD");
    }
  }
  // Nothing above changed the row.
  const TAnswer kept = Call("GET", "/notes/one?id=" + id);
  EXPECT_EQ(Member(kept.Data(), "title"), "kept") << kept.body;
  // A count of 1 rules out both a row left by a refused create and a delete that went through.
  EXPECT_EQ(Call("GET", "/notes/list").Text("count"), "1");
}

TEST_P(CrudTest, ListsPagesSearchesAndSorts) {
  // The titles are form-encoded: %25 is a percent sign, %27 an apostrophe and + a space. They are
  // created in this order, which is the key order the unsorted cases expect.
  for (const char* title : {"50%25+off", "500+off", "it%27s+mine", "a_b", "axb", "plain"}) {
    Create(std::string("title=") + title);
  }
  // count is the number of all matching rows, titles only those on the page: page=2&limit=2 passes
  // over two rows and shows the third and fourth, with count still 6. The search cases tell
  // escaped wildcards from live ones: a live % in "50%" would also find "500 off", and a live _ in
  // "a_" would also find "axb". The sorted pages show only the last two titles, so they do not
  // depend on how a database orders "a_b" against "axb".
  const struct {
    const char* what;
    std::string query;
    const char* count;
    const char* titles;
  } cases[] = {
      {"everything, by key", "", "6", "50% off|500 off|it's mine|a_b|axb|plain"},
      {"a page", "page=2&limit=2", "6", "it's mine|a_b"},
      {"past the end", "page=9&limit=2", "6", ""},
      {"a % matches itself", "search=50%25", "1", "50% off"},
      {"a _ matches itself", "search=a_", "1", "a_b"},
      {"a quote matches itself", "search=%27", "1", "it's mine"},
      {"plain text", "search=off", "2", "50% off|500 off"},
      {"sorted by title", "sort=title&page=3&limit=2", "6", "it's mine|plain"},
      {"sorted by title, descending", "sort=TITLE&dir=desc&limit=2", "6", "plain|it's mine"},
      {"search and sort", "search=i&sort=title&dir=desc", "2", "plain|it's mine"},
      {"a limit past the maximum is the maximum", "limit=100000", "6",
       "50% off|500 off|it's mine|a_b|axb|plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TAnswer list = Call("GET", "/notes/list?" + c.query);
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.Text("code"), "0");
    EXPECT_EQ(list.Text("count"), c.count) << list.body;
    EXPECT_EQ(Titles(list), c.titles) << list.body;
  }
  // body is a field of the notes block but not in its order list, so sorting by it is refused like
  // an unknown name. A page past the end is an empty list, but page 0 is an error.
  for (const char* refused : {"sort=body", "sort=title%3Bdrop+table+notes", "dir=sideways",
                              "page=0", "limit=0", "page=x"}) {
    SCOPED_TRACE(refused);
    const TAnswer list = Call("GET", std::string("/notes/list?") + refused);
    EXPECT_EQ(list.status, 400) << list.body;
    EXPECT_EQ(list.Text("code"), "400") << list.body;
  }
  // Also shows that the table outlived the sort value with a drop statement in it.
  EXPECT_EQ(Call("GET", "/notes/list").Text("count"), "6");
}

TEST_P(CrudTest, TypesReadOnlyAndHiddenFieldsAndHooks) {
  // done and priority come as JSON strings and weight as a number; each must be converted to its
  // field's type.
  const TAnswer created = Call("POST", "/tasks/create",
                               R"({"title":"t1","done":"true","due":"2026-12-24 18:30:00",)"
                               R"("priority":"3","weight":2.5,"created":"by the client",)"
                               R"("secret":"s3"})",
                               "application/json");
  ASSERT_EQ(created.status, 200) << created.body;
  const TJsonValue& row = created.Data();
  const std::string id = Member(row, "id");
  EXPECT_EQ(Member(row, "done"), "1");
  // The first 16 characters end at the minutes, so the check leaves out how a database writes
  // seconds and fractions.
  EXPECT_EQ(Member(row, "due").substr(0, 16), "2026-12-24 18:30");
  EXPECT_EQ(Member(row, "priority"), "3");
  EXPECT_EQ(Member(row, "weight"), "2.5");
  EXPECT_EQ(Member(row, "created"), "by the hook");  // read-only: the hook's, not the client's
  EXPECT_EQ(Member(row, "secret"), "<absent>");      // hidden, yet stored
  EXPECT_EQ(Call("GET", "/fixture/secret?id=" + id).body, "s3");
  EXPECT_EQ(Member(row, "label"), "task: t1");  // added after load

  const TAnswer list = Call("GET", "/tasks/list");
  // Fatal, because the next lines index the first row.
  ASSERT_EQ(list.Data().items().size(), 1u) << list.body;
  EXPECT_EQ(Member(list.Data().items()[0], "label"), "task: t1");
  EXPECT_EQ(Member(list.Data().items()[0], "secret"), "<absent>");
  // Giving the read-only field is no error: the update succeeds and leaves that field as it was.
  const TAnswer updated = Call("POST", "/tasks/update", "id=" + id + "&done=0&created=changed");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(Member(updated.Data(), "done"), "0");
  EXPECT_EQ(Member(updated.Data(), "created"), "by the hook");

  // 2026-13-40 has the shape of a date but no such month or day, and the twenty-digit priority is
  // beyond a 64-bit integer. The last entry has valid fields and is turned down by the hook, hence
  // 422 and not 400.
  const struct {
    const char* form;
    int status;
    const char* message;
  } refused[] = {
      {"title=x&done=maybe", 400, "'done'"},
      {"title=x&due=tomorrow", 400, "'due'"},
      {"title=x&due=2026-13-40", 400, "'due'"},
      {"title=x&priority=1.5", 400, "'priority'"},
      {"title=x&priority=99999999999999999999", 400, "'priority'"},
      {"title=x&weight=abc", 400, "'weight'"},
      {"title=refused", 422, "hook"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.form);
    const TAnswer answer = Call("POST", "/tasks/create", c.form);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_NE(answer.Text("message").find(c.message), std::string::npos) << answer.body;
  }
  // A hidden field cannot be sorted by either, as the order of the rows would tell something of
  // its values.
  EXPECT_EQ(Call("GET", "/tasks/list?sort=secret").status, 400);
  EXPECT_EQ(Call("GET", "/tasks/list").Text("count"), "1");
}

TEST_P(CrudTest, DatabaseFailureIs500InJsonWithTheRequestIdLogged) {
  // Created before the drop, so that the requests by key name a row that did exist.
  const std::string id = Create("title=doomed");
  ASSERT_EQ(Call("GET", "/fixture/drop").status, 200);
  // The first element spells out the tuple type so that the list's type can be deduced; the others
  // convert to it.
  for (const auto& [method, action, query, body] :
       {std::tuple<std::string, std::string, std::string, std::string>{"GET", "list", "", ""},
        {"GET", "one", "?id=" + id, ""},
        {"POST", "create", "", "title=x"},
        {"POST", "update", "", "id=" + id + "&title=x"},
        {"POST", "delete", "", "id=" + id}}) {
    SCOPED_TRACE(action);
    const TAnswer answer = Call(method, "/notes/" + action + query, body);
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_EQ(answer.Text("code"), "500") << answer.body;
    // Checked first, as the log line searched for below is built from this id.
    ASSERT_FALSE(answer.request_id.empty());
    // The line names the request and the action; the log is written about every 100 ms.
    const std::string line = "[" + answer.request_id + " " + method + " /notes/" + action +
                             " TNotesController." + action + "] ";
    std::string log;
    // Looks up to 30 times, 100 ms apart, so about 3 seconds at most, and stops as soon as the
    // line is there. log starts empty, so there is at least one wait.
    for (int i = 0; i < 30 && log.find(line) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      log = server_->LogText();
    }
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

// The last argument names each instance after its backend, so the names have to be unique and made
// of characters GoogleTest accepts in a test name. The ODBC entries read the same variables as the
// native ones and so reach the same databases.
INSTANTIATE_TEST_SUITE_P(
    Databases, CrudTest,
    ::testing::Values(TBackend{"SQLite", "SQLite", "", ""}, TBackend{"PostgreSQL", "PG", "PG", ""},
                      TBackend{"MariaDB", "MySQL", "MYSQL", ""},
                      TBackend{"Firebird", "FB", "FIREBIRD", ""},
                      TBackend{"OdbcPostgreSQL", "PG", "PG", "PostgreSQL Unicode"},
                      TBackend{"OdbcMariaDB", "MySQL", "MYSQL", "MariaDB Unicode"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorlin::testing
