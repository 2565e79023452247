#include "backoffice/base_controller.h"

#include <algorithm>
#include <vector>

#include "backoffice/base_service.h"
#include "common/jwt.h"
#include "common/tools.h"
#include "config/config.h"
#include "db/db.h"
#include "view/text_lists.h"

namespace quorlin {

using backoffice::FieldText;
using backoffice::IsBlank;
using backoffice::Required;

namespace {

constexpr std::string_view kNoRight = "没有权限";

bool IsDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The whole-number ids of a comma-separated list; anything else cannot name a
// menu entry and would only make the statement invalid on strict servers.
std::vector<std::string> MenuIds(std::string_view list) {
  std::vector<std::string> ids;
  while (!list.empty()) {
    const size_t comma = std::min(list.find(','), list.size());
    const std::string_view item = TrimText(list.substr(0, comma));
    list.remove_prefix(std::min(comma + 1, list.size()));
    if (IsDigits(item)) ids.emplace_back(item);
  }
  return ids;
}

std::string MenusOfRole(TDB& db, std::string_view roleid) {
  ISQL sql = NewSQL("dict_role");
  sql->Select("menus");
  sql->AndEqF("id", roleid);
  return FieldText(Required(db.Find(sql), "dict_role"), "menus");
}

std::string RoleOfUser(std::string_view userid) {
  if (IsBlank(userid)) return {};
  IConn conn = NewConn();
  ISQL sql = NewSQL("tb_users");
  sql->Select("roleid");
  sql->AndEqF("id", userid);
  return FieldText(Required(conn->DB().Find(sql), "tb_users"), "roleid");
}

}  // namespace

std::string_view FirstPathSegment(std::string_view url) {
  url = TrimText(url);
  while (url.starts_with('/')) url.remove_prefix(1);
  return url.substr(0, std::min(url.find_first_of("/?#"), url.size()));
}

bool RoleHasMenuRight(std::string_view roleid, std::string_view prefix) {
  if (IsBlank(roleid) || IsBlank(prefix)) return false;
  IConn conn = NewConn();
  TDB& db = conn->DB();
  const std::vector<std::string> ids = MenuIds(MenusOfRole(db, roleid));
  if (ids.empty()) return false;

  std::string id_list;
  for (const std::string& id : ids) id_list += (id_list.empty() ? "" : ",") + id;
  ISQL sql = NewSQL("dict_menu");
  sql->Select("url");
  sql->And_("id in (" + id_list + ")");
  IDataSet urls = Required(db.Find(sql), "dict_menu");
  TDSMemTable& rows = *urls->DS();
  for (rows.First(); !rows.Eof(); rows.Next()) {
    if (SameText(FirstPathSegment(FieldText(rows, "url")), prefix)) return true;
  }
  return false;
}

bool TBaseController::Intercept() {
  const std::string token = Request->Authorization();
  const bool signed_in = token.empty() ? SignInBySession() : SignInByToken(token);
  if (!signed_in) {
    RedirectToStart();
    return true;
  }
  if (MenuRightRequired() && !RoleHasMenuRight(VisitorRole(), RoutePrefix())) {
    RefuseRight();
    return true;
  }
  return false;
}

bool TBaseController::SignInByToken(std::string_view token) {
  const IJWT jwt = NewJWT();
  TJWT& claims = jwt->O();
  if (!claims.parser(Config().BackOffice.TokenKey, token)) return false;
  UserInfo.ID = claims.claimGet("ID");
  UserInfo.UserName = claims.claimGet("UserName");
  UserInfo.RealName = claims.claimGet("RealName");
  by_token_ = true;
  return true;
}

bool TBaseController::SignInBySession() {
  const IJObject user = Session()->getJson("user");
  if (!user) return false;
  UserInfo.ID = user->GetS("id");
  UserInfo.RoleId = user->GetS("roleid");
  UserInfo.UserName = user->GetS("username");
  UserInfo.RealName = user->GetS("realname");
  return true;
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
  return FirstPathSegment(key);
}

std::string TBaseController::VisitorRole() const {
  return by_token_ ? RoleOfUser(UserInfo.ID) : UserInfo.RoleId;
}

void TBaseController::RedirectToStart() {
  Redirect("");
}

void TBaseController::RefuseRight() {
  Fail(-1, kNoRight);
  Response->SetStatusCode(403);
}

std::string TBaseController::getVCode() {
  std::string code;
  std::string picture = TTool::getVCode(code);
  Session()->setValue("vcode", code);
  return picture;
}

std::string TBaseController::RowJSON(const IDataSet& ds) {
  return Required(ds, "row")->toJSONObject();
}

void TBaseController::ShowPage(const IDataSet& ds) {
  if (!ds) throw TServiceError("分页查询没有结果集");
  ShowJSON("{\"code\":0, \"msg\":\"获取成功\", \"count\":" + std::to_string(ds->Count()) +
           ", \"data\":" + ds->toJSONArray() + "}");
}

// Declared so that the back-office controllers can name it as their base; it
// has no route of its own.
QUORLIN_CONTROLLER(TBaseController, TController) {}

}  // namespace quorlin
