/*
 * Speaks HTTP to the server under test and turns its replies into values that a test can compare.
 * Each request of a visitor ends in Exchange, which adds the held cookie and authorization and
 * keeps a cookie that the reply sets, so the order of calls on one visitor matters. Form requests
 * pass through FormBody on the way out, and answers are read back with Json, Member and AnswerOf.
 * The free functions at the end start a server on a newly built database, read its signing key and
 * obtain tokens from it.
 */
#include "backoffice_client.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace quorlin::testing {
namespace {

constexpr std::string_view kCookieName = "__guid_session=";

}  // namespace

std::string FormBody(const TForm& form) {
  std::string body;
  for (const auto& [name, value] : form) {
    // After one pair the body holds at least "=", so even a pair with empty name and value is
    // followed by a separator. Pairs a, 1 and b, 2 give "a=1&b=2".
    if (!body.empty()) body += '&';
    body += UrlEncode(name) + "=" + UrlEncode(value);
  }
  return body;
}

TJsonValue Json(const THttpReply& reply) {
  TJsonValue value;
  // A body that does not parse records a failure but does not stop the test; the caller goes on
  // with whatever value holds.
  EXPECT_TRUE(ParseJson(reply.body, value)) << reply.status << " " << reply.body;
  return value;
}

std::string Member(const TJsonValue& object, std::string_view name) {
  const TJsonValue* member = object.Find(name);
  return member == nullptr ? "<absent>" : member->ValueText();
}

std::ostream& operator<<(std::ostream& out, const TAnswer& answer) {
  return out << "(" << answer.code << ", " << answer.message << ")";
}

TAnswer AnswerOf(const THttpReply& reply) {
  const TJsonValue json = Json(reply);
  return {Member(json, "code"), Member(json, "message")};
}

THttpReply TVisitor::Post(std::string_view target, const TForm& form, const THeaders& extra) {
  return Send("POST", target, form, extra);
}

THttpReply TVisitor::Send(std::string_view method, std::string_view target, const TForm& form,
                          const THeaders& extra) {
  THeaders headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // Extra headers are appended, so a Content-Type among them is sent beside the form's own and
  // does not replace it.
  headers.insert(headers.end(), extra.begin(), extra.end());
  return Exchange(method, target, std::move(headers), FormBody(form));
}

THttpReply TVisitor::PostBody(std::string_view target, std::string_view content_type,
                              std::string_view body) {
  return Exchange("POST", target, {{"Content-Type", std::string(content_type)}}, body);
}

THttpReply TVisitor::Exchange(std::string_view method, std::string_view target, THeaders headers,
                              std::string_view body) {
  if (!cookie_.empty()) headers.emplace_back("Cookie", cookie_);
  if (!authorization_.empty()) headers.emplace_back("Authorization", authorization_);
  std::optional<THttpReply> reply = Fetch(port_, method, target, headers, body, source_);
  if (!reply) throw std::runtime_error("no answer for " + std::string(target));
  if (const std::string set = reply->Header("Set-Cookie"); !set.empty()) {
    // Keeps the part before the attributes: "__guid_session=abc; Path=/" becomes
    // "__guid_session=abc". Without a ';' find returns npos and the whole text is kept.
    cookie_ = set.substr(0, set.find(';'));
  }
  return *reply;
}

std::string TVisitor::NewCode() {
  // The picture comes first because asking for it issues the code. Both requests go through this
  // visitor, so the second carries the session cookie of the first.
  const THttpReply picture = Post("/user/vcode");
  EXPECT_TRUE(picture.body.starts_with("data:image/jpeg;base64,"));
  return Post("/test/vcode").body;
}

TAnswer TVisitor::Login(std::string_view username, std::string_view pwd) {
  const std::string code = NewCode();
  return Login(username, pwd, code);
}

TAnswer TVisitor::Login(std::string_view username, std::string_view pwd, std::string_view vcode) {
  return AnswerOf(Post("/user/Login", {{"username", std::string(username)},
                                       {"pwd", std::string(pwd)},
                                       {"vcode", std::string(vcode)}}));
}

std::string TVisitor::SessionId() const {
  return cookie_.starts_with(kCookieName) ? cookie_.substr(kCookieName.size()) : std::string();
}

void TVisitor::SetSessionId(std::string_view id) {
  cookie_ = std::string(kCookieName) + std::string(id);
}

std::unique_ptr<TServerProcess> StartBackOfficeServer(TBackOfficeServerOptions options) {
  ::setenv("QUORLIN_ADMIN_PASSWORD", std::string(kAdminPassword).c_str(), 1);
  TServerProcess::TOptions process;
  process.executable = QUORLIN_TEST_SERVER;
  // The callbacks hold their own copies of options, so they stay valid after this function has
  // returned.
  process.edit_config = [options](TJsonValue& config) {
    *config.Find("Config")->Find("APP") = TJsonValue::String(options.app);
    if (options.edit_config) options.edit_config(config);
  };
  process.prepare_site = [options](const TempDir& base) {
    // Removes the database of the site copy so that --init-db builds a new one; a file that is not
    // there is no error.
    std::filesystem::remove(base.path() + "db/quorlin.db");
    ::setenv("QUORLIN_LOG_DIR", (base.path() + "Log/").c_str(), 1);
    int status = -1;
    const std::string output =
        RunProgram({QUORLIN_TEST_SERVER, "--init-db", "--base", base.path()}, &status);
    // status starts at -1, so a run that never sets it counts as failed too.
    if (status != 0) throw std::runtime_error("--init-db failed: " + output);
    if (options.after_init) options.after_init(base);
  };
  return std::make_unique<TServerProcess>(std::move(process));
}

std::string ConfiguredTokenKey(const TServerProcess& server) {
  std::ifstream in(server.base() + "Resources/config.json", std::ios::binary);
  // The braces matter: with parentheses this line could be read as the declaration of a function.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TJsonValue config;
  if (!ParseJson(text, config)) throw std::runtime_error("config.json does not parse");
  return config.Find("BackOffice")->Find("TokenKey")->ValueText();
}

std::string TokenFor(uint16_t port, std::string_view app, std::string_view username,
                     std::string_view pwd) {
  TVisitor program(port);
  const TJsonValue answer =
      Json(program.Post(std::string(app) + "/user/getToken",
                        {{"username", std::string(username)}, {"pwd", std::string(pwd)}}));
  const std::string token = Member(answer, "token");
  return token == "<absent>" ? std::string() : token;
}

}  // namespace quorlin::testing
