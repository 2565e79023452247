/*
 * Tests how declared controller classes turn into a table of URL keys, and how CRUD declarations
 * and result records check and write their text. The fixture owns a registry and a route table
 * that reads from it. A test first declares classes, then calls RegisterRoutes, and only then
 * resolves URLs or inspects the table, because the table stays empty until registration. The later
 * tests need no table: they fill a bare TControllerClass or compare JSON text.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "route/controller.h"
#include "route/route.h"

namespace quorlin {
namespace {

class TUserController : public TController {
 public:
  IJObject GetUser(int32_t id) { return NewJObject("{\"id\":" + std::to_string(id) + "}"); }
  std::string list() { return "users"; }
  std::string save() { return "saved"; }
  std::string whoami() { return "user"; }
};
// WhoAmI differs from the inherited whoami only in case. To C++ they are two functions that
// coexist; the route table ignores case, so it has to let this one hide the other.
class TAdminController : public TUserController {
 public:
  std::string WhoAmI() { return "admin"; }
};
class TRootController : public TController {};
class TSecondUserController : public TController {
 public:
  std::string extra() { return "extra"; }
};

// A route table over a registry of its own, so each test chooses its classes.
class RouteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration outlives a single test and App becomes a prefix of the keys, so it is
    // cleared here to keep keys such as /user/ free of another test's setting.
    EditConfig([](TConfig& config) { config.App = ""; });
  }

  void DeclareUsers() {
    // The second template argument names the base whose declared actions are inherited; it must
    // itself be in the registry by the time RegisterRoutes runs, unless it is TController.
    registry.Declare<TUserController, TController>(
        "TUserController", [](TControllerDeclaration<TUserController>& c) {
          // The backslashes are deliberate: the text is normalised to user and the key becomes
          // /user/. The second argument ends up in tplPath.
          c.Route("\\user\\", "user");
          // The URL name comes from the template, so this action answers to detail and not to
          // GetUser. The name list pairs with the C++ parameters in order.
          c.Action("GetUser", &TUserController::GetUser, {"id"},
                   {TMURL("detail/:id", THTTPMethod::_GET)});
          c.Action("list", &TUserController::list, {}, {TMURL("list", THTTPMethod::_ALL)});
          // With a method but no URL, the attribute only restricts the action to POST; it is still
          // reached as save.
          c.Action("save", &TUserController::save, {}, {TMURL(THTTPMethod::_POST)});
          c.Action("whoami", &TUserController::whoami);
        });
  }

  // An administrator class under /admin/ that inherits the users' actions.
  void DeclareAdmin() {
    registry.Declare<TAdminController, TUserController>(
        "TAdminController", [](TControllerDeclaration<TAdminController>& c) {
          c.Route("admin", "admin");
          c.Action("WhoAmI", &TAdminController::WhoAmI);
        });
  }

  // Returns the matching item, or null when no key fits, and hands back the action part of the URL
  // in method. The path that GetRoute also fills is dropped.
  const TRouteItem* Resolve(std::string_view url, std::string& method) const {
    std::string path;
    return route.GetRoute(url, path, method);
  }

  TControllerRegistry registry;
  // Must stay below registry: members are built in order of declaration, and the table is
  // constructed from the registry. It sees classes declared after its own construction.
  TRoute route{registry};
};

TEST(RouteText, NormalisesSeparatorsAndOuterSlashes) {
  struct Case {
    const char* text;
    const char* normal;
  };
  // Outer separators go, inner runs shrink to one slash and backslashes count as slashes, so
  // /a//b/ gives a/b. Blanks are not separators and are kept.
  const Case cases[] = {
      {"\\\\user\\\\", "user"},        {"/user/", "user"}, {"user", "user"}, {"/a//b/", "a/b"},
      {"\\admin\\user", "admin/user"}, {"  ", "  "},       {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(NormalizeRouteText(c.text), c.normal) << c.text;
}

TEST(RouteText, NamesEachMethodRestriction) {
  // _ALL yields an empty text, which callers read as no restriction, while _STOP has a name like
  // the others.
  const std::pair<THTTPMethod, const char*> cases[] = {
      {THTTPMethod::_STOP, "STOP"},      {THTTPMethod::_ALL, ""},
      {THTTPMethod::_GET, "GET"},        {THTTPMethod::_POST, "POST"},
      {THTTPMethod::_PUT, "PUT"},        {THTTPMethod::_HEAD, "HEAD"},
      {THTTPMethod::_DELETE, "DELETE"},  {THTTPMethod::_PATCH, "PATCH"},
      {THTTPMethod::_OPTIONS, "OPTIONS"}};
  for (const auto& [method, text] : cases) EXPECT_EQ(TMURL(method).getMethodType(), text);
}

TEST_F(RouteTableTest, ResolvesTheLongestKeyIgnoringCase) {
  DeclareUsers();
  registry.Declare<TAdminController, TUserController>(
      "TAdminController", [](TControllerDeclaration<TAdminController>& c) {
        c.Route("user/admin", "admin");
        c.Action("WhoAmI", &TAdminController::WhoAmI);
      });
  registry.Declare<TRootController, TController>(
      "TRootController", [](TControllerDeclaration<TRootController>& c) { c.Route(""); });
  route.RegisterRoutes();
  // Keys are listed longest first (12, 6 and 1 characters), although /user/ was declared before
  // /user/admin/.
  EXPECT_EQ(route.listkey(), (std::vector<std::string>{"/user/admin/", "/user/", "/"}));

  struct Case {
    const char* url;
    const char* key;
    const char* method;
  };
  // A key matches whole segments: /username does not fall under /user/ and goes to the root key. A
  // bare /user still matches and yields index. Case is ignored for the key but kept in the method,
  // as in Login, and outer blanks are trimmed.
  const Case cases[] = {
      {"/user/admin/list", "/user/admin/", "list"},
      {"/user/list", "/user/", "list"},
      {"/USER/Login", "/user/", "Login"},
      {"/user", "/user/", "index"},
      {"/username", "/", "username"},
      {"/login", "/", "login"},
      {" /user/detail/5 ", "/user/", "detail"},
  };
  for (const Case& c : cases) {
    std::string method;
    const TRouteItem* item = Resolve(c.url, method);
    ASSERT_NE(item, nullptr) << c.url;
    EXPECT_EQ(item->routeUrl, c.key) << c.url;
    EXPECT_EQ(method, c.method) << c.url;
  }
  std::string path = "untouched";
  std::string method = "untouched";
  // This table never registers anything, so the lookup returns null and must leave both output
  // strings as they were.
  TRoute empty(registry);
  EXPECT_EQ(empty.GetRoute("/user", path, method), nullptr);
  EXPECT_EQ(path + method, "untoucheduntouched");
}

TEST_F(RouteTableTest, RecordsRouteTemplatesAndMethodRestrictions) {
  DeclareUsers();
  route.RegisterRoutes();
  std::string method;
  const TRouteItem* item = Resolve("/user/detail/5", method);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->tplPath, "user");
  // getMethod goes from URL name to action name, whereas ActionMethod below searches by action
  // name and ignores case, so GETUSER finds GetUser.
  EXPECT_EQ(item->getMethod("detail"), "GetUser");
  EXPECT_EQ(item->getMethod("GetUser"), "");  // reachable only under its template
  EXPECT_EQ(item->getMethodTpl("detail"), "detail/:id");
  EXPECT_EQ(item->getMethodType("detail"), "GET");
  EXPECT_EQ(item->getMethodType("list"), "");  // _ALL restricts nothing
  EXPECT_EQ(item->getMethodType("save"), "POST");
  EXPECT_EQ(item->getMethod("save"), "save");
  EXPECT_EQ(item->getMethod("whoami"), "whoami");  // no attribute: reached by its name
  EXPECT_EQ(item->getMethodTpl("whoami"), "");
  ASSERT_NE(item->ActionMethod("GETUSER"), nullptr);
  EXPECT_EQ(item->ActionMethod("GETUSER")->params.size(), 1u);
  EXPECT_EQ(item->ActionMethod("missing"), nullptr);
}

TEST_F(RouteTableTest, TheFirstClassKeepsASharedRouteAndTheSecondAddsItsActions) {
  DeclareUsers();
  registry.Declare<TSecondUserController, TController>(
      "TSecondUserController", [](TControllerDeclaration<TSecondUserController>& c) {
        // Written differently from the first class's route, yet both normalise to user and
        // therefore share one key.
        c.Route("user", "other");
        c.Action("extra", &TSecondUserController::extra, {}, {TMURL("more", THTTPMethod::_GET)});
      });
  route.RegisterRoutes();
  ASSERT_EQ(route.list().size(), 1u);
  // The single item keeps the first class and its template folder, so other is discarded; only the
  // action behind more is merged in.
  const TRouteItem& item = *route.list()[0];
  EXPECT_EQ(item.ActoinClass->name, "TUserController");
  EXPECT_EQ(item.tplPath, "user");
  EXPECT_EQ(item.getMethod("more"), "extra");
}

TEST_F(RouteTableTest, InheritedActionsAreRegisteredAndOwnActionsWin) {
  DeclareUsers();
  DeclareAdmin();
  route.RegisterRoutes();
  std::string method;
  const TRouteItem* admin = Resolve("/admin/detail/1", method);
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(admin->routeUrl, "/admin/");
  EXPECT_EQ(admin->getMethod("detail"), "GetUser");  // the base's template route
  const TActionInfo* whoami = admin->ActionMethod("whoami");
  ASSERT_NE(whoami, nullptr);
  EXPECT_EQ(whoami->name, "WhoAmI");
  // Actions are invoked on an instance from the item's own factory, because invoke receives a
  // plain TController reference and the action needs the class it was declared for.
  const std::unique_ptr<TController> instance = admin->ActoinClass->factory();
  TArgList none;
  EXPECT_EQ(whoami->invoke(*instance, none).body, "admin");
  // Arguments are passed by position and already typed; int32_t matches the parameter of GetUser,
  // which was declared on the base and runs here on the derived instance.
  TArgList id{int32_t{7}};
  const TActionResult user = admin->ActionMethod("GetUser")->invoke(*instance, id);
  EXPECT_EQ(user.kind, TResultKind::JObject);
  EXPECT_EQ(user.body, "{\"id\":7}");
}

TEST_F(RouteTableTest, DescribesEachKeyWithItsActionsAndTheirMethods) {
  EXPECT_TRUE(route.Describe().empty());
  DeclareUsers();
  DeclareAdmin();
  registry.Declare<TRootController, TController>(
      "TRootController", [](TControllerDeclaration<TRootController>& c) { c.Route(""); });
  route.RegisterRoutes();
  // The lines follow the order of declaration here, unlike listkey: /user/ comes before the longer
  // /admin/.
  EXPECT_EQ(route.Describe(),
            (std::vector<std::string>{
                "/user/ TUserController: GetUser GET detail/:id, list any, save POST, whoami any",
                // Its own action first; the base's whoami is hidden by it.
                "/admin/ TAdminController: WhoAmI any, GetUser GET detail/:id, list any, save POST",
                "/ TRootController: (no actions)"}));
}

TEST_F(RouteTableTest, KeysCarryTheApplicationSetAtRegistration) {
  EditConfig([&](TConfig& config) { config.App = "shop"; });
  DeclareUsers();
  route.RegisterRoutes();
  // Clearing App before the keys are read shows that they hold the earlier value and do not
  // consult the configuration again.
  EditConfig([&](TConfig& config) { config.App = ""; });
  EXPECT_EQ(route.listkey(), std::vector<std::string>{"/shop/user/"});
}

TEST_F(RouteTableTest, AClassWithoutAClassLevelRouteGetsNoRoutes) {
  registry.Declare<TSecondUserController, TController>(
      "TSecondUserController", [](TControllerDeclaration<TSecondUserController>& c) {
        // The action has a URL of its own, but without a call to Route there is no key to hang it
        // on. That differs from Route with an empty text, which gives the key /.
        c.Action("extra", &TSecondUserController::extra, {}, {TMURL("more", THTTPMethod::_GET)});
      });
  route.RegisterRoutes();
  EXPECT_TRUE(route.listkey().empty());
}

// A wrong count of parameter names does not compile (declaration_errors.cpp).
TEST_F(RouteTableTest, AnUndeclaredBaseFailsAtRegistration) {
  TControllerRegistry orphans;
  // Declaring with an unknown base is accepted, since classes may be declared in any order; the
  // missing base is noticed only when routes are registered.
  orphans.Declare<TAdminController, TUserController>(
      "TAdminController", [](TControllerDeclaration<TAdminController>&) {});
  EXPECT_THROW(TRoute(orphans).RegisterRoutes(), std::logic_error);
}

TEST(CrudDeclaration, GivesFiveActionsWithTheirMethods) {
  TControllerClass target;
  AddCrudActions(target, "notes", {.fields = {"title"}});
  // Joining names and methods into one text lets a single comparison check the number of actions,
  // their order and their methods.
  std::string actions;
  for (const TActionInfo& action : target.actions) {
    actions += action.name + ":" + std::to_string(static_cast<int>(action.routes.at(0).httpMethod));
    actions += " ";
  }
  const auto method = [](THTTPMethod m) { return std::to_string(static_cast<int>(m)); };
  EXPECT_EQ(actions, "list:" + method(THTTPMethod::_GET) + " one:" + method(THTTPMethod::_GET) +
                         " create:" + method(THTTPMethod::_POST) +
                         " update:" + method(THTTPMethod::_POST) +
                         " delete:" + method(THTTPMethod::_POST) + " ");
}

TEST(CrudDeclaration, RefusesUnsafeOrInconsistentNamesAtStartUp) {
  // Each row departs in one respect from the declaration of notes with the field title, which is
  // accepted elsewhere in these tests. Field names are compared without case, so title and TITLE
  // clash. A hidden field is known but may not be sorted by, as the order would reveal its values.
  const struct {
    const char* what;
    std::string table;
    TCrudSpec spec;
  } cases[] = {
      {"a table name that is SQL", "notes; drop table x", {.fields = {"title"}}},
      {"a key that is SQL", "notes", {.key = "id or 1=1", .fields = {"title"}}},
      {"a field that is SQL", "notes", {.fields = {"title, password"}}},
      {"no fields", "notes", {}},
      {"a field twice", "notes", {.fields = {"title", "TITLE"}}},
      {"an unknown required field", "notes", {.fields = {"title"}, .required = {"body"}}},
      {"an unknown search column", "notes", {.fields = {"title"}, .search = {"body"}}},
      {"an unknown sort column", "notes", {.fields = {"title"}, .order = {"password"}}},
      {"sorting by a hidden field",
       "notes",
       {.fields = {"title", "pin"}, .order = {"pin"}, .hidden = {"pin"}}},
      {"a type for no field",
       "notes",
       {.fields = {"title"}, .types = {{"due", TCrudType::kDateTime}}}},
      {"a limit of 0", "notes", {.fields = {"title"}, .default_limit = 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new target for each row, so that a throw cannot come from actions left by the row before.
    TControllerClass target;
    EXPECT_THROW(AddCrudActions(target, c.table, c.spec), std::logic_error);
  }
  TControllerClass twice;
  AddCrudActions(twice, "notes", {.fields = {"title"}});
  // The table differs, but both calls would add the same five action names to one class.
  EXPECT_THROW(AddCrudActions(twice, "tags", {.fields = {"title"}}), std::logic_error);
}

TEST(ResultRecord, IsWrittenAsValidJson) {
  EXPECT_EQ(ResultRecordJson(-1, "a \"q\" \\ \n 中"),
            "{\"code\":-1, \"message\":\"a \\\"q\\\" \\\\ \\u000A 中\"}");
  TJsonValue parsed;
  EXPECT_TRUE(ParseJson(ResultRecordJson(0, "x\"y"), parsed));
}

}  // namespace
}  // namespace quorlin
