// Roles: the role tree and the three permission lists of a role (menu entries,
// VX menu entries, business models). Every change passes the rights checks of
// backoffice/rights.h: nobody manages a role above itself or grants what it
// does not hold.
#include "backoffice/base_controller.h"

namespace quorlin {

namespace {

// The ids of the page's "data", an array text such as "[3,5,8]", without its
// brackets.
std::string IdsOfArrayText(const std::string& data) {
  return data.size() < 2 ? std::string() : data.substr(1, data.size() - 2);
}

}  // namespace

class TRoleController : public TBaseController {
 public:
  bool ChangesState(std::string_view action) const override {
    return ActionIn(action,
                    {"add", "edit", "del", "savemenurole", "savevxmenurole", "savemodelrole"});
  }
  void getdata() { ShowJSON(Service.Role.getdata(InputToJSON())); }
  void add() { ShowJSON(Service.Role.add(InputToJSON())); }
  void edit() {
    const IJObject map = InputToJSON();
    if (Refused([&](TDB& db, const TRoleRights& actor) {
          return CheckRolesChange(db, actor, {map->GetS("id")});
        })) {
      return;
    }
    ShowJSON(Service.Role.edit(map));
  }
  void del(std::string id) {
    if (Refused([&](TDB& db, const TRoleRights& actor) {
          return CheckRolesChange(db, actor, Service.Role.subtree(db, id));
        })) {
      return;
    }
    if (Service.Role.del(id)) {
      Success(0);
    } else {
      Fail(-1);
    }
  }
  void getmenu() { ShowJSON(Service.Menu.getmenu("0")); }
  void getvxmenu() { ShowJSON(Service.vxMenu.getmenu()); }
  void getrole() { ShowJSON(RowJSON(Service.Role.getmenurole(Input("roleid")))); }
  void setmenu() { ShowWithRole("setmenu"); }
  void setvxmenu() { ShowWithRole("setvxmenu"); }
  void setmodel() { ShowWithRole("setmodel"); }
  void savemenurole() { SaveList(TRoleList::Menus); }
  void savevxmenurole() { SaveList(TRoleList::VXMenus); }
  void savemodelrole() { SaveList(TRoleList::Models); }

 private:
  void ShowWithRole(const std::string& tpl) {
    SetAttr("roleid", Input("roleid"));
    Show(tpl);
  }

  // Stores one list; the empty texts in the other two positions leave those
  // columns as they are.
  void SaveList(TRoleList list) {
    const IJObject map = InputToJSON();
    const std::string ids = IdsOfArrayText(map->GetS("data"));
    const std::string roleid = map->GetS("roleid");
    if (Refused([&](TDB& db, const TRoleRights& actor) {
          return CheckRoleListChange(db, actor, roleid, list, ids);
        })) {
      return;
    }
    ShowJSON(Service.Role.savemenurole(roleid, list == TRoleList::Menus ? ids : "",
                                       list == TRoleList::VXMenus ? ids : "",
                                       list == TRoleList::Models ? ids : ""));
  }
};

QUORLIN_CONTROLLER(TRoleController, TBaseController) {
  c.Route("role", "role");
  c.Action("getdata", &TRoleController::getdata);
  c.Action("add", &TRoleController::add);
  c.Action("edit", &TRoleController::edit);
  c.Action("del", &TRoleController::del, {"id"});
  c.Action("getmenu", &TRoleController::getmenu);
  c.Action("getvxmenu", &TRoleController::getvxmenu);
  c.Action("getrole", &TRoleController::getrole);
  c.Action("setmenu", &TRoleController::setmenu);
  c.Action("setvxmenu", &TRoleController::setvxmenu);
  c.Action("setmodel", &TRoleController::setmodel);
  c.Action("savemenurole", &TRoleController::savemenurole);
  c.Action("savevxmenurole", &TRoleController::savevxmenurole);
  c.Action("savemodelrole", &TRoleController::savemodelrole);
}

}  // namespace quorlin
