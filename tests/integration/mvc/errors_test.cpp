// Error answers through the HTTP server: JSON for actions that answer JSON
// and for clients that accept JSON and not HTML, HTML pages otherwise, and the
// X-Request-Id that every answer carries.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/json.h"
#include "integration/mvc/mvc_server_fixture.h"

namespace quorlin {
namespace {

using testing::MvcServerTest;
using testing::THeaders;
using testing::THttpReply;

// Drives requests through the fixture's server and checks the form of the answers rather than the
// work of the actions. The first test walks a table of failures, choosing the JSON or the HTML
// checks by each row's json flag, then looks at two single answers of JSON actions. The second
// collects request ids from different kinds of answer, then sends ids of its own and sees which
// come back.
TEST_F(MvcServerTest, FailuresOfJsonActionsAndJsonClientsAnswerJson) {
  struct Case {
    const char* method;
    const char* target;
    const char* accept;  // "" for none
    int status;
    bool json;
    const char* message;  // a part of the message
  };
  // The same /demo/fail answers HTML without an Accept header and JSON with application/json,
  // while find and create answer JSON unasked. An empty message is found in any text, so those
  // rows check only the status and the form.
  const Case cases[] = {
      {"GET", "/demo/find?id=x", "", 400, true, "parameter 'id'"},
      {"GET", "/demo/find", "", 400, true, "parameter 'id' is required"},
      {"GET", "/demo/create", "", 405, true, "allowed: POST"},
      {"GET", "/demo/nullobject", "", 500, true, ""},
      {"GET", "/demo/fail", "application/json", 500, true, ""},
      {"GET", "/nothing/here", "application/json", 404, true, "/nothing/here"},
      {"GET", "/demo/add?a=x&b=1", "application/problem+json", 400, true, "parameter 'a'"},
      {"GET", "/demo/fail", "", 500, false, "Error 500"},
      {"GET", "/nothing/here", "", 404, false, "Not Find Page"},
      {"GET", "/nothing/here", "text/html, application/json", 404, false, "Not Find Page"},
      {"GET", "/demo/add?a=x&b=1", "", 400, false, "Error 400"},
      {"GET", "/demo/store", "", 405, false, "Error 405"},
  };
  for (const Case& c : cases) {
    THeaders headers;
    if (*c.accept != '\0') headers.emplace_back("Accept", c.accept);
    const THttpReply reply = Send(c.method, c.target, headers);
    const std::string what = std::string(c.target) + " Accept: " + c.accept;
    EXPECT_EQ(reply.status, c.status) << what;
    const std::string type = reply.Header("Content-Type");
    if (c.json) {
      // Searching backwards from position 0 can match only at the start, so a charset may follow
      // the media type.
      EXPECT_EQ(type.rfind("application/json", 0), 0u) << what << " " << type;
      const IJObject body = NewJObject(reply.body);
      // A fatal check, because the reads below need a parsed object.
      ASSERT_NE(body->O(), nullptr) << what << " " << reply.body;
      EXPECT_EQ(body->GetI("code"), c.status) << what;
      EXPECT_NE(body->GetS("message").find(c.message), std::string::npos) << what << reply.body;
    } else {
      EXPECT_EQ(type.rfind("text/html", 0), 0u) << what << " " << type;
      EXPECT_NE(reply.body.find(c.message), std::string::npos) << what << reply.body;
    }
  }
  EXPECT_EQ(Send("GET", "/demo/create").Header("Allow"), "POST");
  EXPECT_EQ(Send("GET", "/demo/find?id=7").body, R"({"id":7})");
}

TEST_F(MvcServerTest, EveryAnswerCarriesARequestId) {
  std::set<std::string> made;
  // /demo/text appears twice, so two requests for the same target must also get different ids.
  for (const char* target : {"/demo/text", "/demo/fail", "/nothing/here", "/css/app.css",
                             "/demo/add?a=x", "/%FF", "/demo/text"}) {
    const std::string id = Get(target).Header("X-Request-Id");
    EXPECT_FALSE(id.empty()) << target;
    EXPECT_LE(id.size(), 64u) << target;
    EXPECT_TRUE(made.insert(id).second) << target << " repeats " << id;
  }
  // A proxy's id is kept when it is a sane token, replaced otherwise.
  const std::string long_id(65, 'a');
  // The limit lies between 64 and 65 characters; a space, a quote, angle brackets or a non-ASCII
  // byte also cause replacement.
  const std::pair<std::string, bool> given[] = {
      {"abc-123_X.y", true},  {std::string(64, 'z'), true},
      {long_id, false},       {"two words", false},
      {"a\"b", false},        {"<script>", false},
      {"caf\xC3\xA9", false},
  };
  for (const auto& [id, kept] : given) {
    const std::string answered = Get("/demo/text", {{"X-Request-Id", id}}).Header("X-Request-Id");
    // Without this check a missing header would pass as a replaced id, since empty differs from
    // the id sent.
    EXPECT_FALSE(answered.empty()) << id;
    EXPECT_EQ(answered == id, kept) << id << " -> " << answered;
  }
}

}  // namespace
}  // namespace quorlin
