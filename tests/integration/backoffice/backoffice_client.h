// What the back-office suites need to speak to the test build of the server
// (quorlin_test_server): a server on a fresh SQLite database made with
// --init-db, and visitors that keep their session cookie and may carry a token,
// as the pages and programs do.
//
// Each object belongs to one test thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace quorlin::testing {

// The password --init-db gives the user admin in these suites.
inline constexpr std::string_view kAdminPassword = "Adm1n-test-pw";

using TForm = std::vector<std::pair<std::string, std::string>>;

std::string FormBody(const TForm& form);

// The reply's body parsed as JSON (a test failure when it does not parse).
TJsonValue Json(const THttpReply& reply);
// The value text of a member; "<absent>" when there is none.
std::string Member(const TJsonValue& object, std::string_view name);

// A (code, message) answer.
struct TAnswer {
  std::string code;
  std::string message;
  bool operator==(const TAnswer&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TAnswer& answer);
TAnswer AnswerOf(const THttpReply& reply);

// One visitor: keeps the session cookie the server hands out and may carry an
// Authorization header. `source`, when not empty, is the local address its
// connections come from (another loopback address is another client).
class TVisitor {
 public:
  TVisitor(uint16_t port, std::string authorization = {}, std::string source = {})
      : port_(port), authorization_(std::move(authorization)), source_(std::move(source)) {}

  // A form POST. Throws std::runtime_error when no answer comes.
  THttpReply Post(std::string_view target, const TForm& form = {}, const THeaders& extra = {});
  // Any method, the form in the body (or, for GET, nowhere: put it in the target).
  THttpReply Send(std::string_view method, std::string_view target, const TForm& form = {},
                  const THeaders& extra = {});
  // A POST of `body` as it is, with the Content-Type given.
  THttpReply PostBody(std::string_view target, std::string_view content_type,
                      std::string_view body);

  // Asks for a verification-code picture and reads the code through the test
  // controller.
  std::string NewCode();
  // Signs in with a new code.
  TAnswer Login(std::string_view username, std::string_view pwd);
  // Signs in with the code given.
  TAnswer Login(std::string_view username, std::string_view pwd, std::string_view vcode);

  // The session id the visitor holds ("" before the first answer).
  std::string SessionId() const;
  void SetSessionId(std::string_view id);

 private:
  // Sends with the session cookie and authorization; keeps a new cookie.
  THttpReply Exchange(std::string_view method, std::string_view target, THeaders headers,
                      std::string_view body);

  uint16_t port_;
  std::string authorization_;
  std::string source_;
  std::string cookie_;
};

struct TBackOfficeServerOptions {
  std::string app;  // the application prefix, "" for none
  std::function<void(TJsonValue& config)> edit_config;
  // Runs after --init-db, on the site copy.
  std::function<void(const TempDir& base)> after_init;
};

// The test build on a fresh database whose administrator has kAdminPassword.
std::unique_ptr<TServerProcess> StartBackOfficeServer(TBackOfficeServerOptions options = {});

// The signing key --init-db wrote into the server's config.json.
std::string ConfiguredTokenKey(const TServerProcess& server);

// A token from /user/getToken (below the prefix `app`); "" when refused.
std::string TokenFor(uint16_t port, std::string_view app, std::string_view username,
                     std::string_view pwd);

}  // namespace quorlin::testing
