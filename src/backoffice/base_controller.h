// TBaseController: the base of every back-office controller. Before each
// action it decides who the visitor is: a signed token in the Authorization
// header (for programs), otherwise the session member "user" (for browsers).
// A visitor who is neither is sent to the start page. A signed-in visitor then
// needs a menu right for the controller's route prefix: one of the dict_menu
// entries granted to the visitor's role must have a url whose first path
// segment is that prefix. Controllers open to every signed-in visitor say so
// through MenuRightRequired.
//
// Like every controller, an instance belongs to one request and one thread.
#pragma once

#include <string>
#include <string_view>

#include "backoffice/service_map.h"
#include "db/dataset.h"
#include "route/controller.h"

namespace quorlin {

// The signed-in visitor. Token visitors leave RoleId empty.
struct TUserInfo {
  std::string ID;
  std::string RoleId;
  std::string UserName;
  std::string RealName;
};

class TBaseController : public TController {
 public:
  // true when the request was answered here: a redirect to the start page for
  // a visitor who is not signed in, 403 {"code":-1,"message":"没有权限"} for one
  // whose role lacks the menu right. Fills UserInfo otherwise.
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

 private:
  // Fills UserInfo from a token that verifies with the configured key.
  bool SignInByToken(std::string_view token);
  // Fills UserInfo from the session member "user".
  bool SignInBySession();
  // The route prefix of this controller, without the configured App prefix.
  std::string_view RoutePrefix() const;
  // The role of the visitor: the session's, or for a token visitor the one
  // tb_users holds now.
  std::string VisitorRole() const;
  void RedirectToStart();
  void RefuseRight();

  bool by_token_ = false;
};

// Whether the role `roleid` is granted a dict_menu entry whose url's first
// path segment is `prefix` (letter case ignored). False for a blank role or
// prefix. Throws TServiceError when a query fails.
bool RoleHasMenuRight(std::string_view roleid, std::string_view prefix);

// The first path segment of a menu url: "/menu/index" gives "menu".
std::string_view FirstPathSegment(std::string_view url);

}  // namespace quorlin
