// Factories and the devices of each factory.
#include "backoffice/base_controller.h"

namespace quorlin {

namespace {

// Turns a service's yes or no into the answer for the client: true gives code 0 with `success`,
// false gives -1 with `failure`. A blank id also arrives here as false, because the service
// deletes nothing for it.
TResData Outcome(bool done, std::string_view success, std::string_view failure) {
  TResData result;
  result.Value(done ? 0 : -1, done ? success : failure);
  return result;
}

}  // namespace

class TDeviceController : public TBaseController {
 public:
  // Names the four actions that write through the service. A new writing action has to be added
  // here as well as registered below, under the same spelling, or it is reported as one that
  // changes nothing.
  bool ChangesState(std::string_view action) const override {
    return ActionIn(action, {"savefactory", "delfactory", "savedevice", "deldevice"});
  }
  void index() { Show("index"); }
  // Renders the template named after the action.
  void addfactory() {}
  void getfactory() { ShowPage(Service.Device.getfactory(InputToJSON())); }
  // Uses the paged listing with only "id" set: page and limit are missing and both fall back to 1,
  // so one row at most is asked for.
  std::string getfactoryone(std::string id) {
    const IJObject map = NewJObject();
    map->SetS("id", id);
    return RowJSON(Service.Device.getfactory(map));
  }
  // Only hands the id on to the template; the factory itself is not read here, and getfactoryone
  // is the action that returns its row.
  void editfactory() {
    SetAttr("id", Input("id"));
    Show("editfactory");
  }
  TResData savefactory(IJObject map) { return Service.Device.savefactory(map); }
  TResData delfactory(std::string id) {
    return Outcome(Service.Device.delfactory(id), "删除完成", "删除失败");
  }
  void getdetail() { ShowJSON(Service.Device.getdata(InputToJSON())); }
  std::string getone(std::string id) { return RowJSON(Service.Device.getbyid(id)); }
  void add(std::string factoryid) {
    SetAttr("factoryid", factoryid);
    Show("add");
  }
  void edit(std::string id) {
    SetAttr("id", id);
    Show("edit");
  }
  TResData savedevice(IJObject map) { return Service.Device.save(map); }
  TResData deldevice(std::string id) {
    return Outcome(Service.Device.del(id), "删除成功", "删除失败");
  }
};

// Ties each handler to the action name it answers to. The names in braces stand one for each
// parameter of the handler, so a changed signature needs its list changed too, and a handler
// without parameters has none.
QUORLIN_CONTROLLER(TDeviceController, TBaseController) {
  c.Route("device", "device");
  c.Action("index", &TDeviceController::index);
  c.Action("addfactory", &TDeviceController::addfactory);
  c.Action("getfactory", &TDeviceController::getfactory);
  c.Action("getfactoryone", &TDeviceController::getfactoryone, {"id"});
  c.Action("editfactory", &TDeviceController::editfactory);
  c.Action("savefactory", &TDeviceController::savefactory, {"map"});
  c.Action("delfactory", &TDeviceController::delfactory, {"id"});
  c.Action("getdetail", &TDeviceController::getdetail);
  c.Action("getone", &TDeviceController::getone, {"id"});
  c.Action("add", &TDeviceController::add, {"factoryid"});
  c.Action("edit", &TDeviceController::edit, {"id"});
  c.Action("savedevice", &TDeviceController::savedevice, {"map"});
  c.Action("deldevice", &TDeviceController::deldevice, {"id"});
}

}  // namespace quorlin
