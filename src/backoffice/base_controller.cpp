/*
 * Admits or turns away a request before its back-office action runs, and gives the actions helpers
 * for rights checks, refusals and answers. Intercept signs the visitor in by token or by session;
 * both ways fill UserInfo and signed_in_, which the later checks and the actions read. by_token_
 * records which way was taken, since the cross-site check and the password stamp kept in the
 * session concern session visitors only. Refused serves finer checks inside an action and depends
 * on the role that Intercept loaded.
 */
#include "backoffice/base_controller.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "backoffice/base_service.h"
#include "backoffice/field_limits.h"
#include "backoffice/rights.h"
#include "backoffice/signed_in_users.h"
#include "backoffice/user_token.h"
#include "common/crypto.h"
#include "common/log.h"
#include "common/text_lists.h"
#include "config/config.h"
#include "db/db.h"
#include "picture/verify_code.h"

namespace quorlin {

using backoffice::FieldText;
using backoffice::Required;

namespace {

constexpr std::string_view kNoRight = "没有权限";
constexpr std::string_view kPostOnly = "此操作只接受POST请求";
constexpr std::string_view kCrossSite = "跨站请求被拒绝";

// The host and port an address names, lower case, without a port that is the
// default of its scheme: "http://Example.com:80/x" gives "example.com". Empty
// when the text is not an absolute http(s) address.
std::string AuthorityOfUrl(std::string_view url) {
  url = TrimText(url);
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const std::string scheme = LowerCase(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view rest = url.substr(scheme_end + 3);
  // Without a separator find_first_of gives npos, and min then keeps the whole rest. The cut comes
  // before the search for "@", so an "@" in a path or query is not taken for the end of a user
  // name.
  rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string authority = LowerCase(rest);
  const std::string_view default_port = scheme == "http" ? ":80" : ":443";
  if (authority.ends_with(default_port)) authority.resize(authority.size() - default_port.size());
  return authority;
}

// The Host header in the same form; the scheme of the request is not known
// behind a proxy, so either default port is dropped.
std::string AuthorityOfHost(std::string_view host) {
  std::string authority = LowerCase(TrimText(host));
  for (const std::string_view default_port : {":80", ":443"}) {
    if (authority.ends_with(default_port)) authority.resize(authority.size() - default_port.size());
  }
  return authority;
}

bool IsSafeMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace

bool RoleHasMenuRight(std::string_view roleid, std::string_view prefix) {
  if (IsBlank(roleid) || IsBlank(prefix)) return false;
  IConn conn = NewConn();
  return RightsOfRole(conn->DB(), roleid).routes.contains(LowerCase(prefix));
}

namespace {

// Whether the signed-in visitor's role grants the route `prefix`.
bool HoldsRoute(const std::set<std::string>& routes, std::string_view prefix) {
  return !IsBlank(prefix) && routes.contains(LowerCase(prefix));
}

}  // namespace

// The order matters: the checks after sign-in use by_token_ and signed_in_, which signing in
// fills. A body that is too large is refused before any user is looked up.
bool TBaseController::Intercept() {
  if (RefuseOversizedBackOfficeBody(*Request, *Response)) return true;
  const std::string token = Request->Authorization();
  // A request that carries a token is judged by it alone. A token that fails does not fall back to
  // the session, even when that session is signed in.
  const bool signed_in = token.empty() ? SignInBySession() : SignInByToken(token);
  if (!signed_in) {
    RedirectToStart();
    return true;
  }
  const std::string method = UpperCase(Request->Method());
  if (ChangesState(ActionName) && method != "POST") {
    Response->SetCustomHeader("Allow", "POST");
    Refuse(405, kPostOnly);
    return true;
  }
  if (!by_token_ && !IsSafeMethod(method) && !FromThisSite()) {
    // The declared names only: the raw path is the visitor's text.
    QueueLog("跨站请求被拒绝: " + method + " " + RouteUrl + ActionName);
    Refuse(403, kCrossSite);
    return true;
  }
  if (MenuRightRequired() && !HoldsRoute(signed_in_.routes, RoutePrefix())) {
    Refuse(403, kNoRight);
    return true;
  }
  return false;
}

bool TBaseController::ActionIn(std::string_view action,
                               std::initializer_list<std::string_view> names) {
  return std::ranges::any_of(names, [&](std::string_view name) { return SameText(action, name); });
}

bool TBaseController::SignInByToken(std::string_view token) {
  const std::optional<TUserTokenClaims> claims = VerifyUserToken(token);
  if (!claims) return false;
  std::optional<TSignedInUser> user = CurrentSignedInUser(claims->id);
  // A deleted user, or a password changed since the token was issued.
  if (!user || !EqualInConstantTime(PasswordStamp(user->pwd), claims->password_stamp)) {
    return false;
  }
  UserInfo.ID = claims->id;
  UserInfo.UserName = claims->username;
  UserInfo.RealName = claims->realname;
  signed_in_ = std::move(*user);
  by_token_ = true;
  return true;
}

bool TBaseController::SignInBySession() {
  const IJObject signed_in = Session()->getJson("user");
  if (!signed_in) return false;
  std::optional<TSignedInUser> user = CurrentSignedInUser(signed_in->GetS("id"));
  // A deleted user, or a password changed since this session signed in: the
  // session's sign-in ends with it.
  if (!user ||
      !EqualInConstantTime(PasswordStamp(user->pwd), signed_in->GetS(kSessionPasswordStamp))) {
    // Without this the stale sign-in would stay in the session and be looked up and refused again
    // at each request.
    Session()->remove("user");
    return false;
  }
  UserInfo.ID = user->id;
  UserInfo.RoleId = user->roleid;
  UserInfo.UserName = user->username;
  UserInfo.RealName = user->realname;
  // Moved only now, because the copies into UserInfo above still read the row.
  signed_in_ = std::move(*user);
  return true;
}

bool TBaseController::FromThisSite() const {
  const std::string origin = Request->GetFieldByName("Origin");
  const std::string source = TrimText(origin).empty() ? Request->Referer() : origin;
  if (TrimText(source).empty()) return true;
  const std::string authority = AuthorityOfUrl(source);
  // An Origin of "null" is not blank but has no "://", so its authority is empty and the request
  // is refused. The test for empty also keeps two empty texts from counting as a match.
  return !authority.empty() && authority == AuthorityOfHost(Request->Host());
}

std::string_view TBaseController::RoutePrefix() const {
  std::string_view key = RouteUrl;
  std::string_view app = TrimText(Config().App);
  while (app.starts_with('/')) app.remove_prefix(1);
  while (key.starts_with('/')) key.remove_prefix(1);
  if (!app.empty() && SameText(key.substr(0, app.size()), app) &&
      key.substr(app.size()).starts_with('/')) {
    key.remove_prefix(app.size());
  }
  return key.substr(0, std::min(key.find_first_of("/?#"), key.size()));
}

bool TBaseController::Refused(
    const std::function<TRightsCheck(TDB&, const TRoleRights&)>& rights_check) {
  TRightsCheck check;
  {
    IConn conn = NewConn();
    TDB& db = conn->DB();
    check = rights_check(db, RightsOfRole(db, signed_in_.roleid));
  }
  // An empty check means that the action is allowed.
  if (!check) return false;
  QueueLog("越权操作被拒绝: " + UserInfo.ID + " " + RouteUrl + ActionName + " " + check->message);
  Refuse(check->status, check->message);
  return true;
}

void TBaseController::KeepSessionAfterOwnPasswordChange() {
  if (by_token_) return;
  const IJObject signed_in = Session()->getJson("user");
  // The row is looked up again, since signed_in_ still holds the password from before the change.
  // The new password must therefore be stored before this method is called.
  const std::optional<TSignedInUser> user = CurrentSignedInUser(UserInfo.ID);
  if (!signed_in || !user) return;
  signed_in->SetS(kSessionPasswordStamp, PasswordStamp(user->pwd));
  Session()->setJson("user", signed_in);
}

void TBaseController::RedirectToStart() {
  Redirect("");
}

void TBaseController::Refuse(int status, std::string_view message) {
  Fail(-1, message);
  Response->SetStatusCode(status);
}

std::string TBaseController::getVCode() {
  std::string code;
  // The call fills code through its parameter. The session keeps a single code, so drawing a new
  // picture replaces the code of the one before.
  std::string picture = TTool::getVCode(code);
  Session()->setValue("vcode", code);
  return picture;
}

std::string TBaseController::RowJSON(const IDataSet& ds) {
  return Required(ds, "row")->toJSONObject();
}

void TBaseController::ShowPage(const IDataSet& ds) {
  if (!ds) throw TServiceError("分页查询没有结果集");
  // The rows are JSON text already and are joined in unquoted; with quotes the list would arrive
  // as one string.
  ShowJSON("{\"code\":0, \"msg\":\"获取成功\", \"count\":" + std::to_string(ds->Count()) +
           ", \"data\":" + ds->toJSONArray() + "}");
}

// Declared so that the back-office controllers can name it as their base; it
// has no route of its own.
QUORLIN_CONTROLLER(TBaseController, TController) {}

}  // namespace quorlin
