// The main frame of the back-office and the menu tree it shows; open to every
// signed-in visitor, whatever the role grants.
#include "backoffice/base_controller.h"

namespace quorlin {

class TMainController : public TBaseController {
 public:
  void index() { Show("main"); }
  void getmenu() { ShowJSON(Service.Menu.getmenu(UserInfo.ID)); }

 protected:
  bool MenuRightRequired() const override { return false; }
};

QUORLIN_CONTROLLER(TMainController, TBaseController) {
  c.Route("main", "main");
  c.Action("index", &TMainController::index);
  c.Action("getmenu", &TMainController::getmenu);
}

}  // namespace quorlin
