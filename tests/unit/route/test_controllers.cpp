/*
 * Declares the test controllers, giving each class a route and binding its methods to action
 * names. Lists of parameter names follow the order of the C++ parameters, since values are bound
 * to them by name. An action without a list takes no bound parameters and reads what it needs from
 * the request itself.
 */
#include "unit/route/test_controllers.h"

namespace quorlin::testing {

QUORLIN_CONTROLLER(TDemoController, TController) {
  c.Route("demo", "demo");
  c.Action("text", &TDemoController::text);
  c.Action("jsontext", &TDemoController::jsontext);
  c.Action("object", &TDemoController::object);
  c.Action("array", &TDemoController::array);
  c.Action("nullobject", &TDemoController::nullobject);
  c.Action("dataset", &TDemoController::dataset);
  c.Action("record", &TDemoController::record);
  c.Action("index", &TDemoController::index);
  c.Action("greet", &TDemoController::greet);
  c.Action("writes", &TDemoController::writes);
  c.Action("add", &TDemoController::add, {"a", "b"});
  c.Action("half", &TDemoController::half, {"value"});
  c.Action("echo", &TDemoController::echo, {"name"});
  c.Action("maybe", &TDemoController::maybe, {"n", "s"});
  c.Action("input", &TDemoController::input, {"params"});
  // Reached as show, not detail: show/5/info binds id to 5 and tab to info, which gives 5:info.
  c.Action("detail", &TDemoController::detail, {"id", "tab"},
           {TMURL("show/:id/:tab", THTTPMethod::_GET)});
  c.Action("save", &TDemoController::save, {}, {TMURL(THTTPMethod::_POST)});
  c.Post("store", &TDemoController::store, {"name"});
  c.Action("find", &TDemoController::find, {"id"});
  c.Post("create", &TDemoController::create);
  c.Action("fail", &TDemoController::fail);
  c.Action("upload", &TDemoController::upload, {"name"});
  c.Action("count", &TDemoController::count);
  c.Action("segment", &TDemoController::segment);
  c.Action("go", &TDemoController::go);
  c.Action("which", &TDemoController::which);
  c.Action("xml", &TDemoController::xml);
  c.Action("download", &TDemoController::download);
  c.Action("outside", &TDemoController::outside);
  c.Action("serve", &TDemoController::serve, {"name"});
  c.Action("ok", &TDemoController::ok);
  c.Action("refused", &TDemoController::refused);
  c.Action("number", &TDemoController::number);
  c.Action("items", &TDemoController::items);
}

QUORLIN_CONTROLLER(TChildController, TDemoController) {
  c.Route("child", "child");
  // The method is not virtual, so the child must declare its own; otherwise the inherited action
  // would answer demo.
  c.Action("which", &TChildController::which);
}

QUORLIN_CONTROLLER(TRedirectGuard, TController) {
  c.Route("guard");
  // Intercept returns true before this action, so its text must not appear in a response.
  c.Action("secret", &TRedirectGuard::secret);
}

QUORLIN_CONTROLLER(TClosedGuard, TController) {
  c.Route("closed");
  c.Action("secret", &TClosedGuard::secret);
}

QUORLIN_CONTROLLER(TBrokenController, TController) {
  c.Route("broken");
  // CreateController throws first, so this action exists only to give the request a target.
  c.Action("text", &TBrokenController::text);
}

}  // namespace quorlin::testing
