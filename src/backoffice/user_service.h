// The user service: sign-in and self-registration of back-office users
// (tb_users). Passwords are checked here against the stored verifier, never in
// SQL, and every password written is stored as a verifier (backoffice/password.h).
//
// Stateless: any number of threads may call it at once; each call borrows its
// own database handle for its duration.
#pragma once

#include <string_view>

#include "common/json.h"
#include "db/dataset.h"
#include "db/db.h"
#include "db/dbitem.h"

namespace quorlin {

// Whether a user other than `except_id` (none when blank) already holds
// `username`, compared as the databases may compare it: ASCII letter case and
// blanks around the name ignored, so "ADMIN" and "admin " are taken by
// "admin". A blank name is taken once any other user exists. Throws
// TServiceError when the query fails.
bool UserNameTaken(TDB& db, std::string_view username, std::string_view except_id);

class TUserService {
 public:
  // The first tb_users row whose username equals map's "username" and whose
  // stored password accepts map's "pwd"; an empty result set when no row does
  // or when either value is blank. An unknown name costs one verification
  // too, so the time taken does not tell whether the name exists. Throws
  // TServiceError when the query fails.
  IDataSet Login(const IJObject& map) const;

  // Adds a user with map's "username" (trimmed) and "realname", the verifier
  // of map's "pwd", uptime now and userstate "sys": (0, "注册成功"). Throws
  // TRefusal (400) when a member does not fit its column
  // (backoffice/field_limits.h). A blank name gives (-1, "用户名不能为空"), a
  // password of fewer than kMinPasswordCharacters characters (-1,
  // "密码长度不能少于8位"); a name already used as UserNameTaken compares
  // gives (-1, "用户名已存在"), a failed insert (-1, "注册失败"). Throws
  // TServiceError when the name query fails.
  TResData Reg(const IJObject& map) const;
};

}  // namespace quorlin
