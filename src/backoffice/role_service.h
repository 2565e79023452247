// The role service: roles in a tree (dict_role, pid 0 for a top role) with the
// comma-separated id lists of the menu entries (menus), VX menu entries
// (vxmenus) and business models (model) each role may use.
//
// Every write first checks the values that name a column against the column's
// limits and throws TRefusal (400) for one that does not fit
// (backoffice/field_limits.h), before any database work.
//
// Stateless: any number of threads may call it at once; each call borrows its
// own database handle for its duration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "db/dataset.h"
#include "db/db.h"
#include "db/dbitem.h"

namespace quorlin {

class TRoleService {
 public:
  // The role tree as a JSON array of {"id":n,"label":rolename,"children":[...]}
  // from the top roles down, at any depth. The map is not read. Throws
  // TServiceError when the query fails.
  std::string getdata(const IJObject& map) const;
  // Adds a role named map "rolename" under the parent role map "id" (a blank
  // parent makes a top role). JSON text {"code":0,"message":"添加成功","id":n},
  // or {"code":-1,"message":"角色名称已存在","id":0} when the name is taken.
  // Throws TServiceError or TDBError when a query or the insert fails.
  std::string add(const IJObject& map) const;
  // Renames role map "id" to map "rolename": {"code":0,"message":"修改成功"}, or
  // {"code":-1,"message":"角色名称已存在"} when another role has the name.
  // Throws TServiceError for an unknown role or a failed query.
  std::string edit(const IJObject& map) const;
  // Deletes the role `id` with its whole subtree; whether the role itself was
  // removed (false for a blank id).
  bool del(std::string_view id) const;
  // The role `id` followed by every role below it, each before its own
  // descendants: what del removes. Empty for a blank id. Throws TServiceError
  // when the roles cannot be read.
  std::vector<std::string> subtree(TDB& db, std::string_view id) const;
  // The role row `roleid`; no result set (null) for a blank id or a failed query.
  IDataSet getmenurole(std::string_view roleid) const;
  // Stores each non-empty list in its column of role `roleid` (an empty list
  // leaves its column as it is): (0, "保存成功"), or (-1, "保存失败") for an
  // unknown role or any failure.
  TResData savemenurole(std::string_view roleid, std::string_view menuids,
                        std::string_view vxmenuids, std::string_view modelids) const;
};

}  // namespace quorlin
