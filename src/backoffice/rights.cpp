/*
 * Decides whether a user may change a role, a worker or a menu entry by comparing sets of rights.
 * RightsOfRole turns a role's stored id lists into a TRoleRights, looking up menu ids to get their
 * routes, and Covers tests one such set against another. The Check functions build on these and on
 * single-right tests such as HoldsRoute. They only read the database, so a caller must ask before
 * it writes, and each returns the first refusal it meets.
 */
#include "backoffice/rights.h"

#include <algorithm>
#include <ranges>

#include "backoffice/base_service.h"
#include "common/text.h"
#include "config/config.h"

namespace quorlin {

using backoffice::FieldText;
using backoffice::Required;

namespace {

constexpr std::string_view kGrantBeyondOwn = "不能授予自己没有的权限";
constexpr std::string_view kAboveActor = "不能管理权限超出自己的角色或人员";
constexpr std::string_view kMenuGrant = "修改授予权限的菜单需要角色管理权限和该菜单对应的权限";
constexpr std::string_view kUnknownEntry = "权限列表中有不存在的条目";

TRightsRefusal Refusal(std::string_view message, int status = 403) {
  return {status, std::string(message)};
}

// The row of `table` whose id is `id`; null when there is none.
IDataSet RowById(TDB& db, std::string_view table, std::string_view id) {
  // Text that is not all digits can name no row, so it gives the same null as an unknown id
  // without a query.
  if (!IsDigits(id)) return nullptr;
  IDataSet row = Required(db.FindByKey(table, "id", id), table);
  return row->isEmpty() ? nullptr : row;
}

std::string ColumnOf(TRoleList list) {
  switch (list) {
    case TRoleList::Menus:
      return "menus";
    case TRoleList::VXMenus:
      return "vxmenus";
    case TRoleList::Models:
      return "model";
  }
  return {};
}

// The table whose ids a list holds.
std::string_view TableOf(TRoleList list) {
  switch (list) {
    case TRoleList::Menus:
      return "dict_menu";
    case TRoleList::VXMenus:
      return "dict_vxmenu";
    case TRoleList::Models:
      return "tb_model";
  }
  return {};
}

// The condition "id in (...)" for whole-number ids (IdsOfList gives only
// those, so the text needs no quoting). Requires a non-empty list.
std::string IdIn(const std::vector<std::string>& ids) {
  std::string condition = "id in (";
  for (size_t i = 0; i < ids.size(); ++i) condition += (i == 0 ? "" : ",") + ids[i];
  return condition + ")";
}

// Which of `ids` name a row of `table`.
std::set<std::string> ExistingIds(TDB& db, std::string_view table,
                                  const std::vector<std::string>& ids) {
  std::set<std::string> found;
  // An empty list would make the condition "id in ()", which is not standard SQL, so the query is
  // skipped.
  if (ids.empty()) return found;
  ISQL sql = NewSQL(table);
  sql->Select("id");
  sql->And_(IdIn(ids));
  IDataSet rows = Required(db.Find(sql), table);
  TDSMemTable& table_rows = *rows->DS();
  for (table_rows.First(); !table_rows.Eof(); table_rows.Next()) {
    found.insert(FieldText(table_rows, "id"));
  }
  return found;
}

// The role worker `workerid` is in now; nullopt when there is no such worker.
std::optional<std::string> RoleOfWorker(TDB& db, std::string_view workerid) {
  const IDataSet row = RowById(db, "tb_users", workerid);
  if (!row) return std::nullopt;
  return FieldText(row, "roleid");
}

}  // namespace

std::vector<std::string> IdsOfList(std::string_view list) {
  std::vector<std::string> ids;
  while (!list.empty()) {
    // The last item has no comma: find gives npos, which is cut to the list's size, and the second
    // min below keeps remove_prefix from stepping past the end. For "3,x,5" the items are 3, x and
    // 5, and x is dropped.
    const size_t comma = std::min(list.find(','), list.size());
    const std::string_view item = TrimText(list.substr(0, comma));
    list.remove_prefix(std::min(comma + 1, list.size()));
    if (IsDigits(item)) ids.emplace_back(item);
  }
  return ids;
}

std::string RouteOfMenuUrl(std::string_view url) {
  url = TrimText(url);
  // Only http and https addresses are turned away here. "/Worker/index?a=1" loses its leading
  // slash, is cut at the next one and gives "worker". The lower case matters because HoldsRoute
  // lowers its argument and the set lookup is exact.
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::string scheme = LowerCase(url.substr(0, scheme_end));
    if (scheme == "http" || scheme == "https") return {};
  }
  while (url.starts_with('/')) url.remove_prefix(1);
  return LowerCase(url.substr(0, std::min(url.find_first_of("/?#"), url.size())));
}

bool TRoleRights::HoldsRoute(std::string_view route) const {
  return all || routes.contains(LowerCase(route));
}

bool TRoleRights::Covers(const TRoleRights& other) const {
  // The order matters: an actor with all covers everything, while a role with all is covered by no
  // lesser one, whatever the lists hold. std::ranges::includes needs sorted ranges, which std::set
  // provides; equal sets count as covered, so peers may manage one another.
  if (all) return true;
  return !other.all && std::ranges::includes(routes, other.routes) &&
         std::ranges::includes(vxmenus, other.vxmenus) &&
         std::ranges::includes(models, other.models);
}

TRoleRights RightsOfRole(TDB& db, std::string_view roleid) {
  TRoleRights rights;
  const IDataSet role = RowById(db, "dict_role", roleid);
  if (!role) return rights;
  const int32_t administrator = Config().BackOffice.AdministratorRole;
  // With a setting of zero or less no role is the administrator. The id compared is the one in the
  // row found, not the caller's text.
  rights.all = administrator > 0 && FieldText(role, "id") == std::to_string(administrator);
  for (const auto& [id, route] : RoutesOfMenuEntries(db, IdsOfList(FieldText(role, "menus")))) {
    if (!route.empty()) rights.routes.insert(route);
  }
  for (std::string& id : IdsOfList(FieldText(role, "vxmenus")))
    rights.vxmenus.insert(std::move(id));
  for (std::string& id : IdsOfList(FieldText(role, "model"))) rights.models.insert(std::move(id));
  return rights;
}

std::vector<std::pair<std::string, std::string>> RoutesOfMenuEntries(
    TDB& db, const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, std::string>> routes;
  if (ids.empty()) return routes;
  ISQL sql = NewSQL("dict_menu");
  sql->Select("id,url");
  sql->And_(IdIn(ids));
  IDataSet rows = Required(db.Find(sql), "dict_menu");
  TDSMemTable& entries = *rows->DS();
  for (entries.First(); !entries.Eof(); entries.Next()) {
    routes.emplace_back(FieldText(entries, "id"), RouteOfMenuUrl(FieldText(entries, "url")));
  }
  return routes;
}

std::vector<std::string> AddedIds(std::string_view current, std::string_view proposed) {
  const std::vector<std::string> held = IdsOfList(current);
  std::vector<std::string> added;
  // Repeats inside the proposed list are dropped too: current "3,5" and proposed "5,7,7" give only
  // 7. CheckRoleListChange relies on this when it compares the size of the result with that of a
  // set.
  for (std::string& id : IdsOfList(proposed)) {
    if (std::ranges::find(held, id) == held.end() && std::ranges::find(added, id) == added.end()) {
      added.push_back(std::move(id));
    }
  }
  return added;
}

TRightsCheck CheckRoleListChange(TDB& db, const TRoleRights& actor, std::string_view roleid,
                                 TRoleList list, std::string_view proposed) {
  const IDataSet role = RowById(db, "dict_role", roleid);
  // An unknown role is the service's to answer; nothing is granted through it.
  if (!role) return std::nullopt;
  // Tested before the difference is taken, so even removing ids from a role that holds more than
  // the actor is refused.
  if (!actor.Covers(RightsOfRole(db, roleid))) return Refusal(kAboveActor);

  const std::vector<std::string> added = AddedIds(FieldText(role, ColumnOf(list)), proposed);
  if (added.empty()) return std::nullopt;
  if (actor.all) return std::nullopt;
  // Both sides are free of repeats, so equal sizes mean that every added id has a row. An id
  // without one would be missing from RoutesOfMenuEntries and slip past the menu loop below.
  if (ExistingIds(db, TableOf(list), added).size() != added.size()) {
    return Refusal(kUnknownEntry, 400);
  }
  switch (list) {
    case TRoleList::Menus:
      for (const auto& [id, route] : RoutesOfMenuEntries(db, added)) {
        if (!route.empty() && !actor.HoldsRoute(route)) return Refusal(kGrantBeyondOwn);
      }
      break;
    case TRoleList::VXMenus:
      for (const std::string& id : added) {
        if (!actor.HoldsVXMenu(id)) return Refusal(kGrantBeyondOwn);
      }
      break;
    case TRoleList::Models:
      for (const std::string& id : added) {
        if (!actor.HoldsModel(id)) return Refusal(kGrantBeyondOwn);
      }
      break;
  }
  return std::nullopt;
}

TRightsCheck CheckRolesChange(TDB& db, const TRoleRights& actor,
                              const std::vector<std::string>& roleids) {
  for (const std::string& roleid : roleids) {
    if (!actor.Covers(RightsOfRole(db, roleid))) return Refusal(kAboveActor);
  }
  return std::nullopt;
}

TRightsCheck CheckWorkerChange(TDB& db, const TRoleRights& actor, std::string_view workerid,
                               const std::optional<std::string>& new_roleid) {
  if (!IsBlank(workerid)) {
    // The role is read from the database, so the test is against what the worker holds now. A
    // worker not found skips this test, leaving only the new role to be tested.
    if (const std::optional<std::string> current = RoleOfWorker(db, workerid);
        current && !actor.Covers(RightsOfRole(db, *current))) {
      return Refusal(kAboveActor);
    }
  }
  if (new_roleid && !actor.Covers(RightsOfRole(db, *new_roleid))) return Refusal(kGrantBeyondOwn);
  return std::nullopt;
}

TRightsCheck CheckMenuEntryChange(TDB& db, const TRoleRights& actor, std::string_view entryid,
                                  const std::optional<std::string>& new_url) {
  // Both the stored url and the new one count: turning "/worker/index" into "/model/list" needs
  // the routes role, worker and model, since the edit takes one route away and grants another.
  std::vector<std::string> routes;
  if (new_url) routes.push_back(RouteOfMenuUrl(*new_url));
  if (const IDataSet entry = RowById(db, "dict_menu", entryid)) {
    routes.push_back(RouteOfMenuUrl(FieldText(entry, "url")));
    if (!new_url && FieldText(entry, "pid") == "0") {
      // A top entry goes with its children.
      ISQL sql = NewSQL("dict_menu");
      sql->Select("url");
      sql->AndEq("pid", entryid);
      IDataSet children = Required(db.Find(sql), "dict_menu");
      TDSMemTable& rows = *children->DS();
      for (rows.First(); !rows.Eof(); rows.Next()) {
        routes.push_back(RouteOfMenuUrl(FieldText(rows, "url")));
      }
    }
  }
  std::erase_if(routes, [](const std::string& route) { return route.empty(); });
  if (routes.empty()) return std::nullopt;
  if (!actor.HoldsRoute(kRoleManagementRoute)) return Refusal(kMenuGrant);
  for (const std::string& route : routes) {
    if (!actor.HoldsRoute(route)) return Refusal(kMenuGrant);
  }
  return std::nullopt;
}

}  // namespace quorlin
