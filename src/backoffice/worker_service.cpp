/*
 * Lists, reads, saves and deletes the users in tb_users. A save runs through the column limits,
 * the uniqueness of name, phone and card number, and the strength of the initial password before
 * it touches a row, then fills the row and writes it with one Post. A successful save or delete is
 * followed by RightsChanged.
 */
#include "backoffice/worker_service.h"

#include "backoffice/base_service.h"
#include "backoffice/field_limits.h"
#include "backoffice/password.h"
#include "backoffice/signed_in_users.h"
#include "backoffice/user_service.h"
#include "config/config.h"

namespace quorlin {

using backoffice::IntMember;
using backoffice::Result;

namespace {

constexpr std::string_view kUserTable = "tb_users";

}  // namespace

IDataSet TWorkerService::getdata(const IJObject& map) const {
  ISQL sql = NewSQL(kUserTable);
  sql->Select("id,username,realname,roleid,sex,phone,idcard,uptime,userstate");
  sql->Like("username", map->GetS("username"));
  // A roleid of "0" asks for users of every role, so it adds no condition.
  if (const std::string roleid = map->GetS("roleid"); roleid != "0") {
    sql->AndEq("roleid", roleid);
  }
  sql->Order("id");
  IConn conn = NewConn();
  return backoffice::FindPage(conn->DB(), sql, IntMember(map, "page", 1),
                              IntMember(map, "limit", 0));
}

IDataSet TWorkerService::getone(std::string_view id) const {
  ISQL sql = NewSQL(kUserTable);
  sql->Select("id,username,sex,phone,idcard,realname");
  sql->AndEq("id", id);
  sql->Order("id");
  IConn conn = NewConn();
  return conn->DB().Find(sql);
}

TResData TWorkerService::save(const IJObject& map) const {
  CheckFields(kUserTable, map);
  IConn conn = NewConn();
  TDB& db = conn->DB();
  const std::string id = map->GetS("id");
  // Passing the user's own id lets an edit keep its name; on an add the id is blank, so every row
  // counts.
  if (UserNameTaken(db, map->GetS("username"), id)) return Result(-1, "用户名已存在");
  TResData res;
  for (const auto& [column, display] :
       {std::pair{"phone", "手机号"}, std::pair{"idcard", "身份证号"}}) {
    // The first value found taken ends the save, phone before idcard, with the answer already in
    // `res`.
    if (!db.isEmpty(kUserTable, "id", column, display, map, res)) return res;
  }

  const bool adding = IsBlank(id);
  // A new worker without a password of its own gets the initial one, which
  // must not be a weak one.
  if (adding && map->GetS("pwd").empty() &&
      PasswordCharacters(Config().BackOffice.InitialPassword) < kMinPasswordCharacters) {
    return Result(-1,
                  "初始密码 BackOffice.InitialPassword 未设置或少于" +
                      std::to_string(kMinPasswordCharacters) +
                      "个字符，不能添加用户；请运行 quorlin --init-db 生成或在 config.json 中设置");
  }
  try {
    TDSQuery* row = adding ? db.Add(kUserTable) : db.Edit(kUserTable, "id", id);
    if (row == nullptr) return Result(-1, "保存失败");
    // Set before the map's own pwd is looked at, so a password given with the new user replaces it
    // below; the other way round the initial one would win.
    if (adding) row->SetS("pwd", MakePasswordVerifier(Config().BackOffice.InitialPassword));
    // These three are left out of the plain copy: the id selects the row, pwd must become a
    // verifier first, and username is trimmed first.
    row->SetValues(backoffice::MembersExcept(map, {"id", "pwd", "username"}));
    // Stored trimmed, as UserNameTaken compares it.
    if (map->O() != nullptr) {
      // The members are walked because the name may come in any letter case; when several match,
      // the last one is stored.
      for (const TJsonValue::Member& member : map->O()->members()) {
        if (SameText(member.first, "username")) {
          row->SetS("username", TrimText(member.second.ValueText()));
        }
      }
    }
    // An empty pwd leaves the stored verifier as it is, so an edit need not send the password
    // again.
    if (const std::string pwd = map->GetS("pwd"); !pwd.empty()) {
      row->SetS("pwd", MakePasswordVerifier(pwd));
    }
    // Set after the copy, so on an add these values win over an uptime or userstate in the map.
    if (adding) {
      row->SetD("uptime", Now());
      row->SetS("userstate", "sys");
    }
    row->Post();
    // Called after Post, when the changed row has been written.
    RightsChanged(db);
    return Result(0, "保存成功");
  } catch (const std::exception& error) {
    backoffice::LogServiceFailure("保存用户", error);
    return Result(-1, "保存失败");
  }
}

bool TWorkerService::del(std::string_view id) const {
  const bool deleted = backoffice::DeleteById(kUserTable, id);
  if (deleted) {
    IConn conn = NewConn();
    RightsChanged(conn->DB());
  }
  return deleted;
}

}  // namespace quorlin
