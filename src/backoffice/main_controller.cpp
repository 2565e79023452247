// The main frame of the back-office and the menu tree it shows; open to every
// signed-in visitor, whatever the role grants.
#include "backoffice/base_controller.h"

namespace quorlin {

class TMainController : public TBaseController {
 public:
  // The frame, greeting the visitor and listing the groups of its menu on the
  // start panel (the menu itself is drawn by the page's script from getmenu).
  void index() {
    SetAttr("realname", UserInfo.RealName);
    SetAttr("menus", Menu());
    Show("main");
  }
  void getmenu() { ShowJSON(Menu()); }

 protected:
  bool MenuRightRequired() const override { return false; }

 private:
  // The visitor's menu tree, kept until the users, roles or menus change.
  std::string Menu() {
    return KeptAnswer(SignedInUser(), "menu", [this] { return Service.Menu.getmenu(UserInfo.ID); });
  }
};

QUORLIN_CONTROLLER(TMainController, TBaseController) {
  c.Route("main", "main");
  c.Action("index", &TMainController::index);
  c.Action("getmenu", &TMainController::getmenu);
}

}  // namespace quorlin
