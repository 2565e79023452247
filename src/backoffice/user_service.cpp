#include "backoffice/user_service.h"

#include "backoffice/base_service.h"
#include "backoffice/password.h"

namespace quorlin {

using backoffice::Required;
using backoffice::Result;

namespace {

IDataSet UsersNamed(TDB& db, std::string_view username) {
  ISQL sql = NewSQL("tb_users");
  sql->AndEq("username", username);
  return Required(db.Find(sql), "tb_users");
}

}  // namespace

IDataSet TUserService::Login(const IJObject& map) const {
  const std::string username = map->GetS("username");
  const std::string password = map->GetS("pwd");
  if (IsBlank(username) || IsBlank(password)) return NewDataSet();

  IConn conn = NewConn();
  IDataSet users = UsersNamed(conn->DB(), username);
  TDSMemTable& rows = *users->DS();
  bool verified_any = false;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const TField* stored = rows.FindField("pwd");
    if (stored == nullptr || stored->IsNull()) continue;
    verified_any = true;
    if (VerifyPassword(stored->Text(), password)) return backoffice::CurrentRowAsDataSet(rows);
  }
  if (!verified_any) SpendVerificationTime(password);
  return NewDataSet();
}

TResData TUserService::Reg(const IJObject& map) const {
  const std::string username = map->GetS("username");
  if (PasswordCharacters(map->GetS("pwd")) < kMinPasswordCharacters) {
    return Result(-1, "密码长度不能少于" + std::to_string(kMinPasswordCharacters) + "位");
  }
  IConn conn = NewConn();
  TDB& db = conn->DB();
  if (!UsersNamed(db, username)->isEmpty()) return Result(-1, "用户名已存在");
  try {
    TDSQuery* row = db.Add("tb_users");
    if (row == nullptr) return Result(-1, "注册失败");
    row->SetS("username", username);
    row->SetS("realname", map->GetS("realname"));
    row->SetS("pwd", MakePasswordVerifier(map->GetS("pwd")));
    row->SetD("uptime", Now());
    row->SetS("userstate", "sys");
    row->Post();
    return Result(0, "注册成功");
  } catch (const std::exception& error) {
    backoffice::LogServiceFailure("注册用户", error);
    return Result(-1, "注册失败");
  }
}

}  // namespace quorlin
