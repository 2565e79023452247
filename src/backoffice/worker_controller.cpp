// Workers: the back-office users, in a paged table. Saves and deletes pass the
// rights checks of backoffice/rights.h: nobody changes a worker above itself
// (its password included) or puts a worker into a role above itself.
#include <optional>
#include <string>

#include "backoffice/base_controller.h"
#include "common/text.h"

namespace quorlin {

namespace {

// The role a save puts the worker into: the value of the last "roleid" member
// in any letter case (as the save stores it); nullopt when the save leaves
// the role as it is.
std::optional<std::string> RoleGiven(const IJObject& map) {
  std::optional<std::string> roleid;
  if (map->O() == nullptr) return roleid;
  for (const auto& [name, value] : map->O()->members()) {
    if (SameText(name, "roleid")) roleid = value.IsNull() ? std::string() : value.ValueText();
  }
  return roleid;
}

}  // namespace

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
  void save() {
    const IJObject map = InputToJSON();
    const std::string id = map->GetS("id");
    if (Refused([&](TDB& db, const TRoleRights& actor) {
          return CheckWorkerChange(db, actor, id, RoleGiven(map));
        })) {
      return;
    }
    const TResData saved = Service.Worker.save(map);
    if (saved.code == 0 && id == UserInfo.ID && !map->GetS("pwd").empty()) {
      KeepSessionAfterOwnPasswordChange();
    }
    ShowJSON(saved);
  }
  void del(std::string id) {
    if (Refused([&](TDB& db, const TRoleRights& actor) {
          return CheckWorkerChange(db, actor, id, std::nullopt);
        })) {
      return;
    }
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
