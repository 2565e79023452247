// The menu services: the back-office menu (dict_menu) and the VX menu
// (dict_vxmenu), two-level trees ordered by sort number (sno). TMenuService
// builds the trees a user's role may see and edits dict_menu; TVXMenuService
// gives the whole VX tree and edits dict_vxmenu. Moves and deletes run in a
// transaction.
//
// Every save, move and delete first checks the members that name a column
// against the column's limits and throws TRefusal (400) for one that does not
// fit (backoffice/field_limits.h), before any database work.
//
// Stateless: any number of threads may call them at once; each call borrows
// its own database handle for its duration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "db/dbitem.h"

namespace quorlin {

// The form in which a back-office menu url is kept and loaded into the page
// frame: blank stays blank; an absolute http:// or https:// address stays as
// typed; any other text is a path on this site and starts with exactly one
// "/" ("menu/index" becomes "/menu/index"). nullopt for what a browser would
// take to another site or run: a protocol-relative address ("//host/page",
// "/\host"), another scheme ("javascript:..."), or control characters.
std::optional<std::string> BackOfficeMenuUrl(std::string_view url);

class TMenuService {
 public:
  // The dict_menu tree for the user `userid` as a JSON array: each top entry
  // (pid 0, by sno) as its row object with a "submenu" array of its children
  // (by sno) that the user's role lists in its `menus` column. A top entry left
  // without children is omitted. Userid "0" sees every child; a blank or
  // unknown user, or a role with an empty list, sees "[]". Throws
  // TServiceError when a query fails.
  std::string getmenu(std::string_view userid) const;
  // The whole dict_menu tree for its editor: every top entry with all its
  // children, a top entry without children keeping an empty "submenu" (so
  // that a new top entry can be given children or deleted there). Throws
  // TServiceError when a query fails.
  std::string gettree() const;
  // The same for dict_vxmenu and the role's `vxmenus` column; a non-blank
  // `menuname` keeps only the top entries of that name.
  std::string getvxmenu(std::string_view userid, std::string_view menuname) const;

  // Saves map's menuname, url, pid and ico; map's "id" "0" adds an entry whose
  // sno is the largest id plus 1, any other id changes that entry. The url is
  // kept in the form BackOfficeMenuUrl gives; one it refuses gives
  // (-1, "菜单地址只能是本站路径（以/开头）或http(s)网址").
  // (0, "添加成功" / "修改成功"); a name used by another entry gives
  // (-1, "菜单名称已存在!"); any other failure (-1, "添加失败" / "修改失败").
  TResData save(const IJObject& map) const;
  // Deletes the entry `id` and, for a top entry, its children, in one
  // transaction: (0, "删除成功"); a blank or unknown id or a failure gives
  // (-1, "删除失败") and changes nothing.
  TResData del(std::string_view id) const;
  // Swaps the sno of entry map "id" with its neighbour under the same parent:
  // the one before it when map "tp" is not "0", the one after it otherwise.
  // (0, "操作成功"); (0, "") when there is no neighbour; (-1, "操作失败") for an
  // unknown entry or a failed swap (rolled back).
  TResData move(const IJObject& map) const;
  // Every row of dict_icon as a JSON array. Throws TServiceError on failure.
  std::string geticon() const;
};

class TVXMenuService {
 public:
  // The whole dict_vxmenu tree: every top entry with all its children; a top
  // entry without children keeps an empty "submenu". Throws TServiceError when
  // a query fails.
  std::string getmenu() const;
  // As the TMenuService operations, on dict_vxmenu.
  TResData save(const IJObject& map) const;
  TResData del(std::string_view id) const;
  TResData move(const IJObject& map) const;
  std::string geticon() const;
};

}  // namespace quorlin
