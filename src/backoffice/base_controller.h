// TBaseController: the base of every back-office controller. Before each
// action it decides who the visitor is: a signed token in the Authorization
// header (for programs), otherwise the session member "user" (for browsers).
// Either way the user's row in tb_users and its role's rights are as the
// database holds them at this request (kept between requests until the users,
// roles or menus change, backoffice/signed_in_users.h): a deleted user is no
// longer signed in, a changed role applies at once, and a token issued before
// the user's last password change is refused (backoffice/user_token.h). A visitor who is not signed
// in is sent to the start page.
//
// Actions that change data (ChangesState) answer POST only; other methods get
// 405 with "Allow: POST", so a link or an image on another site cannot make a
// signed-in browser change anything. A session visitor's POST whose Origin (or,
// without one, Referer) names another host is refused with 403; token callers
// are not checked, as browsers never add the Authorization header themselves.
//
// A signed-in visitor then needs a menu right for the controller's route
// prefix: one of the dict_menu entries granted to the visitor's role must have
// a url whose first path segment is that prefix (backoffice/rights.h, which
// also says who may change rights). Controllers open to every signed-in
// visitor say so through MenuRightRequired.
//
// A browser's sign-in keeps the stamp of the user's password (user_token.h) in
// the session: once the password changes, every session signed in before
// ends at its next request, as every token does.
//
// Like every controller, an instance belongs to one request and one thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "backoffice/rights.h"
#include "backoffice/service_map.h"
#include "backoffice/signed_in_users.h"
#include "db/dataset.h"
#include "route/controller.h"

namespace quorlin {

// The signed-in visitor. Token visitors leave RoleId empty (their rights are
// still checked against the role their row holds).
struct TUserInfo {
  std::string ID;
  std::string RoleId;
  std::string UserName;
  std::string RealName;
};

class TBaseController : public TController {
 public:
  // true when the request was answered here: a redirect to the start page for
  // a visitor who is not signed in, 405 for a state-changing action asked for
  // with another method than POST, 403 {"code":-1,"message":"跨站请求被拒绝"}
  // for a session visitor's cross-site request, 403
  // {"code":-1,"message":"没有权限"} for one whose role lacks the menu right.
  // Fills UserInfo otherwise. Throws TServiceError when the user table cannot
  // be read.
  bool Intercept() override;

  // Draws a new verification code, keeps it in the session member "vcode" and
  // returns its picture as Base64 text.
  std::string getVCode();
  // Answers a paged list: {"code":0, "msg":"获取成功", "count":<total>,
  // "data":<rows>}. Requires a non-null data set.
  void ShowPage(const IDataSet& ds);

  // The JSON object text of the current row; throws TServiceError when the
  // service gave no result set.
  static std::string RowJSON(const IDataSet& ds);

  TUserInfo UserInfo;
  TServiceMap Service;

 protected:
  // Whether actions need a menu right for the route prefix; true by default.
  virtual bool MenuRightRequired() const { return true; }
  // Whether the action `action` (a declared action name) changes data; such
  // actions answer POST only. None by default.
  virtual bool ChangesState(std::string_view /*action*/) const { return false; }
  // Whether `action` is one of `names`, letter case ignored (as actions are found).
  static bool ActionIn(std::string_view action, std::initializer_list<std::string_view> names);

  // Whether the rights check `check` refuses what the visitor asks for. It is
  // called with a database handle and the rights the visitor's role holds now
  // (backoffice/rights.h); the handle is given back before this returns, so the
  // action may borrow its own. A refusal is answered with its status and
  // {"code":-1,"message":...} and logged in one line. Throws TServiceError
  // when the rights cannot be read.
  bool Refused(const std::function<TRightsCheck(TDB&, const TRoleRights&)>& check);
  // The signed-in visitor's row and rights (after Intercept let it in).
  const TSignedInUser& SignedInUser() const { return signed_in_; }
  // Stores the password stamp of the visitor's row as it is now in the
  // session, after the visitor changed its own password: every other session
  // of the user ends at its next request, this one goes on.
  void KeepSessionAfterOwnPasswordChange();

 private:
  // Fills UserInfo from a token that verifies with the configured key and
  // still matches its user's row and password.
  bool SignInByToken(std::string_view token);
  // Fills UserInfo from the session member "user" and its user's row.
  bool SignInBySession();
  // Whether the request comes from a page of this site: its Origin, or
  // without one its Referer, names the host the request was sent to. A
  // request with neither (not from a browser page) passes.
  bool FromThisSite() const;
  // The route prefix of this controller, without the configured App prefix.
  std::string_view RoutePrefix() const;
  void RedirectToStart();
  void Refuse(int status, std::string_view message);

  // The visitor's row and rights as the database holds them now.
  TSignedInUser signed_in_;
  bool by_token_ = false;
};

// The session member "user" holds the user row without its password, and
// this member with the stamp of the password it was signed in with.
inline constexpr std::string_view kSessionPasswordStamp = "pwdstamp";

// Whether the role `roleid` is granted a dict_menu entry whose url grants the
// route `prefix` (letter case ignored). False for a blank role or prefix.
// Throws TServiceError when a query fails.
bool RoleHasMenuRight(std::string_view roleid, std::string_view prefix);

}  // namespace quorlin
