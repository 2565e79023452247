// The editors of the two menu trees: the back-office menu (dict_menu) and the
// VX menu (dict_vxmenu). A back-office menu entry's url grants a route, so its
// changes pass the rights checks of backoffice/rights.h; the VX menu's urls
// are pages of the phone application and grant nothing here.
#include "backoffice/base_controller.h"
#include "backoffice/menu_service.h"

namespace quorlin {

class TMenuController : public TBaseController {
 public:
  bool ChangesState(std::string_view action) const override {
    return ActionIn(action, {"save", "move", "Del"});
  }
  // Renders the template named after the action.
  void index() {}
  void getmenu() { ShowJSON(Service.Menu.getmenu(UserInfo.ID)); }
  // The editor's tree: every entry, top entries without children included.
  void gettree() { ShowJSON(Service.Menu.gettree()); }
  void getvxmenu() { ShowJSON(Service.Menu.getvxmenu(UserInfo.ID, Input("menuname"))); }
  void geticon() { ShowJSON(Service.Menu.geticon()); }
  void save() {
    const IJObject map = InputToJSON();
    // The url as it would be stored; one the service refuses is checked as typed.
    const std::string typed = map->GetS("url");
    const std::string url = BackOfficeMenuUrl(typed).value_or(typed);
    if (Refused([&](TDB& db, const TRoleRights& actor) {
          return CheckMenuEntryChange(db, actor, map->GetS("id"), url);
        })) {
      return;
    }
    ShowJSON(Service.Menu.save(map));
  }
  // Only the order changes, which grants nothing.
  void move() { ShowJSON(Service.Menu.move(InputToJSON())); }
  void Del(std::string id) {
    if (Refused([&](TDB& db, const TRoleRights& actor) {
          return CheckMenuEntryChange(db, actor, id, std::nullopt);
        })) {
      return;
    }
    ShowJSON(Service.Menu.del(id));
  }
};

class TVXMenuController : public TBaseController {
 public:
  bool ChangesState(std::string_view action) const override {
    return ActionIn(action, {"save", "move", "Del"});
  }
  void index() {}
  void getmenu() { ShowJSON(Service.vxMenu.getmenu()); }
  void geticon() { ShowJSON(Service.vxMenu.geticon()); }
  void save() { ShowJSON(Service.vxMenu.save(InputToJSON())); }
  void move() { ShowJSON(Service.vxMenu.move(InputToJSON())); }
  void Del(std::string id) { ShowJSON(Service.vxMenu.del(id)); }
  std::string getvxmenu() { return "这是服务器返回的数据"; }
};

QUORLIN_CONTROLLER(TMenuController, TBaseController) {
  c.Route("menu", "menu");
  c.Action("index", &TMenuController::index);
  c.Action("getmenu", &TMenuController::getmenu);
  c.Action("gettree", &TMenuController::gettree);
  c.Action("getvxmenu", &TMenuController::getvxmenu);
  c.Action("geticon", &TMenuController::geticon);
  c.Action("save", &TMenuController::save);
  c.Action("move", &TMenuController::move);
  c.Action("Del", &TMenuController::Del, {"id"});
}

QUORLIN_CONTROLLER(TVXMenuController, TBaseController) {
  c.Route("vxmenu", "vxmenu");
  c.Action("index", &TVXMenuController::index);
  c.Action("getmenu", &TVXMenuController::getmenu);
  c.Action("geticon", &TVXMenuController::geticon);
  c.Action("save", &TVXMenuController::save);
  c.Action("move", &TVXMenuController::move);
  c.Action("Del", &TVXMenuController::Del, {"id"});
  c.Action("getvxmenu", &TVXMenuController::getvxmenu);
}

}  // namespace quorlin
