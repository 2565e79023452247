// Workers: the back-office users, in a paged table.
#include "backoffice/base_controller.h"

namespace quorlin {

class TWorkerController : public TBaseController {
 public:
  bool ChangesState(std::string_view action) const override {
    return ActionIn(action, {"save", "del"});
  }
  // Renders the template named after the action.
  void Index() {}
  void getdata() { ShowPage(Service.Worker.getdata(InputToJSON())); }
  void getone() { ShowJSON(RowJSON(Service.Worker.getone(Input("id")))); }
  void add() {
    SetAttr("roleid", Input("roleid"));
    Show("add");
  }
  void edit() {
    SetAttr("roleid", Input("roleid"));
    SetAttr("id", Input("id"));
    Show("edit");
  }
  void save() { ShowJSON(Service.Worker.save(InputToJSON())); }
  void del(std::string id) {
    if (Service.Worker.del(id)) {
      Success(0, "删除成功");
    } else {
      Fail(-1, "删除失败");
    }
  }
};

QUORLIN_CONTROLLER(TWorkerController, TBaseController) {
  c.Route("worker", "worker");
  c.Action("Index", &TWorkerController::Index);
  c.Action("getdata", &TWorkerController::getdata);
  c.Action("getone", &TWorkerController::getone);
  c.Action("add", &TWorkerController::add);
  c.Action("edit", &TWorkerController::edit);
  c.Action("save", &TWorkerController::save);
  c.Action("del", &TWorkerController::del, {"id"});
}

}  // namespace quorlin
