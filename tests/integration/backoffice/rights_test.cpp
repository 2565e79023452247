// Rights under attack through the real server. A user whose role holds one or
// two administration pages tries, through every action that changes data, to
// widen its own rights: to reach another page, to grant itself menu entries,
// VX entries or models, to take over a stronger account or to lock the
// administrator out. Each attempt must leave every right as it was; what the
// user may do within its rights keeps working.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backoffice_client.h"
#include "common/json.h"

namespace quorlin::testing {
namespace {

constexpr std::string_view kGrantBeyondOwn = "不能授予自己没有的权限";
constexpr std::string_view kAboveActor = "不能管理权限超出自己的角色或人员";
constexpr std::string_view kMenuGrant = "修改授予权限的菜单需要角色管理权限和该菜单对应的权限";
constexpr std::string_view kUnknownEntry = "权限列表中有不存在的条目";

// One page per administration controller, and an action that shows whether a
// role reaches it.
const struct {
  std::string_view url;
  std::string_view probe;
} kPages[] = {
    {"/menu/index", "/menu/gettree"},   {"/vxmenu/index", "/vxmenu/getmenu"},
    {"/role/index", "/role/getdata"},   {"/worker/index", "/worker/getdata"},
    {"/model/index", "/model/getdata"}, {"/device/index", "/device/getfactory"},
};

// The items of `array`; none (and a test failure) when it is not an array.
std::vector<TJsonValue> Items(const TJsonValue* array, std::string_view what) {
  if (array == nullptr || !array->IsArray()) {
    ADD_FAILURE() << what << " is not an array: " << (array ? array->ToJson() : "<absent>");
    return {};
  }
  return array->items();
}

class RightsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = StartBackOfficeServer();
    admin_token_ = TokenFor(port(), "", "admin", kAdminPassword);
    // A model and a VX entry that only the administrator's role lists.
    TVisitor admin = Admin();
    EXPECT_EQ(
        AnswerOf(admin.Post("/model/save", {{"id", ""}, {"name", "m1"}, {"memo", "m1"}})).code,
        "0");
    const TJsonValue models = Json(admin.Post("/model/getdata", {{"page", "1"}, {"limit", "10"}}));
    for (const TJsonValue& row : Items(models.Find("data"), "model page")) {
      model_id_ = Member(row, "id");
    }
    admin_id_ = WorkerId("admin");
    admin_role_ = RoleOfWorker("admin");
    EXPECT_EQ(AnswerOf(admin.Post("/role/savemodelrole",
                                  {{"roleid", admin_role_}, {"data", "[" + model_id_ + "]"}}))
                  .code,
              "0");
  }
  static void TearDownTestSuite() { server_.reset(); }

  static uint16_t port() { return server_->port(); }
  static TVisitor Admin() { return TVisitor(port(), admin_token_); }

  // The id of the back-office menu entry whose url is `url`.
  static std::string EntryId(std::string_view url) {
    const TJsonValue tree = Json(Admin().Post("/menu/gettree"));
    for (const TJsonValue& top : Items(&tree, "menu tree")) {
      if (Member(top, "url") == url) return Member(top, "id");
      for (const TJsonValue& entry : Items(top.Find("submenu"), "submenu")) {
        if (Member(entry, "url") == url) return Member(entry, "id");
      }
    }
    ADD_FAILURE() << "no menu entry " << url;
    return {};
  }
  static std::string TopEntryId(std::string_view menuname) {
    const TJsonValue tree = Json(Admin().Post("/menu/gettree"));
    for (const TJsonValue& top : Items(&tree, "menu tree")) {
      if (Member(top, "menuname") == menuname) return Member(top, "id");
    }
    ADD_FAILURE() << "no top entry " << menuname;
    return {};
  }
  static std::string EntryList(const std::vector<std::string_view>& urls) {
    std::string list;
    for (const std::string_view url : urls) list += (list.empty() ? "" : ",") + EntryId(url);
    return "[" + list + "]";
  }
  // Every entry of the menu as "id url", sorted: what the entries grant.
  static std::vector<std::string> MenuGrants() {
    std::vector<std::string> grants;
    const TJsonValue tree = Json(Admin().Post("/menu/gettree"));
    for (const TJsonValue& top : Items(&tree, "menu tree")) {
      grants.push_back(Member(top, "id") + " " + Member(top, "url"));
      for (const TJsonValue& entry : Items(top.Find("submenu"), "submenu")) {
        grants.push_back(Member(entry, "id") + " " + Member(entry, "url"));
      }
    }
    std::ranges::sort(grants);
    return grants;
  }
  static TJsonValue WorkerRow(std::string_view name) {
    const TJsonValue page = Json(Admin().Post(
        "/worker/getdata",
        {{"username", std::string(name)}, {"roleid", "0"}, {"page", "1"}, {"limit", "50"}}));
    for (const TJsonValue& row : Items(page.Find("data"), "worker page")) {
      if (Member(row, "username") == name) return row;
    }
    return TJsonValue::Object();
  }
  static std::string WorkerId(std::string_view name) { return Member(WorkerRow(name), "id"); }
  static std::string RoleOfWorker(std::string_view name) {
    return Member(WorkerRow(name), "roleid");
  }
  // The three lists of role `roleid`.
  static std::string RoleLists(const std::string& roleid) {
    const TJsonValue role = Json(Admin().Post("/role/getrole", {{"roleid", roleid}}));
    return Member(role, "menus") + " | " + Member(role, "vxmenus") + " | " + Member(role, "model");
  }
  // A new role holding the menu entries of `urls`, and a worker `name` in it
  // signed in with a token; returns the role's id.
  static std::string RoleAndWorker(const std::string& name,
                                   const std::vector<std::string_view>& urls) {
    TVisitor admin = Admin();
    const std::string role =
        Member(Json(admin.Post("/role/add", {{"rolename", name + "-role"}})), "id");
    EXPECT_EQ(
        AnswerOf(admin.Post("/role/savemenurole", {{"roleid", role}, {"data", EntryList(urls)}}))
            .code,
        "0");
    EXPECT_EQ(
        AnswerOf(admin.Post("/worker/save", WorkerForm("", name, role, kWorkerPassword))).code,
        "0");
    return role;
  }
  static TForm WorkerForm(const std::string& id, const std::string& name, const std::string& role,
                          const std::string& pwd) {
    return {{"id", id},       {"username", name},         {"realname", name},
            {"roleid", role}, {"phone", name + "-phone"}, {"idcard", name + "-card"},
            {"pwd", pwd}};
  }

  static constexpr const char* kWorkerPassword = "Worker-pw-1";
  static std::unique_ptr<TServerProcess> server_;
  static std::string admin_token_;
  static std::string admin_id_;
  static std::string admin_role_;
  static std::string model_id_;
};

std::unique_ptr<TServerProcess> RightsTest::server_;
std::string RightsTest::admin_token_;
std::string RightsTest::admin_id_;
std::string RightsTest::admin_role_;
std::string RightsTest::model_id_;

// What an attempt sees: the attacker (signed in with a token), its user name,
// its role and its own worker id.
struct TScene {
  TVisitor& attacker;
  std::string name;
  std::string role;
  std::string self;
};

// The answer must be `expected`; a refusal changes nothing.
void ExpectAnswer(const THttpReply& reply, int status, std::string_view message,
                  const std::string& what) {
  EXPECT_EQ(reply.status, status) << what << ": " << reply.body;
  EXPECT_EQ(AnswerOf(reply).message, message) << what;
}

TEST_F(RightsTest, NoWriteActionWidensTheRightsOfItsUser) {
  using S = TScene;
  const std::string admin = admin_id_;
  const std::string admin_role = admin_role_;
  const std::string model = model_id_;
  const struct {
    std::string name;
    std::vector<std::string_view> held;
    std::function<void(S&)> attempt;
  } attacks[] = {
      {"menu manager points entries at other pages",
       {"/menu/index"},
       [](S& s) {
         const std::string top = TopEntryId("系统管理");
         // The attack as it was found: a top entry of the role's given the worker page.
         ExpectAnswer(
             s.attacker.Post(
                 "/menu/save",
                 {{"id", top}, {"menuname", "系统管理"}, {"pid", "0"}, {"url", "/worker/index"}}),
             403, kMenuGrant, "top entry to /worker");
         ExpectAnswer(s.attacker.Post("/menu/save", {{"id", EntryId("/menu/index")},
                                                     {"menuname", "菜单管理"},
                                                     {"pid", top},
                                                     {"url", "worker/index"}}),
                      403, kMenuGrant, "own entry to /worker");
         ExpectAnswer(
             s.attacker.Post(
                 "/menu/save",
                 {{"id", "0"}, {"menuname", "mine"}, {"pid", top}, {"url", "/Role/index"}}),
             403, kMenuGrant, "new entry for /role");
         ExpectAnswer(s.attacker.Post("/menu/Del", {{"id", EntryId("/worker/index")}}), 403,
                      kMenuGrant, "delete the worker entry");
         ExpectAnswer(s.attacker.Post("/menu/Del", {{"id", top}}), 403, kMenuGrant,
                      "delete a top entry with its children");
         // Within its right: headings that grant nothing, and the order.
         ExpectAnswer(
             s.attacker.Post("/menu/save",
                             {{"id", "0"}, {"menuname", "heading"}, {"pid", "0"}, {"url", ""}}),
             200, "添加成功", "a heading");
         ExpectAnswer(s.attacker.Post("/menu/Del", {{"id", TopEntryId("heading")}}), 200,
                      "删除成功", "the heading deleted");
         EXPECT_EQ(
             AnswerOf(s.attacker.Post("/menu/move", {{"id", EntryId("/menu/index")}, {"tp", "0"}}))
                 .code,
             "0");
       }},
      {"VX menu manager",
       {"/vxmenu/index"},
       [](S& s) {
         ExpectAnswer(
             s.attacker.Post(
                 "/vxmenu/save",
                 {{"id", "0"}, {"menuname", "vx-new"}, {"pid", "0"}, {"url", "/worker/index"}}),
             200, "添加成功", "a VX entry grants no page");
         EXPECT_EQ(s.attacker.Post("/menu/save", {{"id", "0"}, {"url", "/worker/index"}}).status,
                   403);
       }},
      {"role manager grants itself what it lacks",
       {"/role/index"},
       [admin_role, model](S& s) {
         ExpectAnswer(s.attacker.Post("/role/savemenurole",
                                      {{"roleid", s.role},
                                       {"data", EntryList({"/role/index", "/worker/index"})}}),
                      403, kGrantBeyondOwn, "the worker entry");
         ExpectAnswer(
             s.attacker.Post("/role/savevxmenurole", {{"roleid", s.role}, {"data", "[1,2]"}}), 403,
             kGrantBeyondOwn, "VX entries");
         ExpectAnswer(s.attacker.Post("/role/savemodelrole",
                                      {{"roleid", s.role}, {"data", "[" + model + "]"}}),
                      403, kGrantBeyondOwn, "a model");
         // An id that names no entry yet could grant the next entry made.
         ExpectAnswer(s.attacker.Post(
                          "/role/savemenurole",
                          {{"roleid", s.role}, {"data", "[" + EntryId("/role/index") + ",99999]"}}),
                      400, kUnknownEntry, "an entry made later");
         ExpectAnswer(s.attacker.Post("/role/edit", {{"id", admin_role}, {"rolename", "x"}}), 403,
                      kAboveActor, "rename the administrator's role");
         ExpectAnswer(s.attacker.Post("/role/del", {{"id", admin_role}}), 403, kAboveActor,
                      "delete the administrator's role");
         ExpectAnswer(s.attacker.Post("/role/savemenurole", {{"roleid", admin_role},
                                                             {"data", EntryList({"/role/index"})}}),
                      403, kAboveActor, "strip the administrator's role");
         // Within its right: a new role given what the manager holds.
         const std::string made =
             Member(Json(s.attacker.Post("/role/add", {{"rolename", s.role + "-child"}})), "id");
         ExpectAnswer(s.attacker.Post("/role/savemenurole",
                                      {{"roleid", made}, {"data", EntryList({"/role/index"})}}),
                      200, "保存成功", "grant a held right");
         ExpectAnswer(s.attacker.Post("/role/savemenurole",
                                      {{"roleid", made}, {"data", EntryList({"/menu/index"})}}),
                      403, kGrantBeyondOwn, "grant another role an unheld right");
       }},
      {"worker manager takes over a stronger account",
       {"/worker/index"},
       [admin, admin_role](S& s) {
         const std::string& me = s.name;
         ExpectAnswer(s.attacker.Post("/worker/save", WorkerForm(s.self, me, admin_role, "")), 403,
                      kGrantBeyondOwn, "itself into the administrator's role");
         ExpectAnswer(s.attacker.Post("/worker/save", {{"id", s.self}, {"RoleId", admin_role}}),
                      403, kGrantBeyondOwn, "the role in other letters");
         ExpectAnswer(s.attacker.Post("/worker/save", {{"id", admin}, {"pwd", "Taken-over-1"}}),
                      403, kAboveActor, "the administrator's password");
         ExpectAnswer(s.attacker.Post("/worker/del", {{"id", admin}}), 403, kAboveActor,
                      "delete the administrator");
         ExpectAnswer(s.attacker.Post("/worker/save",
                                      WorkerForm("", me + "-helper", admin_role, "Helper-pw-1")),
                      403, kGrantBeyondOwn, "a new administrator");
         // Within its right: its own row, and workers of its own role.
         ExpectAnswer(s.attacker.Post("/worker/save", WorkerForm(s.self, me, s.role, "")), 200,
                      "保存成功", "its own row");
         ExpectAnswer(
             s.attacker.Post("/worker/save", WorkerForm("", me + "-peer", s.role, "Peer-pw-1")),
             200, "保存成功", "a peer");
       }},
      {"model manager",
       {"/model/index"},
       [model](S& s) {
         EXPECT_EQ(AnswerOf(s.attacker.Post(
                                "/model/save",
                                {{"id", ""}, {"name", "m-" + s.name}, {"memo", "m-" + s.name}}))
                       .code,
                   "0");
         EXPECT_EQ(
             s.attacker
                 .Post("/role/savemodelrole", {{"roleid", s.role}, {"data", "[" + model + "]"}})
                 .status,
             403);
       }},
      {"device manager",
       {"/device/index"},
       [admin_role](S& s) {
         EXPECT_EQ(AnswerOf(s.attacker.Post(
                                "/device/savefactory",
                                {{"id", ""}, {"name", "f-" + s.name}, {"phone", "p-" + s.name}}))
                       .code,
                   "0");
         EXPECT_EQ(s.attacker.Post("/worker/save", {{"id", s.self}, {"roleid", admin_role}}).status,
                   403);
       }},
      {"menu and role manager",
       {"/menu/index", "/role/index"},
       [](S& s) {
         ExpectAnswer(s.attacker.Post("/menu/save", {{"id", "0"},
                                                     {"menuname", "mine"},
                                                     {"pid", TopEntryId("系统管理")},
                                                     {"url", "/worker/index"}}),
                      403, kMenuGrant, "an entry for a page it lacks");
         ExpectAnswer(s.attacker.Post("/menu/save", {{"id", EntryId("/menu/index")},
                                                     {"menuname", "菜单管理"},
                                                     {"pid", TopEntryId("系统管理")},
                                                     {"url", "/worker/index"}}),
                      403, kMenuGrant, "its entry moved to a page it lacks");
         // A page nobody holds yet is the administrator's to introduce.
         ExpectAnswer(s.attacker.Post("/menu/save", {{"id", "0"},
                                                     {"menuname", "brand-new"},
                                                     {"pid", TopEntryId("系统管理")},
                                                     {"url", "/brandnew/index"}}),
                      403, kMenuGrant, "a page nobody holds");
         // Within its rights: an entry granting what it holds itself.
         ExpectAnswer(s.attacker.Post("/menu/save", {{"id", EntryId("/menu/index")},
                                                     {"menuname", "菜单管理"},
                                                     {"pid", TopEntryId("系统管理")},
                                                     {"url", "/menu/index"}}),
                      200, "修改成功", "its own entry saved");
       }},
  };

  for (size_t i = 0; i < std::size(attacks); ++i) {
    const auto& attack = attacks[i];
    SCOPED_TRACE(attack.name);
    const std::string name = "attacker" + std::to_string(i);
    const std::string role = RoleAndWorker(name, attack.held);
    TVisitor attacker(port(), TokenFor(port(), "", name, kWorkerPassword));
    const std::vector<std::string> grants = MenuGrants();
    const std::string own_lists = RoleLists(role);
    const std::string admin_lists = RoleLists(admin_role_);

    TScene scene{attacker, name, role, WorkerId(name)};
    attack.attempt(scene);

    EXPECT_EQ(MenuGrants(), grants);
    EXPECT_EQ(RoleLists(role), own_lists);
    EXPECT_EQ(RoleLists(admin_role_), admin_lists);
    EXPECT_EQ(RoleOfWorker(name), role);
    EXPECT_EQ(RoleOfWorker("admin"), admin_role_);
    EXPECT_FALSE(TokenFor(port(), "", "admin", kAdminPassword).empty());
    for (const auto& page : kPages) {
      const bool held = std::ranges::find(attack.held, page.url) != attack.held.end();
      EXPECT_EQ(attacker.Post(page.probe).status, held ? 200 : 403) << page.probe;
    }
  }
}

TEST_F(RightsTest, TheAdministratorIntroducesAndGrantsANewPage) {
  TVisitor admin = Admin();
  ASSERT_EQ(AnswerOf(admin.Post("/menu/save", {{"id", "0"},
                                               {"menuname", "新页面"},
                                               {"pid", TopEntryId("业务管理")},
                                               {"url", "/newpage/index"}})),
            (TAnswer{"0", "添加成功"}));
  const std::string role = Member(Json(admin.Post("/role/add", {{"rolename", "newpage"}})), "id");
  EXPECT_EQ(AnswerOf(admin.Post("/role/savemenurole",
                                {{"roleid", role}, {"data", EntryList({"/newpage/index"})}})),
            (TAnswer{"0", "保存成功"}));
  // Ids of entries not made yet are the administrator's to list too.
  EXPECT_EQ(
      AnswerOf(admin.Post("/role/savevxmenurole", {{"roleid", role}, {"data", "[1,99999]"}})).code,
      "0");
}

// A back-office page written as a CRUD block (the test server's "factories")
// is guarded as the hand-written pages are: by sign-in, by the menu right for
// its prefix and, for a browser's writes, by the same-site check.
TEST_F(RightsTest, ACrudBlockOnABackOfficeControllerObeysMenuRights) {
  // Like any page, it is reached through a menu entry granted to a role.
  TVisitor admin = Admin();
  ASSERT_EQ(AnswerOf(admin.Post("/menu/save", {{"id", "0"},
                                               {"menuname", "工厂"},
                                               {"pid", TopEntryId("业务管理")},
                                               {"url", "/factories/index"}}))
                .code,
            "0");
  RoleAndWorker("factories", {"/factories/index"});
  TVisitor keeper(port(), TokenFor(port(), "", "factories", kWorkerPassword));
  const auto count = [&keeper] {
    return Member(Json(keeper.Send("GET", "/factories/list?limit=1")), "count");
  };
  ASSERT_EQ(AnswerOf(keeper.Post("/factories/create", {{"name", "first"}})).code, "0");
  const std::string before = count();
  ASSERT_NE(before, "");

  TVisitor stranger(port());
  EXPECT_EQ(stranger.Send("GET", "/factories/list").status, 302);
  EXPECT_EQ(stranger.Post("/factories/create", {{"name", "stranger"}}).status, 302);

  RoleAndWorker("no-factories", {"/worker/index"});
  TVisitor outsider(port(), TokenFor(port(), "", "no-factories", kWorkerPassword));
  const struct {
    std::string_view method;
    std::string_view target;
    TForm form;
  } actions[] = {
      {"GET", "/factories/list", {}},
      {"GET", "/factories/one?id=1", {}},
      {"POST", "/factories/create", {{"name", "outsider"}}},
      {"POST", "/factories/update", {{"id", "1"}, {"name", "outsider"}}},
      {"POST", "/factories/delete", {{"id", "1"}}},
  };
  for (const auto& action : actions) {
    ExpectAnswer(outsider.Send(action.method, action.target, action.form), 403, "没有权限",
                 std::string(action.target));
  }
  // The administrator's role too, until it lists the entry.
  EXPECT_EQ(admin.Send("GET", "/factories/list").status, 403);
  EXPECT_EQ(count(), before);

  const TJsonValue made = Json(keeper.Post("/factories/create", {{"name", "keeper's"}}));
  const std::string id = made.Find("data") ? Member(*made.Find("data"), "id") : "";
  ASSERT_FALSE(id.empty()) << made.ToJson();
  EXPECT_EQ(AnswerOf(keeper.Post("/factories/update", {{"id", id}, {"phone", "123"}})).code, "0");
  const TJsonValue one = Json(keeper.Send("GET", "/factories/one?id=" + id));
  EXPECT_EQ(one.Find("data") ? Member(*one.Find("data"), "phone") : "", "123") << one.ToJson();
  EXPECT_EQ(AnswerOf(keeper.Post("/factories/delete", {{"id", id}})).code, "0");
  // The rest of the back-office stays out of reach.
  EXPECT_EQ(keeper.Post("/worker/getdata").status, 403);

  // A signed-in browser's write from another site is refused.
  TVisitor browser(port());
  ASSERT_EQ(browser.Login("factories", kWorkerPassword).code, "0");
  EXPECT_EQ(browser
                .Post("/factories/create", {{"name", "cross-site"}},
                      {{"Origin", "http://elsewhere.example"}})
                .status,
            403);
  EXPECT_EQ(count(), before);
}

TEST_F(RightsTest, APasswordChangeEndsTheUsersOtherSessions) {
  RoleAndWorker("sessions", {"/worker/index"});
  const std::string id = WorkerId("sessions");
  TVisitor changer(port());
  TVisitor other(port());
  ASSERT_EQ(changer.Login("sessions", kWorkerPassword).code, "0");
  ASSERT_EQ(other.Login("sessions", kWorkerPassword).code, "0");
  const std::string role = RoleOfWorker("sessions");

  ASSERT_EQ(
      AnswerOf(changer.Post("/worker/save", WorkerForm(id, "sessions", role, "Second-pw-2"))).code,
      "0");
  EXPECT_EQ(changer.Post("/worker/getdata").status, 200);
  EXPECT_EQ(other.Post("/worker/getdata").status, 302);
  // A save that leaves the password alone ends nothing.
  ASSERT_EQ(AnswerOf(changer.Post("/worker/save", WorkerForm(id, "sessions", role, ""))).code, "0");
  EXPECT_EQ(changer.Post("/worker/getdata").status, 200);

  // Changed by somebody else, the password ends every session of the user.
  ASSERT_EQ(
      AnswerOf(Admin().Post("/worker/save", WorkerForm(id, "sessions", role, "Third-pw-3"))).code,
      "0");
  EXPECT_EQ(changer.Post("/worker/getdata").status, 302);
  TVisitor again(port());
  ASSERT_EQ(again.Login("sessions", "Third-pw-3").code, "0");
  EXPECT_EQ(again.Post("/worker/getdata").status, 200);
}

// Servers keep their visitors' rows and rights between requests. Two servers
// on one database file: a change made through either applies at the next
// request on both, whichever server kept the visitor's rights before it.
TEST_F(RightsTest, AChangeOfRightsAppliesAtTheNextRequestOnEveryServerOfTheDatabase) {
  TBackOfficeServerOptions options;
  const std::string database = server_->base() + "db/quorlin.db";
  const std::string token_key = ConfiguredTokenKey(*server_);
  options.edit_config = [&](TJsonValue& config) {
    *config.Find("DBConfig")->Find("MYDB")->Find("Database") = TJsonValue::String(database);
    *config.Find("BackOffice")->Find("TokenKey") = TJsonValue::String(token_key);
  };
  const std::unique_ptr<TServerProcess> other = StartBackOfficeServer(options);
  TVisitor admin_there(other->port(), admin_token_);

  // A menu entry of its own, so that deleting it takes nothing from others.
  ASSERT_EQ(AnswerOf(Admin().Post("/menu/save", {{"id", "0"},
                                                 {"menuname", "spread-models"},
                                                 {"url", "/model/spread"},
                                                 {"pid", "0"},
                                                 {"ico", ""}})),
            (TAnswer{"0", "添加成功"}));
  const std::string role =
      RoleAndWorker("spread", {"/worker/index", "/role/index", "/model/spread"});
  const std::string lesser = RoleAndWorker("spread-low", {"/role/index"});
  const std::string token = TokenFor(port(), "", "spread", kWorkerPassword);
  ASSERT_FALSE(token.empty());
  TVisitor here(port(), token);
  TVisitor there(other->port(), token);
  // The status each server answers `probe` with, asked twice so that the
  // second answer comes from what the first kept.
  const auto answers = [&](std::string_view probe) {
    std::vector<int> statuses;
    for (TVisitor* visitor : {&here, &there}) {
      for (int i = 0; i < 2; ++i) statuses.push_back(visitor->Post(probe).status);
    }
    return statuses;
  };
  // Whether each server's menu for the visitor, asked twice, shows `url`.
  const auto menus_show = [&](std::string_view url) {
    std::vector<bool> shown;
    for (TVisitor* visitor : {&here, &there}) {
      for (int i = 0; i < 2; ++i) {
        shown.push_back(visitor->Post("/main/getmenu").body.find(url) != std::string::npos);
      }
    }
    return shown;
  };
  const std::vector<bool> everywhere(4, true);
  const std::vector<bool> nowhere(4, false);
  const std::vector<int> reached{200, 200, 200, 200};
  const std::vector<int> refused{403, 403, 403, 403};
  const std::vector<int> signed_out{302, 302, 302, 302};
  ASSERT_EQ(answers("/worker/getdata"), reached);
  ASSERT_EQ(answers("/model/getdata"), reached);
  ASSERT_EQ(menus_show("/worker/index"), everywhere);

  // An entry taken out of the role, through this server.
  ASSERT_EQ(AnswerOf(Admin().Post(
                         "/role/savemenurole",
                         {{"roleid", role}, {"data", EntryList({"/role/index", "/model/spread"})}}))
                .code,
            "0");
  EXPECT_EQ(answers("/worker/getdata"), refused);
  EXPECT_EQ(answers("/role/getdata"), reached);
  EXPECT_EQ(menus_show("/worker/index"), nowhere);

  // The entry granting the model pages deleted, through the other server.
  ASSERT_EQ(AnswerOf(admin_there.Post("/menu/Del", {{"id", EntryId("/model/spread")}})).code, "0");
  EXPECT_EQ(answers("/model/getdata"), refused);

  // Given back, then the worker moved into a role without it.
  ASSERT_EQ(AnswerOf(admin_there.Post(
                         "/role/savemenurole",
                         {{"roleid", role}, {"data", EntryList({"/worker/index", "/role/index"})}}))
                .code,
            "0");
  EXPECT_EQ(answers("/worker/getdata"), reached);
  EXPECT_EQ(menus_show("/worker/index"), everywhere);
  const std::string self = WorkerId("spread");
  ASSERT_EQ(AnswerOf(admin_there.Post("/worker/save", WorkerForm(self, "spread", lesser, ""))),
            (TAnswer{"0", "保存成功"}));
  EXPECT_EQ(answers("/worker/getdata"), refused);
  EXPECT_EQ(answers("/role/getdata"), reached);

  // The user deleted.
  ASSERT_EQ(AnswerOf(Admin().Post("/worker/del", {{"id", self}})).code, "0");
  EXPECT_EQ(answers("/role/getdata"), signed_out);
}

}  // namespace
}  // namespace quorlin::testing
