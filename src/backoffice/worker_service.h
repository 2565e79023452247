// The worker service: the back-office users (tb_users) as the worker screens
// manage them. Passwords written here are stored as verifiers.
//
// Every save, move and delete first checks the members that name a column
// against the column's limits and throws TRefusal (400) for one that does not
// fit (backoffice/field_limits.h), before any database work.
//
// Stateless: any number of threads may call it at once; each call borrows its
// own database handle for its duration.
#pragma once

#include <string_view>

#include "common/json.h"
#include "db/dataset.h"
#include "db/dbitem.h"

namespace quorlin {

class TWorkerService {
 public:
  // Page map "page" (from 1) of map "limit" users, every column but pwd, with
  // the total of matching users as Count: users whose username contains map
  // "username" (when not blank) and whose roleid equals map "roleid" (when
  // neither blank nor "0"). Throws TServiceError when the read fails.
  IDataSet getdata(const IJObject& map) const;
  // id, username, sex, phone, idcard and realname of user `id` (of every user
  // when `id` is blank); null when the query fails.
  IDataSet getone(std::string_view id) const;
  // Saves a user: refuses a username, phone or idcard another user holds
  // ((-1, "用户名已存在"), "手机号已存在", "身份证号已存在"; a blank value matches
  // every other user; user names compared as UserNameTaken does, and stored
  // trimmed). An empty map "id" adds a user with the initial password
  // of the configuration, uptime now and userstate "sys"; otherwise user "id" is
  // changed. Every other member that names a column is copied; a non-blank
  // "pwd" is stored as its verifier. (0, "保存成功"), or (-1, "保存失败").
  TResData save(const IJObject& map) const;
  // Whether user `id` was deleted (false for a blank id).
  bool del(std::string_view id) const;
};

}  // namespace quorlin
