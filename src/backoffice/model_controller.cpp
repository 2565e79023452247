// Business models, in a paged table.
#include "backoffice/base_controller.h"

namespace quorlin {

class TModelController : public TBaseController {
 public:
  bool ChangesState(std::string_view action) const override {
    return ActionIn(action, {"save", "del"});
  }
  // Renders the template named after the action.
  void Index() {}
  void getdata() { ShowPage(Service.Model.getdata(InputToJSON())); }
  void getone() { ShowJSON(RowJSON(Service.Model.getone(InputToJSON()->GetS("id")))); }
  void edit() {
    SetAttr("id", Input("id"));
    Show("edit");
  }
  void save() { ShowJSON(Service.Model.save(InputToJSON())); }
  void del(std::string id) {
    // The success message is written with the traditional form of its first
    // character; clients compare it as it is.
    if (Service.Model.del(id)) {
      Success(0, "刪除成功");
    } else {
      Fail(-1, "删除失败");
    }
  }
};

QUORLIN_CONTROLLER(TModelController, TBaseController) {
  c.Route("model", "model");
  c.Action("Index", &TModelController::Index);
  c.Action("getdata", &TModelController::getdata);
  c.Action("getone", &TModelController::getone);
  c.Action("edit", &TModelController::edit);
  c.Action("save", &TModelController::save);
  c.Action("del", &TModelController::del, {"id"});
}

}  // namespace quorlin
