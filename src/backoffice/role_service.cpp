/*
 * Reads and changes the dict_role rows that form the role tree through their parent ids. The tree
 * is not queried level by level: RolesByParent loads all the roles at once, and Subtree (for
 * display) and CollectDescendants (for deletion) walk that map in memory. add, edit, del and
 * savemenurole check their field values, write, and then call RightsChanged; del does so inside
 * its transaction, before the commit.
 */
#include "backoffice/role_service.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backoffice/base_service.h"
#include "backoffice/field_limits.h"
#include "backoffice/signed_in_users.h"
#include "db/transaction.h"

namespace quorlin {

using backoffice::FieldText;
using backoffice::Required;
using backoffice::Result;

namespace {

constexpr std::string_view kRoleTable = "dict_role";

struct TRole {
  std::string id;
  std::string name;
};

// Every role by parent id, each level in id order.
std::unordered_map<std::string, std::vector<TRole>> RolesByParent(TDB& db) {
  ISQL sql = NewSQL(kRoleTable);
  sql->Select("id,rolename,pid");
  sql->Order("id");
  IDataSet roles = Required(db.Find(sql), kRoleTable);
  std::unordered_map<std::string, std::vector<TRole>> by_parent;
  TDSMemTable& rows = *roles->DS();
  for (rows.First(); !rows.Eof(); rows.Next()) {
    by_parent[FieldText(rows, "pid")].push_back(
        {FieldText(rows, "id"), FieldText(rows, "rolename")});
  }
  return by_parent;
}

// The children array of `parent`. A role is entered once only, so that rows
// whose parents form a loop cannot recurse for ever.
TJsonValue Subtree(const std::unordered_map<std::string, std::vector<TRole>>& by_parent,
                   const std::string& parent, std::unordered_set<std::string>& entered) {
  TJsonValue level = TJsonValue::Array();
  const auto found = by_parent.find(parent);
  // A role without children has no key in the map; it gets an empty array, which also ends the
  // recursion.
  if (found == by_parent.end()) return level;
  for (const TRole& role : found->second) {
    // The set is shared by the whole walk and marked before descending. With 3 under 2 and 2 under
    // 3, a walk from 2 enters 3, then 2, and stops on meeting 3 again.
    if (!entered.insert(role.id).second) continue;
    TJsonValue node = TJsonValue::Object();
    node.Add("id", TJsonValue::Number(role.id));
    node.Add("label", TJsonValue::String(role.name));
    node.Add("children", Subtree(by_parent, role.id, entered));
    level.Append(std::move(node));
  }
  return level;
}

// The roles below `id`, each before its own descendants.
void CollectDescendants(const std::unordered_map<std::string, std::vector<TRole>>& by_parent,
                        const std::string& id, std::unordered_set<std::string>& seen,
                        std::vector<std::string>& out) {
  const auto found = by_parent.find(id);
  if (found == by_parent.end()) return;
  // With roles 2 and 4 under 1, and 3 under 2, the result for id 1 is 2, 3, 4: a child is written
  // out before the walk goes down into it.
  for (const TRole& child : found->second) {
    if (!seen.insert(child.id).second) continue;
    out.push_back(child.id);
    CollectDescendants(by_parent, child.id, seen, out);
  }
}

std::string Answer(int32_t code, std::string_view message) {
  TJObject answer;
  answer.SetI("code", code);
  answer.SetS("message", message);
  return answer.toJSON();
}

std::string AnswerWithId(int32_t code, std::string_view message, int32_t id) {
  TJObject answer;
  answer.SetI("code", code);
  answer.SetS("message", message);
  answer.SetI("id", id);
  return answer.toJSON();
}

}  // namespace

std::string TRoleService::getdata(const IJObject&) const {
  IConn conn = NewConn();
  std::unordered_set<std::string> entered;
  // "0" is the parent id of top roles. A role whose chain of parents does not lead to it does not
  // appear in the tree.
  return Subtree(RolesByParent(conn->DB()), "0", entered).ToJson();
}

std::string TRoleService::add(const IJObject& map) const {
  CheckFields(kRoleTable, map);
  const std::string name = map->GetS("rolename");
  IConn conn = NewConn();
  TDB& db = conn->DB();
  ISQL same_name = NewSQL(kRoleTable);
  same_name->AndEq("rolename", name);
  if (!Required(db.Find(same_name), kRoleTable)->isEmpty()) {
    return AnswerWithId(-1, "角色名称已存在", 0);
  }
  TDSQuery* row = db.Add(kRoleTable);
  if (row == nullptr) throw TServiceError("角色添加失败");
  const std::string parent = map->GetS("id");
  row->SetS("rolename", name);
  // getdata starts from parent "0", so a blank parent has to be stored as that for the role to
  // show as a top one.
  row->SetS("pid", IsBlank(parent) ? "0" : parent);
  row->Post();
  RightsChanged(db);
  return AnswerWithId(0, "添加成功", row->GetI("id"));
}

std::string TRoleService::edit(const IJObject& map) const {
  CheckFields(kRoleTable, map);
  const std::string id = map->GetS("id");
  const std::string name = map->GetS("rolename");
  IConn conn = NewConn();
  TDB& db = conn->DB();
  ISQL same_name = NewSQL(kRoleTable);
  same_name->AndEq("rolename", name);
  // Leaves the role itself out of the search, so saving it under its present name is not refused
  // as a duplicate.
  same_name->AndNe("id", id);
  if (!Required(db.Find(same_name), kRoleTable)->isEmpty()) return Answer(-1, "角色名称已存在");
  TDSQuery* row = db.Edit(kRoleTable, "id", id);
  if (row == nullptr) throw TServiceError("角色不存在: " + id);
  row->SetS("rolename", name);
  row->Post();
  RightsChanged(db);
  return Answer(0, "修改成功");
}

bool TRoleService::del(std::string_view id) const {
  if (IsBlank(id)) return false;
  CheckField(kRoleTable, "id", id);
  IConn conn = NewConn();
  TDB& db = conn->DB();
  // subtree puts the role itself first and its descendants after it. The blank test above ensures
  // the list is not empty, so front() is valid.
  std::vector<std::string> roles = subtree(db, id);
  const std::string role_id = roles.front();
  const std::vector<std::string> descendants(roles.begin() + 1, roles.end());
  const auto delete_role = [](std::string_view role) {
    return "delete from " + std::string(kRoleTable) + " where id=" + QuotedSQL(role);
  };
  try {
    // All of the subtree goes, or none of it.
    TTransaction tx(db);
    for (const std::string& descendant : descendants) tx.ExecSQL(delete_role(descendant));
    // Only this count decides the answer: an id with no row deletes nothing here and gives false,
    // whatever the deletes before it removed.
    const bool deleted = tx.ExecSQL(delete_role(role_id)) > 0;
    // An exception here skips the commit below; it is logged and the caller gets false.
    RightsChanged(tx);
    tx.commit();
    return deleted;
  } catch (const std::exception& error) {
    backoffice::LogServiceFailure("删除角色", error);
    return false;
  }
}

std::vector<std::string> TRoleService::subtree(TDB& db, std::string_view id) const {
  if (IsBlank(id)) return {};
  std::vector<std::string> roles{std::string(id)};
  // Seeded with the starting role, so a loop leading back to it does not list it a second time.
  std::unordered_set<std::string> seen{roles.front()};
  CollectDescendants(RolesByParent(db), roles.front(), seen, roles);
  return roles;
}

IDataSet TRoleService::getmenurole(std::string_view roleid) const {
  if (IsBlank(roleid)) return nullptr;
  IConn conn = NewConn();
  return conn->DB().FindByKey(kRoleTable, "id", roleid);
}

TResData TRoleService::savemenurole(std::string_view roleid, std::string_view menuids,
                                    std::string_view vxmenuids, std::string_view modelids) const {
  // These checks stand outside the try block, so a value that does not fit throws to the caller
  // instead of becoming the -1 answer.
  CheckField(kRoleTable, "id", roleid);
  CheckField(kRoleTable, "menus", menuids);
  CheckField(kRoleTable, "vxmenus", vxmenuids);
  CheckField(kRoleTable, "model", modelids);
  IConn conn = NewConn();
  try {
    TDSQuery* row = conn->DB().Edit(kRoleTable, "id", roleid);
    if (row == nullptr) return Result(-1, "保存失败");
    if (!menuids.empty()) row->SetS("menus", menuids);
    if (!vxmenuids.empty()) row->SetS("vxmenus", vxmenuids);
    if (!modelids.empty()) row->SetS("model", modelids);
    row->Post();
    RightsChanged(conn->DB());
    return Result(0, "保存成功");
  } catch (const std::exception& error) {
    backoffice::LogServiceFailure("保存角色权限", error);
    return Result(-1, "保存失败");
  }
}

}  // namespace quorlin
