// What a back-office role may do, and who may change that.
//
// A role's rights are the three id lists of its dict_role row: back-office
// menu entries (menus), VX menu entries (vxmenus) and business models (model).
// A back-office menu entry whose url is a path on this site grants the route
// its first path segment names ("/worker/index" grants "worker"): a visitor may
// call the actions of a controller when its role lists an entry granting that
// controller's route prefix. Menus are thus both how rights are shown and how
// they are granted, and the rules below keep that from being a way up:
//
// 1. A user never grants a right it does not hold itself. Adding an id to a
//    role's list requires the actor to hold it: for a menu entry, the route the
//    entry grants (an entry granting no route is free); for a VX menu entry or
//    a model, the id itself. Ids that name no entry cannot be added, so a
//    list cannot wait for an entry that is made later.
//    The administrator role (the setting BackOffice.AdministratorRole) holds
//    every right, also those no role holds yet, so that a new page's route or
//    a new model can be granted at all.
// 2. A user only manages roles and workers at or below itself: changing or
//    deleting a role, putting a worker into a role, and changing or deleting a
//    worker (its password included) all require that the role concerned holds
//    nothing the actor lacks.
// 3. The text that grants a route is guarded like the grant itself: adding,
//    changing or deleting a menu entry that grants a route, or giving an entry
//    a url that grants one, requires the right to role management ("role") and
//    to every route concerned. Entries that grant nothing (group headings,
//    external addresses) are edited with the menu right alone.
//
// Stateless: every function may be called from several threads at once; the
// database handles passed in belong to the calling thread. Functions that read
// throw TServiceError when a query fails.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"

namespace quorlin {

// The route that grants role management.
inline constexpr std::string_view kRoleManagementRoute = "role";

// The whole-number ids of a comma-separated id list as roles keep them; other
// items cannot name an entry and are left out.
std::vector<std::string> IdsOfList(std::string_view list);

// The route a back-office menu url grants: its first path segment in lower
// case; empty for a blank url and for an absolute http(s) address.
std::string RouteOfMenuUrl(std::string_view url);

struct TRoleRights {
  // The administrator role (BackOffice.AdministratorRole) holds everything.
  bool all = false;
  // What the role's lists hold; the routes in lower case.
  std::set<std::string> routes;
  std::set<std::string> vxmenus;
  std::set<std::string> models;

  // Whether the role may grant these (the administrator may grant anything).
  bool HoldsRoute(std::string_view route) const;
  bool HoldsVXMenu(const std::string& id) const { return all || vxmenus.contains(id); }
  bool HoldsModel(const std::string& id) const { return all || models.contains(id); }
  // Whether every right of `other` is one of these.
  bool Covers(const TRoleRights& other) const;
};

// The rights of role `roleid` as the database holds them now; none for a blank
// or unknown role. Which controllers a role may call is decided by its routes
// alone (RoleHasMenuRight): the administrator too reaches a page through a
// menu entry.
TRoleRights RightsOfRole(TDB& db, std::string_view roleid);

// The route each listed back-office menu entry grants, by entry id; an id
// naming no entry is absent from the result. `ids` as IdsOfList gives them.
std::vector<std::pair<std::string, std::string>> RoutesOfMenuEntries(
    TDB& db, const std::vector<std::string>& ids);

// The ids of `proposed` that `current` lacks.
std::vector<std::string> AddedIds(std::string_view current, std::string_view proposed);

// Why a change is refused: the HTTP status and the back-office message.
struct TRightsRefusal {
  int status = 403;
  std::string message;
};
using TRightsCheck = std::optional<TRightsRefusal>;

// The three lists of a role.
enum class TRoleList { Menus, VXMenus, Models };

// Each check below gives nullopt when `actor` may make the change and the
// refusal otherwise; the rules are those of the top of this header.

// Replacing role `roleid`'s `list` with the ids of `proposed`.
TRightsCheck CheckRoleListChange(TDB& db, const TRoleRights& actor, std::string_view roleid,
                                 TRoleList list, std::string_view proposed);
// Renaming or deleting the roles `roleids` (a role with its descendants).
TRightsCheck CheckRolesChange(TDB& db, const TRoleRights& actor,
                              const std::vector<std::string>& roleids);
// Saving or deleting worker `workerid` (blank: a new worker) and, when
// `new_roleid` is given, putting it into that role.
TRightsCheck CheckWorkerChange(TDB& db, const TRoleRights& actor, std::string_view workerid,
                               const std::optional<std::string>& new_roleid);
// Saving back-office menu entry `entryid` ("0": a new entry) with the url
// `new_url` (as it will be stored), or deleting it with its children when
// `new_url` is nullopt.
TRightsCheck CheckMenuEntryChange(TDB& db, const TRoleRights& actor, std::string_view entryid,
                                  const std::optional<std::string>& new_url);

}  // namespace quorlin
