// Binding of named action parameters through the HTTP server: query, form and
// JSON body values, optional parameters, and the 400 answers for values that
// do not fit their parameter.
#include <gtest/gtest.h>

#include <string>

#include "integration/mvc/mvc_server_fixture.h"

namespace quorlin {
namespace {

using testing::MvcServerTest;
using testing::THeaders;
using testing::THttpReply;

// Sends one HTTP request per table row to a running server and judges from the answer how the
// parameters were bound. A row holds the request with the status and text it must produce; Run
// sends it through the fixture's Send and compares the reply. One test lists values that must
// bind, the other values that must be refused, so a new case is a new row in one of the tables.
struct TBindCase {
  const char* method;
  const char* target;
  const char* content_type;  // "" for none
  const char* body;
  int status;
  const char* expected;  // the body (200), or a text the answer contains (400)
};

class BindingTest : public MvcServerTest {
 protected:
  // A wrong status or body is only recorded, so the following rows still run; Send throws when no
  // answer arrives, and that ends the test.
  void Run(const TBindCase& c) {
    THeaders headers;
    if (*c.content_type != '\0') headers.emplace_back("Content-Type", c.content_type);
    const THttpReply reply = Send(c.method, c.target, headers, c.body);
    const std::string what =
        std::string(c.method) + " " + c.target + " " + c.content_type + " " + c.body;
    EXPECT_EQ(reply.status, c.status) << what << "\n" << reply.body;
    // The branch follows the expected status, not the received one: a success must match the whole
    // body, a refusal need only contain the text.
    if (c.status == 200) {
      EXPECT_EQ(reply.body, c.expected) << what;
    } else {
      EXPECT_NE(reply.body.find(c.expected), std::string::npos) << what << "\n" << reply.body;
    }
  }
};

constexpr const char* kJson = "application/json";
constexpr const char* kForm = "application/x-www-form-urlencoded";

TEST_F(BindingTest, ValidValuesBindFromQueryFormAndJsonBody) {
  // The sums show where a value came from: a=9 in the query, a=2 in the form and b=1 give 3, not
  // 10, so the body wins over the query. B and A bind to b and a whatever their case, and
  // -5000000000 needs a b wider than 32 bits. For maybe, an empty value counts as absent.
  const TBindCase cases[] = {
      {"GET", "/demo/add?a=2&B=3", "", "", 200, "5"},
      {"GET", "/demo/add?a=+2&b=-5000000000", "", "", 200, "-4999999998"},
      {"GET", "/demo/add?a=%202%20&b=0", "", "", 200, "2"},
      {"GET", "/demo/half?value=2.5", "", "", 200, "1.250000"},
      {"POST", "/demo/add?a=9&b=1", kForm, "a=2", 200, "3"},
      {"POST", "/demo/add?b=1", kJson, R"({"a":2})", 200, "3"},
      {"POST", "/demo/add", kJson, R"({"A":"7","b":-1})", 200, "6"},
      {"POST", "/demo/add", "application/json; charset=utf-8", "{\"a\":1,\"b\":1}\n", 200, "2"},
      {"POST", "/demo/echo", kJson, R"({"name":"x y"})", 200, "[x y]"},
      {"POST", "/demo/echo", kJson, R"({"name":null})", 200, "[]"},
      {"POST", "/demo/echo", kJson, R"({"name":true})", 200, "[true]"},
      {"POST", "/demo/echo?name=q", kJson, "[1,2]", 200, "[q]"},  // an array has no members
      {"POST", "/demo/input", kJson, "{\"k\":\"v\"}\r\n", 200, R"({"k":"v"})"},
      {"GET", "/demo/maybe", "", "", 200, "none/none"},
      {"GET", "/demo/maybe?n=&s=", "", "", 200, "none/none"},
      {"GET", "/demo/maybe?n=-4&s=t", "", "", 200, "-4/t"},
      {"POST", "/demo/maybe", kJson, R"({"n":12})", 200, "12/none"},
  };
  for (const TBindCase& c : cases) Run(c);
}

TEST_F(BindingTest, ValuesThatDoNotFitAnswer400NamingTheParameter) {
  // 2147483648 is one above the largest signed 32-bit integer, so a refuses it, and
  // 99999999999999999999 is beyond 64 bits, so b does. %2B-1 decodes to +-1, which has two signs.
  // The apostrophes are expected in HTML-escaped form, as these requests get HTML error pages.
  const TBindCase cases[] = {
      {"GET", "/demo/add?a=abc&b=4", "", "", 400, "parameter &#39;a&#39;"},
      {"GET", "/demo/add?a=1abc&b=4", "", "", 400, "parameter &#39;a&#39;"},
      {"GET", "/demo/add?a=1.5&b=4", "", "", 400, "parameter &#39;a&#39;"},
      {"GET", "/demo/add?a=2147483648&b=4", "", "", 400, "parameter &#39;a&#39;"},
      {"GET", "/demo/add?a=1&b=99999999999999999999", "", "", 400, "parameter &#39;b&#39;"},
      {"GET", "/demo/add?a=1&b=%2B-1", "", "", 400, "parameter &#39;b&#39;"},
      {"GET", "/demo/add?b=4", "", "", 400, "parameter &#39;a&#39; is required"},
      {"GET", "/demo/add?a=&b=4", "", "", 400, "parameter &#39;a&#39; is required"},
      {"GET", "/demo/half?value=1e999", "", "", 400, "parameter &#39;value&#39;"},
      {"GET", "/demo/half?value=nan", "", "", 400, "parameter &#39;value&#39;"},
      {"GET", "/demo/maybe?n=x", "", "", 400, "parameter &#39;n&#39;"},
      {"GET", "/demo/show/x1/info", "", "", 400, "parameter &#39;id&#39;"},
      {"POST", "/demo/add", kForm, "a=3&b=x", 400, "parameter &#39;b&#39;"},
      {"POST", "/demo/add", kJson, R"({"a":[1],"b":1})", 400, "parameter &#39;a&#39;"},
      {"POST", "/demo/add", kJson, R"({"a":1,"b":{"c":1}})", 400, "parameter &#39;b&#39;"},
      {"POST", "/demo/add", kJson, R"({"a":1.5,"b":1})", 400, "parameter &#39;a&#39;"},
      {"POST", "/demo/add", kJson, R"({"a":1,"b":1)", 400, "not valid JSON"},
      {"POST", "/demo/input", kJson, R"({"k":)", 400, "not valid JSON"},
      {"POST", "/demo/input", kJson, "[1,", 400, "not valid JSON"},
      {"POST", "/demo/input", "text/plain", R"({"k":})", 400, "not valid JSON"},
  };
  for (const TBindCase& c : cases) Run(c);
}

}  // namespace
}  // namespace quorlin
