/*
 * Checks back-office passwords and registers new users in tb_users. Login returns the one matching
 * row, or an empty data set for every mismatch, so the caller cannot tell an unknown name from a
 * wrong password. Reg validates the input, looks for the name with UserNameTaken, and adds the row
 * with a password verifier in place of the password.
 */
#include "backoffice/user_service.h"

#include "backoffice/base_service.h"
#include "backoffice/field_limits.h"
#include "backoffice/password.h"
#include "backoffice/signed_in_users.h"
#include "common/text_lists.h"

namespace quorlin {

using backoffice::Required;
using backoffice::Result;

namespace {

constexpr std::string_view kUserTable = "tb_users";

IDataSet UsersNamed(TDB& db, std::string_view username) {
  ISQL sql = NewSQL(kUserTable);
  sql->AndEq("username", username);
  return Required(db.Find(sql), kUserTable);
}

}  // namespace

// Compares trimmed, lower-case names, so " Alice " is taken once "alice" exists. A non-blank
// except_id leaves that user's own row out of the search.
bool UserNameTaken(TDB& db, std::string_view username, std::string_view except_id) {
  const std::string_view name = TrimText(username);
  ISQL sql = NewSQL(kUserTable);
  sql->Select("id");
  // A blank name drops its condition, so it matches every other user.
  if (!name.empty()) sql->And_("lower(trim(username))=" + QuotedSQL(LowerCase(name)));
  if (!IsBlank(except_id)) sql->AndNe("id", except_id);
  return !Required(db.Find(sql), kUserTable)->isEmpty();
}

IDataSet TUserService::Login(const IJObject& map) const {
  const std::string username = map->GetS("username");
  const std::string password = map->GetS("pwd");
  // A blank name would drop its condition from the query and bring in other users' rows.
  if (IsBlank(username) || IsBlank(password)) return NewDataSet();

  IConn conn = NewConn();
  IDataSet users = UsersNamed(conn->DB(), username);
  TDSMemTable& rows = *users->DS();
  bool verified_any = false;
  // Several rows may match the name, so each stored verifier is tried until one fits.
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const TField* stored = rows.FindField("pwd");
    if (stored == nullptr || stored->IsNull()) continue;
    verified_any = true;
    if (VerifyPassword(stored->Text(), password)) return backoffice::CurrentRowAsDataSet(rows);
  }
  // With no verifier to test, the same kind of work is done anyway, so the response time does not
  // reveal that the name is unknown.
  if (!verified_any) SpendVerificationTime(password);
  return NewDataSet();
}

TResData TUserService::Reg(const IJObject& map) const {
  CheckFields(kUserTable, map);
  // The member's own text: GetS gives a blank string back in quotes.
  const TJsonValue* name = map->O() != nullptr ? map->O()->Find("username") : nullptr;
  const std::string username(TrimText(name != nullptr ? name->ValueText() : std::string()));
  if (username.empty()) return Result(-1, "用户名不能为空");
  if (PasswordCharacters(map->GetS("pwd")) < kMinPasswordCharacters) {
    return Result(-1, "密码长度不能少于" + std::to_string(kMinPasswordCharacters) + "位");
  }
  IConn conn = NewConn();
  TDB& db = conn->DB();
  if (UserNameTaken(db, username, {})) return Result(-1, "用户名已存在");
  try {
    TDSQuery* row = db.Add(kUserTable);
    if (row == nullptr) return Result(-1, "注册失败");
    row->SetS("username", username);
    row->SetS("realname", map->GetS("realname"));
    row->SetS("pwd", MakePasswordVerifier(map->GetS("pwd")));
    row->SetD("uptime", Now());
    row->SetS("userstate", "sys");
    row->Post();
    // Runs after Post, so that entries read again under the new generation include the new row.
    RightsChanged(db);
    return Result(0, "注册成功");
  } catch (const std::exception& error) {
    backoffice::LogServiceFailure("注册用户", error);
    return Result(-1, "注册失败");
  }
}

}  // namespace quorlin
