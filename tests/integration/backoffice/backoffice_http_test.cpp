// The back-office controllers through the real server: the test build of the
// program (quorlin_test_server) on a fresh SQLite database made with
// --init-db, spoken to over HTTP as the pages and programs speak to it.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backoffice_client.h"
#include "common/datetime.h"
#include "common/json.h"
#include "common/jwt.h"

namespace quorlin::testing {
namespace {

// Shares one server and one administrator token among its tests, so the roles, workers and menu
// entries that a test adds are still there for the tests after it. New tests need names of their
// own, and a top menu entry should be deleted again, since some tests expect exactly two.
class BackOfficeHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server has to exist first, because IssueToken reads its port through server_.
    server_ = StartBackOfficeServer();
    admin_token_ = IssueToken("admin", kAdminPassword);
  }
  static void TearDownTestSuite() { server_.reset(); }

  static uint16_t port() { return server_->port(); }

  static std::string IssueToken(std::string_view username, std::string_view pwd) {
    std::string token = TokenFor(port(), "", username, pwd);
    // A refused sign-in does not stop the test: the caller gets an empty token, and a TVisitor
    // with an empty one sends no Authorization header.
    EXPECT_FALSE(token.empty()) << username;
    return token;
  }

  // Each call gives a new visitor without a cookie, so its first request is authorized by the
  // token alone.
  static TVisitor Admin() { return TVisitor(port(), admin_token_); }

  // A role named `name` granted the menu entries whose urls are `urls`;
  // returns its id.
  static std::string RoleWithMenus(std::string_view name, std::vector<std::string_view> urls) {
    TVisitor admin = Admin();
    const std::string id =
        Member(Json(admin.Post("/role/add", {{"rolename", std::string(name)}})), "id");
    std::string data;
    const TJsonValue tree = Json(admin.Post("/role/getmenu"));
    // Only entries below a top entry are searched; the url of a top entry itself grants nothing
    // here.
    for (const TJsonValue& top : tree.items()) {
      for (const TJsonValue& entry : top.Find("submenu")->items()) {
        for (const std::string_view url : urls) {
          // The comparison is exact, letter case included. Matches with ids 3 and 5 give "3,5",
          // sent as "[3,5]"; a url that matches no entry adds nothing and raises no failure.
          if (Member(entry, "url") == url) data += (data.empty() ? "" : ",") + Member(entry, "id");
        }
      }
    }
    EXPECT_EQ(
        AnswerOf(admin.Post("/role/savemenurole", {{"roleid", id}, {"data", "[" + data + "]"}}))
            .code,
        "0");
    return id;
  }

  // A worker of role `roleid` whose password is `pwd`.
  static void AddWorker(std::string_view username, std::string_view roleid, std::string_view pwd) {
    TVisitor admin = Admin();
    // The empty id asks for a new worker. The phone is the username plus six characters and the
    // server refuses phones longer than 20, so a username given here may have at most 14.
    const TAnswer saved =
        AnswerOf(admin.Post("/worker/save", {{"id", ""},
                                             {"username", std::string(username)},
                                             {"realname", std::string(username)},
                                             {"roleid", std::string(roleid)},
                                             {"phone", std::string(username) + "-phone"},
                                             {"idcard", std::string(username) + "-card"},
                                             {"pwd", std::string(pwd)}}));
    // ASSERT leaves only this helper, so after a failed save the calling test still runs on,
    // without the worker.
    ASSERT_EQ(saved, (TAnswer{"0", "保存成功"}));
  }

  static std::unique_ptr<TServerProcess> server_;
  static std::string admin_token_;
};

std::unique_ptr<TServerProcess> BackOfficeHttpTest::server_;
std::string BackOfficeHttpTest::admin_token_;

// Every action of the seven administration controllers.
const std::vector<std::string> kAdminActions = {
    "/main/index",         "/main/getmenu",
    "/menu/index",         "/menu/getmenu",
    "/menu/getvxmenu",     "/menu/geticon",
    "/menu/save",          "/menu/move",
    "/menu/Del",           "/vxmenu/index",
    "/vxmenu/getmenu",     "/vxmenu/geticon",
    "/vxmenu/save",        "/vxmenu/move",
    "/vxmenu/Del",         "/vxmenu/getvxmenu",
    "/role/getdata",       "/role/add",
    "/role/edit",          "/role/del",
    "/role/getmenu",       "/role/getvxmenu",
    "/role/getrole",       "/role/setmenu",
    "/role/setvxmenu",     "/role/setmodel",
    "/role/savemenurole",  "/role/savevxmenurole",
    "/role/savemodelrole", "/worker/Index",
    "/worker/getdata",     "/worker/getone",
    "/worker/add",         "/worker/edit",
    "/worker/save",        "/worker/del",
    "/model/Index",        "/model/getdata",
    "/model/getone",       "/model/edit",
    "/model/save",         "/model/del",
    "/device/index",       "/device/addfactory",
    "/device/getfactory",  "/device/getfactoryone",
    "/device/editfactory", "/device/savefactory",
    "/device/delfactory",  "/device/getdetail",
    "/device/getone",      "/device/add",
    "/device/edit",        "/device/savedevice",
    "/device/deldevice",   "/menu/gettree",
};

TEST_F(BackOfficeHttpTest, EveryActionSendsAVisitorWithoutSignInToTheStartPage) {
  for (const std::string& action : kAdminActions) {
    // A new visitor for each action, so that no cookie from an earlier reply goes along with the
    // next request.
    TVisitor stranger(port());
    const THttpReply reply = stranger.Post(action, {{"id", "1"}, {"menuname", "x"}});
    EXPECT_EQ(reply.status, 302) << action;
    EXPECT_EQ(reply.Header("Location"), "/") << action;
  }
  // Nothing ran: the menu kept its entries although Del and save were asked for.
  EXPECT_EQ(Json(Admin().Post("/role/getmenu")).size(), 2u);
}

TEST_F(BackOfficeHttpTest, AdministratorTokenOpensEveryAction) {
  TVisitor admin = Admin();
  for (const std::string& action : kAdminActions) {
    // Ids that name nothing, so that the writing actions change no row.
    const THttpReply reply = admin.Post(action, {{"id", "999999"}, {"roleid", "1"}});
    // 302 is the answer to a missing sign-in and 403 to a missing right. Other statuses pass,
    // because an action may well turn down an id that names nothing.
    EXPECT_NE(reply.status, 302) << action;
    EXPECT_NE(reply.status, 403) << action;
  }
}

TEST_F(BackOfficeHttpTest, TokenThatDoesNotVerifyIsRefused) {
  std::string changed = admin_token_;
  // Points at the third character of the token's second part: in "aaa.bcdef" the dot is at 3, so
  // index 6 is 'd'.
  const size_t middle = changed.find('.') + 3;
  // Choosing between two letters makes sure the character really changes, while the token keeps
  // its length and its three parts.
  changed[middle] = changed[middle] == 'A' ? 'B' : 'A';

  TJWT expired;
  expired.Subject = "wx_order";
  expired.Expiration = DateTimeToText(Now() - std::chrono::hours(1));
  expired.claimAdd("ID", "1");
  // Signed with the server's own key, so a wrong signature cannot be what gets this token refused.
  expired.sign = ConfiguredTokenKey(*server_);

  TJWT foreign;
  foreign.Expiration = DateTimeToText(Now() + std::chrono::hours(1));
  foreign.claimAdd("ID", "1");
  // The reverse of the token above: its time is still good, but the key is not the server's.
  foreign.sign = "other";

  const struct {
    const char* name;
    std::string authorization;
  } cases[] = {
      {"Bearer prefix", "Bearer " + admin_token_},
      {"changed character", changed},
      {"four parts", admin_token_ + ".AAAA"},
      {"expired", expired.compact()},
      {"other key", foreign.compact()},
  };
  for (const auto& c : cases) {
    TVisitor program(port(), c.authorization);
    const THttpReply reply = program.Post("/main/getmenu");
    EXPECT_EQ(reply.status, 302) << c.name;
    EXPECT_EQ(reply.Header("Location"), "/") << c.name;
  }
}

TEST_F(BackOfficeHttpTest, TokenCarriesTheUserClaims) {
  const std::string token = admin_token_;
  size_t dots = 0;
  // Two dots mean three parts, the compact form of a signed JWT: header, claims and signature.
  for (const char c : token) dots += c == '.' ? 1 : 0;
  ASSERT_EQ(dots, 2u);
  TJWT parsed;
  ASSERT_TRUE(parsed.parser(ConfiguredTokenKey(*server_), token));
  EXPECT_EQ(parsed.Subject, "wx_order");
  EXPECT_EQ(parsed.Issuer, "http://localhost:8001");
  EXPECT_EQ(parsed.Audience, "http://localhost:8001");
  EXPECT_EQ(parsed.Id.size(), 32u);
  EXPECT_FALSE(parsed.IssuedAt.empty());
  EXPECT_EQ(parsed.claimGet("UserName"), "admin");
  EXPECT_FALSE(parsed.claimGet("ID").empty());

  // Posts the request itself, because TokenFor turns a refusal into an empty string and would hide
  // the code and message checked here.
  TVisitor program(port());
  EXPECT_EQ(AnswerOf(program.Post("/user/getToken", {{"username", "admin"}, {"pwd", "wrong"}})),
            (TAnswer{"-1", "登录失败"}));
}

TEST_F(BackOfficeHttpTest, RoleWithoutTheMenuEntryIsRefusedAndNothingChanges) {
  const std::string roleid = RoleWithMenus("clerk", {"/worker/index"});
  AddWorker("clerk1", roleid, "clerk-pw");
  const std::string token = IssueToken("clerk1", "clerk-pw");
  // Both snapshots are taken after the role and the worker were added; taken earlier, the role
  // list would differ at the end for that reason alone.
  const std::string menu_before = Admin().Post("/role/getmenu").body;
  const std::string roles_before = Admin().Post("/role/getdata").body;

  TVisitor by_token(port(), token);
  TVisitor by_session(port());
  ASSERT_EQ(by_session.Login("clerk1", "clerk-pw").code, "0");
  // The same rights have to hold whether the clerk comes with a token or with a session cookie, so
  // each request is made both ways.
  for (TVisitor* clerk : {&by_token, &by_session}) {
    // The role was granted "/worker/index", yet "/worker/getdata" opens: a menu entry covers the
    // other actions of its controller as well.
    EXPECT_EQ(clerk->Post("/worker/getdata", {{"page", "1"}, {"limit", "5"}}).status, 200);
    EXPECT_EQ(clerk->Post("/main/getmenu").status, 200);
    // One of these forms names the clerk's own role. If it got through, the clerk would gain
    // rights and the requests after it could be answered differently.
    const struct {
      const char* action;
      TForm form;
    } refused[] = {
        {"/menu/save", {{"id", "0"}, {"menuname", "intruder"}, {"pid", "0"}}},
        {"/menu/Del", {{"id", "2"}}},
        {"/role/add", {{"rolename", "intruders"}}},
        {"/role/savemenurole", {{"roleid", roleid}, {"data", "[1,2,3,4,5,6,7,8]"}}},
        {"/device/getfactory", {}},
        {"/model/getdata", {}},
        {"/vxmenu/getmenu", {}},
        {"/menu/gettree", {}},
    };
    for (const auto& r : refused) {
      const THttpReply reply = clerk->Post(r.action, r.form);
      // A visitor who is signed in but lacks the right gets 403 with a JSON answer, not the
      // redirect that a stranger gets.
      EXPECT_EQ(reply.status, 403) << r.action;
      EXPECT_EQ(AnswerOf(reply), (TAnswer{"-1", "没有权限"})) << r.action;
    }
  }
  // Comparing whole bodies catches an entry that was added, removed or renamed, without naming the
  // fields.
  EXPECT_EQ(Admin().Post("/role/getmenu").body, menu_before);
  EXPECT_EQ(Admin().Post("/role/getdata").body, roles_before);
}

// The editor's tree lists a new top entry that has no children yet (the tree
// of role rights, which only grants children, leaves it out), so the editor
// can give it children or delete it.
TEST_F(BackOfficeHttpTest, EditorTreeListsTopEntriesWithoutChildren) {
  TVisitor admin = Admin();
  ASSERT_EQ(AnswerOf(admin.Post("/menu/save",
                                {{"id", "0"}, {"menuname", "Lonely"}, {"url", ""}, {"pid", "0"}}))
                .code,
            "0");
  // Returns a pointer into the tree passed in, or nullptr when no top entry has the name. The tree
  // must outlive the pointer, which is why editor_tree is a variable of its own.
  const auto top_named = [](const TJsonValue& tree, std::string_view name) -> const TJsonValue* {
    for (const TJsonValue& top : tree.items()) {
      if (Member(top, "menuname") == name) return &top;
    }
    return nullptr;
  };
  const TJsonValue editor_tree = Json(admin.Post("/menu/gettree"));
  const TJsonValue* lonely = top_named(editor_tree, "Lonely");
  ASSERT_NE(lonely, nullptr) << editor_tree.ToJson();
  EXPECT_TRUE(lonely->Find("submenu")->items().empty());
  EXPECT_NE(top_named(editor_tree, "系统管理"), nullptr) << editor_tree.ToJson();
  // Here the tree is a temporary. It lives until the comparison is done, and the pointer is only
  // compared with nullptr, never followed.
  EXPECT_EQ(top_named(Json(admin.Post("/role/getmenu")), "Lonely"), nullptr);
  // This checks deletion and also leaves the shared server without the extra top entry.
  EXPECT_EQ(AnswerOf(admin.Post("/menu/Del", {{"id", Member(*lonely, "id")}})).code, "0");
  EXPECT_EQ(top_named(Json(admin.Post("/menu/gettree")), "Lonely"), nullptr);
}

TEST_F(BackOfficeHttpTest, MenuRightIsMatchedWithoutLetterCase) {
  // An entry whose url names the worker pages in other letters grants them.
  const TAnswer saved = AnswerOf(Admin().Post(
      "/menu/save", {{"id", "0"}, {"menuname", "Staff"}, {"url", "/WORKER/list"}, {"pid", "1"}}));
  // The entry was saved with pid 1, below an existing one, because RoleWithMenus finds only
  // entries that have a parent.
  ASSERT_EQ(saved.code, "0");
  // The url is spelled with the same capitals as the saved one, since RoleWithMenus compares
  // exactly; ignoring letter case is left to the server.
  AddWorker("casefolk1", RoleWithMenus("casefolk", {"/WORKER/list"}), "case-pw");
  TVisitor worker(port(), IssueToken("casefolk1", "case-pw"));
  // "/WORKER/list" opens "/worker/getdata": the controller part is matched without letter case,
  // and the action part need not agree.
  EXPECT_EQ(worker.Post("/worker/getdata").status, 200);
  EXPECT_EQ(worker.Post("/role/getdata").status, 403);
}

TEST_F(BackOfficeHttpTest, LoginChecksTheIssuedCodeInAnyLetterCaseOnce) {
  // This visitor has asked for no code. An empty code must not count as equal to one that was
  // never issued.
  TVisitor never_issued(port());
  EXPECT_EQ(never_issued.Login("admin", kAdminPassword, ""), (TAnswer{"-1", "验证码错误"}));

  TVisitor browser(port());
  const auto in_case = [](std::string code, int (*change)(int)) {
    // The cast to unsigned char is needed because toupper and tolower are undefined for negative
    // values, which a plain char may hold.
    for (char& c : code) c = static_cast<char>(change(static_cast<unsigned char>(c)));
    return code;
  };
  std::string code = browser.NewCode();
  ASSERT_EQ(code.size(), 4u);
  // The guess is sure to be wrong: "0000" is sent unless that is the code, and then "1111" is.
  // Both have the four characters of a real code.
  const std::string wrong = code == "0000" ? "1111" : "0000";
  EXPECT_EQ(browser.Login("admin", kAdminPassword, wrong), (TAnswer{"-1", "验证码错误"}));
  // The wrong guess used the code up.
  EXPECT_EQ(browser.Login("admin", kAdminPassword, code), (TAnswer{"-1", "验证码错误"}));
  EXPECT_EQ(browser.Post("/main/getmenu").status, 302);

  code = browser.NewCode();
  // The code is right here, so the answer is about the password. The next attempt shows that a
  // failed password uses the code up as well, although the password is then correct.
  EXPECT_EQ(browser.Login("admin", "not-the-password", code), (TAnswer{"-1", "用户名或密码错误"}));
  EXPECT_EQ(browser.Login("admin", kAdminPassword, code), (TAnswer{"-1", "验证码错误"}));

  // The new code is fetched while the arguments are evaluated, before the sign-in is sent. A code
  // "aB3d" would go out as "AB3D" here, and the next attempt sends a new code in small letters.
  EXPECT_EQ(browser.Login("admin", kAdminPassword, in_case(browser.NewCode(), std::toupper)),
            (TAnswer{"0", "登陆成功"}));
  EXPECT_EQ(browser.Login("admin", kAdminPassword, in_case(browser.NewCode(), std::tolower)),
            (TAnswer{"0", "登陆成功"}));

  const THttpReply menu = browser.Post("/main/getmenu");
  EXPECT_EQ(menu.status, 200);
  EXPECT_EQ(Json(menu).size(), 2u);

  // Signing out ends the session's sign-in.
  EXPECT_EQ(browser.Post("/user/index").status, 200);
  // The visitor is still the same one, so this redirect shows that its earlier sign-in no longer
  // counts.
  EXPECT_EQ(browser.Post("/main/getmenu").status, 302);
}

TEST_F(BackOfficeHttpTest, PagedListsAnswerCountAndRows) {
  TVisitor admin = Admin();
  const THttpReply first = admin.Post("/worker/getdata", {{"page", "1"}, {"limit", "20"}});
  // Compares the raw text, so the order of the members and the blanks after the commas are part of
  // what is checked.
  EXPECT_TRUE(first.body.starts_with(R"({"code":0, "msg":"获取成功", "count":)")) << first.body;
  EXPECT_TRUE(first.Header("Content-Type").starts_with("application/json"))
      << first.Header("Content-Type");
  const TJsonValue page = Json(first);
  const std::string total = Member(page, "count");
  // Rows and total agree only while all workers fit on one page of 20. Workers added by other
  // tests of this suite count too.
  EXPECT_EQ(std::to_string(page.Find("data")->size()), total);
  // The member must be missing altogether, not just empty. front() needs at least one row.
  EXPECT_EQ(page.Find("data")->items().front().Find("pwd"), nullptr);

  // A page past the end keeps the total and holds no rows.
  const TJsonValue beyond = Json(admin.Post("/worker/getdata", {{"page", "50"}, {"limit", "20"}}));
  // Page 50 with 20 rows a page would begin after 49 * 20 = 980 rows, far more than these tests
  // add.
  EXPECT_EQ(Member(beyond, "count"), total);
  EXPECT_EQ(beyond.Find("data")->size(), 0u);

  const TJsonValue factories =
      Json(admin.Post("/device/getfactory", {{"page", "1"}, {"limit", "10"}}));
  EXPECT_EQ(Member(factories, "msg"), "获取成功");
  // Checks the type and not a size, so the list may be empty but must still be an array.
  EXPECT_TRUE(factories.Find("data")->IsArray());
}

TEST_F(BackOfficeHttpTest, EachPermissionSaveChangesItsOwnColumn) {
  TVisitor admin = Admin();
  const std::string roleid = Member(Json(admin.Post("/role/add", {{"rolename", "columns"}})), "id");
  const struct {
    const char* action;
    const char* column;
  } saves[] = {
      {"/role/savemenurole", "menus"},
      {"/role/savevxmenurole", "vxmenus"},
      {"/role/savemodelrole", "model"},
  };
  for (const auto& save : saves) {
    // Read again in each round, because the columns saved in earlier rounds already hold "3,5,8"
    // and must keep it.
    const TJsonValue before = Json(admin.Post("/role/getrole", {{"roleid", roleid}}));
    EXPECT_EQ(AnswerOf(admin.Post(save.action, {{"roleid", roleid}, {"data", "[3,5,8]"}})),
              (TAnswer{"0", "保存成功"}));
    const TJsonValue after = Json(admin.Post("/role/getrole", {{"roleid", roleid}}));
    for (const char* column : {"menus", "vxmenus", "model"}) {
      // The column that belongs to the action must now hold "3,5,8", the list without its
      // brackets; the other two must equal their value before the save. The string_view makes this
      // a comparison of text and not of pointers.
      const std::string expected =
          std::string_view(column) == save.column ? "3,5,8" : Member(before, column);
      EXPECT_EQ(Member(after, column), expected) << save.action << " " << column;
    }
    // An empty list leaves the column as it is.
    admin.Post(save.action, {{"roleid", roleid}, {"data", "[]"}});
    EXPECT_EQ(Member(Json(admin.Post("/role/getrole", {{"roleid", roleid}})), save.column),
              "3,5,8");
  }
}

TEST_F(BackOfficeHttpTest, DeleteAnswersUseTheirOwnMessages) {
  TVisitor admin = Admin();
  ASSERT_EQ(
      AnswerOf(admin.Post("/model/save", {{"id", ""}, {"name", "m1"}, {"memo", "first"}})).code,
      "0");
  const TJsonValue models = Json(admin.Post("/model/getdata", {{"page", "1"}, {"limit", "50"}}));
  std::string model_id;
  // The answer to the save is read only for its code, so the id of the new row is looked up by
  // name in the list.
  for (const TJsonValue& row : models.Find("data")->items()) {
    if (Member(row, "name") == "m1") model_id = Member(row, "id");
  }
  ASSERT_FALSE(model_id.empty());

  // The order matters: the first case deletes the model and the second repeats the same id, which
  // by then names nothing. The success text is spelled with 刪 and the failure texts with 删, and
  // they are compared as they stand.
  const struct {
    const char* action;
    std::string id;
    TAnswer expected;
  } cases[] = {
      {"/model/del", model_id, {"0", "刪除成功"}},
      {"/model/del", model_id, {"-1", "删除失败"}},
      {"/worker/del", "999999", {"-1", "删除失败"}},
      {"/role/del", "999999", {"-1", "操作失败"}},
      {"/device/delfactory", "999999", {"-1", "删除失败"}},
      {"/device/deldevice", "999999", {"-1", "删除失败"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerOf(admin.Post(c.action, {{"id", c.id}})), c.expected)
        << c.action << " " << c.id;
  }
}

TEST_F(BackOfficeHttpTest, PagesAndFixedAnswers) {
  TVisitor admin = Admin();
  const THttpReply vx = admin.Post("/vxmenu/getvxmenu");
  EXPECT_TRUE(vx.Header("Content-Type").starts_with("text/html"));
  EXPECT_FALSE(vx.body.empty());
  // A factory that does not exist gives an empty JSON array and not an error object.
  EXPECT_EQ(admin.Post("/device/getdetail", {{"factoryid", "999999"}}).body, "[]");
  for (const char* page : {"/main/index", "/menu/index", "/worker/Index", "/role/setmenu",
                           "/device/index", "/device/add"}) {
    const THttpReply reply = admin.Post(page, {{"roleid", "1"}, {"factoryid", "1"}});
    EXPECT_EQ(reply.status, 200) << page;
    EXPECT_TRUE(reply.Header("Content-Type").starts_with("text/html")) << page;
    // The tag is searched for without its closing bracket, so that attributes such as a language
    // do not matter.
    EXPECT_NE(reply.body.find("<html"), std::string::npos) << page;
  }
}

TEST_F(BackOfficeHttpTest, TheStartPanelListsTheGroupsOfTheVisitorsMenu) {
  const THttpReply reply = Admin().Send("GET", "/main/index");
  ASSERT_EQ(reply.status, 200);
  for (const char* group : {"<li>系统管理</li>", "<li>业务管理</li>"}) {
    EXPECT_NE(reply.body.find(group), std::string::npos) << group << "\n" << reply.body;
  }
  // Leftover "#{" or "<#list" would mean that template marks reached the visitor without being
  // replaced.
  EXPECT_EQ(reply.body.find("#{"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("<#list"), std::string::npos) << reply.body;
}

TEST_F(BackOfficeHttpTest, APageValueThatOnlyLooksLikeJsonIsShownAsText) {
  // The query decodes to roleid={{7*7}} and id={x}: both begin and end like JSON objects, but
  // neither is one.
  const THttpReply reply = Admin().Send("GET", "/worker/edit?roleid=%7B%7B7*7%7D%7D&id=%7Bx%7D");
  EXPECT_EQ(reply.status, 200) << reply.body;
  // The braces have to come back as they were sent, inside the attribute, and not as a computed
  // 49.
  EXPECT_NE(reply.body.find(R"(value="{{7*7}}")"), std::string::npos) << reply.body;
}

TEST_F(BackOfficeHttpTest, ValuesLongerThanTheirColumnAreRefusedBeforeAnyWrite) {
  // One character past the limit of 50. The other long values below also exceed theirs by one: 21
  // for 20, 101 for 100, 201 for 200 and 501 for 500.
  const std::string long_name(51, 'n');
  const struct {
    const char* action;
    TForm form;
    const char* message;
  } cases[] = {
      {"/worker/save", {{"id", ""}, {"username", long_name}}, "用户名不能超过50个字符"},
      {"/worker/save",
       {{"id", ""}, {"username", "w"}, {"phone", std::string(21, '1')}},
       "手机号不能超过20个字符"},
      {"/worker/save", {{"id", ""}, {"username", "w"}, {"roleid", "1 or 1=1"}}, "角色必须是整数"},
      {"/role/add", {{"rolename", long_name}}, "角色名称不能超过50个字符"},
      {"/menu/save",
       {{"id", "0"}, {"menuname", long_name}, {"url", "/x"}},
       "菜单名称不能超过50个字符"},
      {"/model/save",
       {{"id", ""}, {"name", "m"}, {"memo", std::string(501, 'm')}},
       "业务描述不能超过500个字符"},
      {"/device/savefactory",
       {{"id", ""}, {"name", "f"}, {"address", std::string(201, 'a')}},
       "地址不能超过200个字符"},
      {"/device/savedevice",
       {{"FactoryID", "1"}, {"devicename", std::string(101, 'd')}},
       "设备名称不能超过100个字符"},
      {"/user/getToken", {{"username", long_name}, {"pwd", "x"}}, "用户名不能超过50个字符"},
  };
  TVisitor admin = Admin();
  for (const auto& c : cases) {
    const THttpReply reply = admin.Post(c.action, c.form);
    EXPECT_EQ(reply.status, 400) << c.action << " " << c.message;
    EXPECT_EQ(AnswerOf(reply), (TAnswer{"-1", c.message})) << c.action;
  }
  const TJsonValue workers = Json(admin.Post("/worker/getdata", {{"page", "1"}, {"limit", "100"}}));
  // Neither the long name nor "w", the username of the cases whose fault is in another field, may
  // have reached the table. The page of 100 must hold all workers for this to be conclusive.
  for (const TJsonValue& row : workers.Find("data")->items()) {
    EXPECT_NE(Member(row, "username"), long_name);
    EXPECT_NE(Member(row, "username"), "w");
  }

  // A body past BackOffice.MaxBodySize (64 KiB) is refused whole, before sign-in.
  const std::string huge(70 * 1024, 'x');
  // The visitors are copied because Post changes a visitor and the elements of a braced list are
  // const. One carries the administrator's token and the other nothing.
  for (TVisitor visitor : {admin, TVisitor(port())}) {
    for (const char* action : {"/worker/save", "/user/Login", "/user/getToken"}) {
      const THttpReply reply = visitor.Post(action, {{"username", huge}});
      // 70 KiB is 71680 bytes against a limit of 65536. The stranger gets 413 even for
      // /worker/save, which otherwise answers him with a redirect, so the size is checked first.
      EXPECT_EQ(reply.status, 413) << action;
      EXPECT_EQ(AnswerOf(reply), (TAnswer{"-1", "提交的数据过大，不能超过64KB"})) << action;
    }
  }
}

TEST_F(BackOfficeHttpTest, ValuesWithNulOrControlCharactersAreRefusedWithoutFloodingTheLog) {
  // The length is given because a string built from the literal alone would end at the NUL and
  // hold just "a".
  const std::string nul("a\0b", 3);
  const std::string boundary = "quorlin-test-boundary";
  // A hand-made multipart body with one field. The blank line ends the part's headers, and the
  // last boundary carries two more dashes to close the body.
  const std::string multipart = "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\n" +
                                nul + "\r\n--" + boundary + "--\r\n";
  TVisitor admin = Admin();
  const auto log_size = [] {
    // The log is written about every 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return server_->LogText().size();
  };
  // Taken after the wait in log_size, so that lines still pending from earlier requests are
  // counted here and not as growth.
  const size_t before = log_size();
  // The same NUL arrives form-encoded, as a JSON escape and as a raw multipart byte, because each
  // format is decoded in its own way. The checks below pick replies 0 and 3 by index, so the order
  // of this list matters.
  const THttpReply replies[] = {
      admin.Post("/worker/save", {{"id", ""}, {"username", nul}}),
      admin.PostBody("/worker/save", "application/json", R"({"id":"","username":"a\u0000b"})"),
      admin.PostBody("/worker/save", "multipart/form-data; boundary=" + boundary, multipart),
      admin.Post("/model/save", {{"id", ""}, {"name", "tab\there"}}),
      TVisitor(port()).Post("/user/getToken", {{"username", nul}, {"pwd", "x"}}),
  };
  for (const THttpReply& reply : replies) {
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(Member(Json(reply), "code"), "-1");
  }
  EXPECT_EQ(AnswerOf(replies[0]).message, "用户名不能包含控制字符");
  EXPECT_EQ(AnswerOf(replies[3]).message, "业务名称不能包含控制字符");
  // Lookups are not refused, but what fails there is logged in one short line.
  const std::string lookup = R"({"id":"1\u0000)" + std::string(4000, 'v') + R"("})";
  for (int i = 0; i < 5; ++i) admin.PostBody("/worker/getone", "application/json", lookup);
  // The growth covers the refused requests above as well as the five lookups. All together must
  // stay under 5 * 300 = 1500 bytes, so logging even one lookup's 4000 letters in full would fail.
  const size_t grown = log_size() - before;
  EXPECT_LT(grown, 5 * 300u) << server_->LogText().substr(before);
  // Free text keeps its line breaks and tabs.
  EXPECT_EQ(AnswerOf(admin.Post("/model/save", {{"id", ""}, {"name", "nl"}, {"memo", "a\r\n\tb"}})),
            (TAnswer{"0", "保存成功"}));
}

// The shipped configuration escapes every reference of a page: a worker page
// written with bare references shows a visitor's markup as text, while "|raw"
// still writes its value as markup.
TEST(BackOfficeAutoescapeTest, TheShippedSiteEscapesBareReferencesButNotRaw) {
  TBackOfficeServerOptions options;
  // Replaces the page in this server's own site copy, so the server shared by the other tests
  // keeps the page it came with.
  options.after_init = [](const TempDir& base) {
    base.Write("WebRoot/view/worker/edit.html",
               "<!DOCTYPE html><html><#include file=\"/common/head.html\">"
               "<p>#{roleid}</p><p>#{id|raw}</p></html>");
  };
  const std::unique_ptr<TServerProcess> server = StartBackOfficeServer(options);
  TVisitor admin(server->port(), TokenFor(server->port(), "", "admin", kAdminPassword));
  // The query decodes to a roleid of "><script>alert(1)</script> and an id of <b>7</b>. The first
  // is written by the bare reference and the second by the one with |raw.
  const THttpReply reply = admin.Send(
      "GET", "/worker/edit?roleid=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E&id=%3Cb%3E7%3C%2Fb%3E");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("<p>&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>"),
            std::string::npos)
      << reply.body;
  EXPECT_EQ(reply.body.find("<script>alert"), std::string::npos) << reply.body;
  // The tags come through unchanged, which shows that |raw still turns the escaping off for its
  // own reference.
  EXPECT_NE(reply.body.find("<p><b>7</b></p>"), std::string::npos) << reply.body;
  // The include and the application marker are as before.
  EXPECT_NE(reply.body.find("/static/js/quorlin.js"), std::string::npos) << reply.body;
}

TEST(BackOfficeUnderAppPrefixTest, SignInAndMenuRightsHoldBelowThePrefix) {
  TBackOfficeServerOptions options;
  options.app = "/shop";
  const std::unique_ptr<TServerProcess> server = StartBackOfficeServer(options);
  TVisitor stranger(server->port());
  const THttpReply refused = stranger.Post("/shop/worker/getdata");
  EXPECT_EQ(refused.status, 302);
  // The redirect leads to the start page below the prefix; a plain "/" would take the visitor out
  // of the application.
  EXPECT_EQ(refused.Header("Location"), "/shop/");

  // TokenFor puts the prefix before its own path, so this token is requested from
  // /shop/user/getToken.
  TVisitor admin(server->port(), TokenFor(server->port(), "/shop", "admin", kAdminPassword));
  for (const char* action : {"/shop/worker/getdata", "/shop/role/getdata", "/shop/main/getmenu"}) {
    EXPECT_EQ(admin.Post(action).status, 200) << action;
  }
}

}  // namespace
}  // namespace quorlin::testing
