// Controllers that exist only in the tests: one action per result kind, binding
// by name and by route template, method restrictions, interceptors, inherited
// actions, a failing action, uploads and session writes. They are declared in
// test_controllers.cpp, which each test executable compiles in.
//
// Routes (with the default empty App):
//   /demo/...      TDemoController, templates in demo
//   /child/...     TChildController (inherits TDemoController's actions)
//   /guard/...     TRedirectGuard: intercepts everything with a redirect to /login
//   /closed/...    TClosedGuard: intercepts everything without a redirect
//   /broken/...    TBrokenController: CreateController fails
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "route/controller.h"

namespace quorlin::testing {

// A result record like TResData, and a data set handle like IDataSet.
struct TRetData {
  int32_t code = 0;
  std::string message;
};
struct TStubDataSet {
  std::string toJSONArray() const { return R"([{"id":1},{"id":2}])"; }
};
using IStubDataSet = std::shared_ptr<TStubDataSet>;

class TDemoController : public TController {
 public:
  std::string text() { return "ok"; }
  std::string jsontext() { return "[1,2]"; }
  IJObject object() { return NewJObject(R"({"a":"1"})"); }
  IJArray array() { return NewJArray("[1,2]"); }
  IJObject nullobject() { return nullptr; }
  IStubDataSet dataset() { return std::make_shared<TStubDataSet>(); }
  TRetData record() { return {3, "say \"hi\"\n"}; }
  void index() {}
  void greet() {
    SetAttr("name", "x");
    Show("greet");
  }
  void writes() { ShowText("written"); }
  std::string add(int32_t a, int64_t b) { return std::to_string(a + b); }
  std::string half(double value) { return std::to_string(value / 2); }
  std::string echo(const std::string& name) { return "[" + name + "]"; }
  std::string maybe(std::optional<int32_t> n, const std::optional<std::string>& s) {
    return (n ? std::to_string(*n) : "none") + "/" + s.value_or("none");
  }
  std::string input(IJObject params) { return params->toJSON(); }
  std::string detail(int32_t id, std::string tab) { return std::to_string(id) + ":" + tab; }
  std::string save() { return "saved"; }
  std::string store(const std::string& name) { return "stored " + name; }
  IJObject find(int32_t id) {
    IJObject found = NewJObject();
    found->SetI("id", id);
    return found;
  }
  TRetData create() { return {0, "created"}; }
  std::string fail() { throw std::runtime_error("the action failed on purpose"); }
  std::string upload(std::string name) { return UpFiles("uploads", name); }
  std::string count() {
    const std::string seen = Session()->getValue("count");
    const int next = seen.empty() ? 1 : std::stoi(seen) + 1;
    Session()->setValue("count", std::to_string(next));
    return std::to_string(next);
  }
  std::string segment() { return InputByIndex(1); }
  void go() { Redirect("demo", "text"); }
  std::string which() { return "demo"; }
  void xml() { ShowXMLTpl("data"); }
  void download() { ShowFile("files/report.txt", true); }
  void outside() { ShowFile("../secret.txt", false); }
  void serve(std::string name) { ShowFile(name, false); }
  void ok() { Success(0); }
  void refused() { Fail(-1, "no"); }
  std::string number() { return std::to_string(InputInt("n")); }
  std::string items() {
    const IJArray items = InputToJSONArray();
    return items ? "items " + items->toJSON() : "none";
  }
};

class TChildController : public TDemoController {
 public:
  std::string which() { return "child"; }
};

class TRedirectGuard : public TController {
 public:
  bool Intercept() override {
    Redirect("login");
    return true;
  }
  std::string secret() { return "secret"; }
};

class TClosedGuard : public TController {
 public:
  bool Intercept() override { return true; }
  std::string secret() { return "secret"; }
};

class TBrokenController : public TController {
 public:
  void CreateController() override { throw std::runtime_error("no controller today"); }
  std::string text() { return "never"; }
};

}  // namespace quorlin::testing
