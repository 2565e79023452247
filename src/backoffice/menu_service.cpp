/*
 * Builds two-level menu trees as JSON text and edits the rows behind them, one set of helpers
 * serving both menu tables. The service methods only pick the table, the filter and the url rule;
 * TreeJson, SaveEntry, DeleteEntry and MoveEntry do the work. A read goes from the user's role to
 * a list of entry ids, then to one query for top rows and one for children, joined in memory by
 * pid. An edit checks its fields before it borrows a connection and calls RightsChanged once its
 * rows are written, inside the transaction where there is one.
 */
#include "backoffice/menu_service.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <vector>

#include "backoffice/base_service.h"
#include "backoffice/field_limits.h"
#include "backoffice/rights.h"
#include "backoffice/signed_in_users.h"
#include "common/text_lists.h"
#include "db/transaction.h"

namespace quorlin {

using backoffice::FieldText;
using backoffice::Required;
using backoffice::Result;

namespace {

constexpr std::string_view kMenuTable = "dict_menu";
constexpr std::string_view kVXMenuTable = "dict_vxmenu";

// Which children a tree shows and which top entries it keeps.
struct TTreeFilter {
  // When true, an empty `allowed` means that nothing may be seen, not that there is no limit.
  bool by_role = false;              // children limited to `allowed`
  std::vector<std::string> allowed;  // entry ids the role lists
  // Only a view: the text behind it must outlive the TreeJson call that uses the filter.
  std::string_view menuname;         // blank: every top entry
  bool keep_childless = false;
};

// The id list of the user's role kept in `column` (menus or vxmenus); empty
// for a blank or unknown user or a user without a role.
std::string RoleList(TDB& db, std::string_view userid, std::string_view column) {
  if (IsBlank(userid)) return {};
  ISQL sql = NewSQL("tb_users u inner join dict_role r on u.roleid=r.id");
  // The column name goes into the SQL text as it is, so it has to be a fixed name from this code,
  // as "menus" and "vxmenus" are.
  sql->Select("r." + std::string(column) + " as allowed");
  sql->AndEq("u.id", userid);
  return FieldText(Required(db.Find(sql), "tb_users"), "allowed");
}

// Userid "0" gets the default filter, so its role is not read at all. For any other id by_role is
// set before the list is known, so a user without a role ends with an empty list and sees nothing.
TTreeFilter RoleFilter(TDB& db, std::string_view userid, std::string_view column) {
  TTreeFilter filter;
  if (userid == "0") return filter;
  filter.by_role = true;
  filter.allowed = IdsOfList(RoleList(db, userid, column));
  return filter;
}

// Splices the children into the finished JSON text of the row instead of parsing it: the closing
// brace comes off, "submenu" is appended and the brace goes back. {"id":"3"} with the child
// {"id":"7"} becomes {"id":"3","submenu":[{"id":"7"}]}.
std::string WithSubmenu(std::string row_object, const std::vector<std::string>& children) {
  if (row_object.size() < 2 || row_object.back() != '}') {
    throw TServiceError("菜单行无法写成JSON");
  }
  row_object.pop_back();
  // A row without members is just "{" by now, and a comma after it would break the JSON.
  if (row_object.size() > 1) row_object += ',';
  row_object += "\"submenu\":[";
  for (size_t i = 0; i < children.size(); ++i) {
    if (i > 0) row_object += ',';
    row_object += children[i];
  }
  row_object += "]}";
  return row_object;
}

std::string TreeJson(TDB& db, std::string_view table, const TTreeFilter& filter) {
  // Saves both queries and keeps an empty "id in ()" out of the SQL below.
  if (filter.by_role && filter.allowed.empty()) return "[]";

  ISQL tops = NewSQL(table);
  tops->AndEq("pid", "0");
  tops->AndEq("menuname", filter.menuname);
  tops->Order("sno,id");
  IDataSet top_rows = Required(db.Find(tops), table);
  if (top_rows->isEmpty()) return "[]";

  // Children are not limited to the top rows found above. One whose parent is not among them is
  // read but never looked up, so it does not reach the output.
  ISQL children = NewSQL(table);
  children->AndNe("pid", "0");
  if (filter.by_role) {
    std::string in_list;
    for (const std::string& id : filter.allowed) {
      in_list += (in_list.empty() ? "" : ",") + QuotedSQL(id);
    }
    children->And_("id in (" + in_list + ")");
  }
  children->Order("sno,id");
  IDataSet child_rows = Required(db.Find(children), table);

  std::unordered_map<std::string, std::vector<std::string>> children_of;
  TDSMemTable& child_table = *child_rows->DS();
  for (child_table.First(); !child_table.Eof(); child_table.Next()) {
    std::string row = child_table.toJSONObject();
    if (row.empty()) throw TServiceError("菜单行无法写成JSON");
    // The rows arrive sorted by sno and id, so appending keeps each parent's list in that order
    // without another sort.
    children_of[FieldText(child_table, "pid")].push_back(std::move(row));
  }

  // Stands in for a missing child list, so that the conditional below yields a reference either
  // way and copies no list.
  static const std::vector<std::string> kNoChildren;
  std::string out = "[";
  TDSMemTable& top_table = *top_rows->DS();
  for (top_table.First(); !top_table.Eof(); top_table.Next()) {
    const auto found = children_of.find(FieldText(top_table, "id"));
    if (found == children_of.end() && !filter.keep_childless) continue;
    // Looks at the text written so far, not at the row position, because skipped entries must not
    // leave a stray comma.
    if (out.size() > 1) out += ',';
    out += WithSubmenu(top_table.toJSONObject(),
                       found == children_of.end() ? kNoChildren : found->second);
  }
  out += ']';
  return out;
}

// The sort number of a new entry: the largest id plus 1 (1 for an empty table).
std::string NextSortNumber(TDB& db, std::string_view table) {
  const std::string largest =
      FieldText(Required(db.Find("select max(id) as m from " + std::string(table)), table), "m");
  // from_chars leaves the 0 in place when there is no number to read, which is how an empty table
  // comes to 1; a largest id of "41" gives "42".
  int64_t value = 0;
  std::from_chars(largest.data(), largest.data() + largest.size(), value);
  return std::to_string(value + 1);
}

// `url_form` puts the url into the form the table keeps (nullopt refuses it).
TResData SaveEntry(std::string_view table, const IJObject& map,
                   std::optional<std::string> (*url_form)(std::string_view)) {
  CheckFields(table, map);
  const std::string id = map->GetS("id");
  // Only the exact text "0" adds; a blank id takes the path of a change.
  const bool adding = id == "0";
  const std::string_view failed = adding ? "添加失败" : "修改失败";
  const std::optional<std::string> url = url_form(map->GetS("url"));
  if (!url) return Result(-1, "菜单地址只能是本站路径（以/开头）或http(s)网址");
  IConn conn = NewConn();
  TDB& db = conn->DB();
  try {
    TDSQuery* row = adding ? db.Add(table) : db.Edit(table, "id", id);
    if (row == nullptr) return Result(-1, failed);

    ISQL same_name = NewSQL(table);
    same_name->AndEq("menuname", map->GetS("menuname"));
    // Leaves the entry itself out of the search, so that it can be saved under its unchanged name.
    // The search covers the whole table, whatever the parent.
    if (!adding) same_name->AndNe("id", id);
    IDataSet taken = db.Find(same_name);
    if (!taken) return Result(-1, failed);
    if (!taken->isEmpty()) return Result(-1, "菜单名称已存在!");

    for (const std::string_view column : {"menuname", "pid", "ico"}) {
      row->SetS(column, map->GetS(column));
    }
    // Set apart from the columns copied above because the table keeps the form url_form gave, not
    // the text as typed.
    row->SetS("url", *url);
    // A changed entry keeps its sno, and with it the place that earlier moves gave it.
    if (adding) row->SetS("sno", NextSortNumber(db, table));
    row->Post();
    RightsChanged(db);
    return Result(0, adding ? "添加成功" : "修改成功");
  } catch (const std::exception& error) {
    backoffice::LogServiceFailure("保存菜单", error);
    return Result(-1, failed);
  }
}

TResData DeleteEntry(std::string_view table, std::string_view id) {
  if (IsBlank(id)) return Result(-1, "删除失败");
  CheckField(table, "id", id);
  IConn conn = NewConn();
  TDB& db = conn->DB();
  const IDataSet entry = db.FindByKey(table, "id", id);
  if (!entry) return Result(-1, "删除失败");
  const std::string key = QuotedSQL(id);
  try {
    TTransaction tx(db);
    // The tree has two levels, so the rows whose pid is this id are all there is below a top
    // entry.
    if (FieldText(entry, "pid") == "0") {
      tx.ExecSQL("delete from " + std::string(table) + " where pid=" + key);
    }
    const int64_t deleted = tx.ExecSQL("delete from " + std::string(table) + " where id=" + key);
    RightsChanged(tx);
    tx.commit();
    // Only the count for the entry itself decides the answer: an id that matches no row deletes 0
    // rows and is reported as a failure.
    return deleted > 0 ? Result(0, "删除成功") : Result(-1, "删除失败");
  } catch (const std::exception& error) {
    backoffice::LogServiceFailure("删除菜单", error);
    return Result(-1, "删除失败");
  }
}

TResData MoveEntry(std::string_view table, const IJObject& map) {
  CheckFields(table, map);
  IConn conn = NewConn();
  TDB& db = conn->DB();
  const IDataSet entry = db.FindByKey(table, "id", map->GetS("id"));
  if (!entry || entry->isEmpty()) return Result(-1, "操作失败");
  const std::string id = FieldText(entry, "id");
  const std::string sno = FieldText(entry, "sno");

  // Anything but "0" moves up, a blank tp included.
  const bool up = map->GetS("tp") != "0";
  ISQL neighbour_sql = NewSQL(table);
  neighbour_sql->AndEq("pid", FieldText(entry, "pid"));
  if (up) {
    // With the descending order the first row is the nearest one before the entry. Among siblings
    // with sno 2, 5 and 9, moving 9 up finds 5, then 2, and swaps with 5.
    neighbour_sql->AndLt("sno", sno);
    neighbour_sql->Order("sno desc");
  } else {
    neighbour_sql->AndGt("sno", sno);
    neighbour_sql->Order("sno");
  }
  const IDataSet neighbour = db.Find(neighbour_sql);
  if (!neighbour) return Result(-1, "操作失败");
  // The entry is already first or last, which counts as success with nothing to report.
  if (neighbour->isEmpty()) return Result(0, "");

  const std::string update = "update " + std::string(table) + " set sno=";
  try {
    // Both sort numbers were read beforehand, so the first update cannot disturb the second. Half
    // a swap would leave two siblings with the same sno, hence the transaction.
    TTransaction tx(db);
    tx.ExecSQL(update + QuotedSQL(FieldText(neighbour, "sno")) + " where id=" + QuotedSQL(id));
    tx.ExecSQL(update + QuotedSQL(sno) + " where id=" + QuotedSQL(FieldText(neighbour, "id")));
    RightsChanged(tx);
    tx.commit();
    return Result(0, "操作成功");
  } catch (const std::exception& error) {
    backoffice::LogServiceFailure("移动菜单", error);
    return Result(-1, "操作失败");
  }
}

std::string IconsJson() {
  IConn conn = NewConn();
  return Required(conn->DB().Find(NewSQL("dict_icon")), "dict_icon")->toJSONArray();
}

}  // namespace

std::string TMenuService::getmenu(std::string_view userid) const {
  IConn conn = NewConn();
  return TreeJson(conn->DB(), kMenuTable, RoleFilter(conn->DB(), userid, "menus"));
}

std::string TMenuService::gettree() const {
  IConn conn = NewConn();
  TTreeFilter filter;
  filter.keep_childless = true;
  return TreeJson(conn->DB(), kMenuTable, filter);
}

std::string TMenuService::getvxmenu(std::string_view userid, std::string_view menuname) const {
  IConn conn = NewConn();
  TTreeFilter filter = RoleFilter(conn->DB(), userid, "vxmenus");
  filter.menuname = menuname;
  return TreeJson(conn->DB(), kVXMenuTable, filter);
}

std::optional<std::string> BackOfficeMenuUrl(std::string_view url) {
  url = TrimText(url);
  if (url.empty()) return std::string();
  // Browsers drop tabs and line breaks inside a url, so "/", a tab and "/host" would pass the
  // slash test below and still be read as "//host". The cast keeps UTF-8 bytes, negative where
  // char is signed, from counting as control characters.
  if (std::ranges::any_of(
          url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return std::nullopt;
  }
  // A scheme is letters, digits, "+", "-", "." before the first ":" that comes
  // before any "/", "?" or "#".
  const size_t colon = url.find(':');
  // Without any "/", "?" or "#" the search gives npos, which is larger than every position, so
  // "mailto:x" is seen as having a scheme. In "page?t=a:b" the colon comes after the "?", and the
  // text is kept as the path "/page?t=a:b".
  if (colon != std::string_view::npos && colon < url.find_first_of("/?#")) {
    const std::string scheme = LowerCase(url.substr(0, colon));
    const bool web =
        (scheme == "http" || scheme == "https") && url.substr(colon).starts_with("://");
    if (!web) return std::nullopt;
    return std::string(url);
  }
  // Browsers read "\" as "/" here, so "/\host" leaves the site as "//host" does.
  const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  if (url.size() >= 2 && is_slash(url[0]) && is_slash(url[1])) return std::nullopt;
  // Otherwise "\host" would be given a leading "/" below and become "/\host", a form refused just
  // above.
  if (url.front() == '\\') return std::nullopt;
  return url.front() == '/' ? std::string(url) : "/" + std::string(url);
}

namespace {

// Has the signature SaveEntry expects of a url rule but never gives nullopt, so no url is refused
// and the text is stored unchanged.
std::optional<std::string> AnyUrl(std::string_view url) {
  return std::string(url);
}

}  // namespace

TResData TMenuService::save(const IJObject& map) const {
  return SaveEntry(kMenuTable, map, BackOfficeMenuUrl);
}
TResData TMenuService::del(std::string_view id) const {
  return DeleteEntry(kMenuTable, id);
}
TResData TMenuService::move(const IJObject& map) const {
  return MoveEntry(kMenuTable, map);
}
std::string TMenuService::geticon() const {
  return IconsJson();
}

// Takes no user and applies no role, unlike TMenuService::getvxmenu, which reads the same table.
std::string TVXMenuService::getmenu() const {
  IConn conn = NewConn();
  TTreeFilter filter;
  filter.keep_childless = true;
  return TreeJson(conn->DB(), kVXMenuTable, filter);
}

TResData TVXMenuService::save(const IJObject& map) const {
  // The VX menu's urls are page paths of the phone application, never loaded here.
  return SaveEntry(kVXMenuTable, map, AnyUrl);
}
TResData TVXMenuService::del(std::string_view id) const {
  return DeleteEntry(kVXMenuTable, id);
}
TResData TVXMenuService::move(const IJObject& map) const {
  return MoveEntry(kVXMenuTable, map);
}
std::string TVXMenuService::geticon() const {
  return IconsJson();
}

}  // namespace quorlin
