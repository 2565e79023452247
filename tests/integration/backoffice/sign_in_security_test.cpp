// Sign-in, tokens and sessions under attack, through the real server: forged
// and stale tokens, cross-site requests, stale rights, planted session ids,
// password guessing and what the menu may load. Each case shows the attack
// failing and the intended use still working.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backoffice_client.h"
#include "common/datetime.h"
#include "common/json.h"
#include "common/jwt.h"

namespace quorlin::testing {
namespace {

using namespace std::chrono_literals;

// A token signed with `key` that claims to be the user `id`.
std::string ForgedToken(std::string_view key, std::string_view id, bool with_expiry = true) {
  TJWT token;
  token.Subject = "wx_order";
  if (with_expiry) token.Expiration = DateTimeToText(Now() + 1h);
  token.claimAdd("ID", id);
  token.claimAdd("UserName", "admin");
  token.sign = std::string(key);
  return token.compact();
}

// Rewrites one BackOffice setting of the site copy's config.json.
void SetBackOfficeText(const TempDir& base, std::string_view name, std::string_view value) {
  TJsonValue config;
  ASSERT_TRUE(ParseJson(base.Read("Resources/config.json"), config));
  *config.Find("BackOffice")->Find(name) = TJsonValue::String(std::string(value));
  base.Write("Resources/config.json", config.ToJson());
}

// A second and third client address on this machine.
constexpr std::string_view kStranger = "127.0.0.2";
constexpr std::string_view kOtherStranger = "127.0.0.3";

TForm Credentials(std::string_view username, std::string_view pwd) {
  return {{"username", std::string(username)}, {"pwd", std::string(pwd)}};
}

// Registers through the page's form with a fresh code.
TAnswer Register(TVisitor& visitor, std::string_view username, std::string_view pwd) {
  const std::string code = visitor.NewCode();
  return AnswerOf(visitor.Post(
      "/user/Reg",
      {{"username", std::string(username)}, {"pwd", std::string(pwd)}, {"vcode", code}}));
}

class SignInSecurityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = StartBackOfficeServer(); }
  static void TearDownTestSuite() { server_.reset(); }

  static uint16_t port() { return server_->port(); }
  static TVisitor Admin() {
    return TVisitor(port(), TokenFor(port(), "", "admin", kAdminPassword));
  }

  // A role granted the worker pages, and a worker `name` of it; returns the
  // worker's id.
  static std::string AddClerk(const std::string& name, const std::string& pwd) {
    TVisitor admin = Admin();
    const std::string role =
        Member(Json(admin.Post("/role/add", {{"rolename", name + "-role"}})), "id");
    std::string worker_menu;
    const TJsonValue tree = Json(admin.Post("/role/getmenu"));
    for (const TJsonValue& top : tree.items()) {
      for (const TJsonValue& entry : top.Find("submenu")->items()) {
        if (Member(entry, "url") == "/worker/index") worker_menu = Member(entry, "id");
      }
    }
    EXPECT_EQ(AnswerOf(admin.Post("/role/savemenurole",
                                  {{"roleid", role}, {"data", "[" + worker_menu + "]"}}))
                  .code,
              "0");
    EXPECT_EQ(AnswerOf(admin.Post("/worker/save", ClerkForm("", name, role, pwd))).code, "0");
    return WorkerId(name);
  }

  static TForm ClerkForm(const std::string& id, const std::string& name, const std::string& role,
                         const std::string& pwd) {
    return {{"id", id},       {"username", name},         {"realname", name},
            {"roleid", role}, {"phone", name + "-phone"}, {"idcard", name + "-card"},
            {"pwd", pwd}};
  }

  static std::string WorkerId(const std::string& name) {
    const TJsonValue page = Json(Admin().Post(
        "/worker/getdata", {{"username", name}, {"roleid", "0"}, {"page", "1"}, {"limit", "50"}}));
    for (const TJsonValue& row : page.Find("data")->items()) {
      if (Member(row, "username") == name) return Member(row, "id");
    }
    return {};
  }

  static std::unique_ptr<TServerProcess> server_;
};

std::unique_ptr<TServerProcess> SignInSecurityTest::server_;

TEST_F(SignInSecurityTest, InitDbReplacesThePlaceholderKeySoForgedTokensFail) {
  const std::string key = ConfiguredTokenKey(*server_);
  EXPECT_EQ(key.size(), 64u) << key;
  EXPECT_TRUE(std::ranges::all_of(key, [](char c) { return std::isxdigit(c) != 0; })) << key;

  const struct {
    const char* name;
    std::string token;
  } forged[] = {
      {"old placeholder key", ForgedToken("qr7k2", "1")},
      {"empty key", ForgedToken("", "1")},
      {"right key, no expiry", ForgedToken(key, "1", false)},
      {"right key, no password stamp", ForgedToken(key, "1")},
  };
  for (const auto& f : forged) {
    TVisitor forger(port(), f.token);
    EXPECT_EQ(forger.Post("/worker/getdata").status, 302) << f.name;
    EXPECT_EQ(forger.Post("/main/getmenu").status, 302) << f.name;
  }
  EXPECT_EQ(Admin().Post("/worker/getdata").status, 200);

  // A second --init-db keeps the key the first one wrote.
  int status = -1;
  const std::string output =
      RunProgram({QUORLIN_TEST_SERVER, "--init-db", "--base", server_->base()}, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(ConfiguredTokenKey(*server_), key);
}

TEST_F(SignInSecurityTest, CrossSiteRequestsCannotChangeDataForASignedInBrowser) {
  TVisitor browser(port());
  ASSERT_EQ(browser.Login("admin", kAdminPassword).code, "0");
  const auto exists = [](const std::string& name) { return !WorkerId(name).empty(); };

  // A link or image on another site: GET of a state-changing action.
  const THttpReply by_link =
      browser.Send("GET", "/worker/save?username=xsite1&roleid=1&phone=x1&idcard=x1");
  EXPECT_EQ(by_link.status, 405);
  EXPECT_EQ(by_link.Header("Allow"), "POST");
  EXPECT_FALSE(exists("xsite1"));
  for (const char* action : {"/menu/Del?id=2", "/role/savemenurole?roleid=1&data=[1]",
                             "/device/deldevice?id=1", "/model/del?id=1"}) {
    EXPECT_EQ(browser.Send("GET", action).status, 405) << action;
  }

  // A form on another site posting into the browser's session.
  const struct {
    const char* name;
    THeaders headers;
  } foreign[] = {
      {"other origin", {{"Origin", "http://evil.example"}}},
      {"other port", {{"Origin", "http://127.0.0.1:9"}}},
      {"opaque origin", {{"Origin", "null"}}},
      {"other referer", {{"Referer", "http://evil.example/page.html"}}},
      // Names that begin with this site's: only the whole authority matches.
      {"longer host name", {{"Origin", "http://127.0.0.1.evil.example"}}},
      {"longer host name after a port",
       {{"Host", "127.0.0.1:" + std::to_string(port())},
        {"Origin", "http://127.0.0.1:" + std::to_string(port()) + ".evil.example"}}},
      {"longer port", {{"Host", "127.0.0.1:80"}, {"Origin", "http://127.0.0.1:8080"}}},
      {"referer of a longer host name",
       {{"Referer", "http://127.0.0.1.evil.example/worker/index"}}},
  };
  for (const auto& f : foreign) {
    const THttpReply reply =
        browser.Post("/worker/save", ClerkForm("", "xsite2", "1", "Xsite-pw-1"), f.headers);
    EXPECT_EQ(reply.status, 403) << f.name;
    EXPECT_EQ(AnswerOf(reply), (TAnswer{"-1", "跨站请求被拒绝"})) << f.name;
  }
  EXPECT_FALSE(exists("xsite2"));

  // The site's own pages post with their own origin.
  EXPECT_EQ(AnswerOf(browser.Post("/worker/save", ClerkForm("", "samesite1", "1", "Same-pw-1"),
                                  {{"Origin", "http://127.0.0.1"}})),
            (TAnswer{"0", "保存成功"}));
  EXPECT_EQ(AnswerOf(browser.Post("/worker/save", ClerkForm("", "samesite2", "1", "Same-pw-1"),
                                  {{"Referer", "http://127.0.0.1/worker/index"}})),
            (TAnswer{"0", "保存成功"}));
  const std::string authority = "127.0.0.1:" + std::to_string(port());
  EXPECT_EQ(AnswerOf(browser.Post("/worker/save", ClerkForm("", "samesite3", "1", "Same-pw-1"),
                                  {{"Host", authority}, {"Origin", "http://" + authority}})),
            (TAnswer{"0", "保存成功"}));
  // Programs with a token are not browsers: no origin check.
  EXPECT_EQ(AnswerOf(Admin().Post("/worker/save", ClerkForm("", "bytoken1", "1", "Token-pw-1"),
                                  {{"Origin", "http://elsewhere.example"}})),
            (TAnswer{"0", "保存成功"}));
  // Reading stays open to GET.
  EXPECT_EQ(browser.Send("GET", "/worker/getdata?page=1&limit=5").status, 200);
}

TEST_F(SignInSecurityTest, ADemotedOrDeletedUserLosesAccessAtTheNextRequest) {
  const std::string id = AddClerk("clerk-d", "Clerk-pw-1");
  TVisitor by_session(port());
  ASSERT_EQ(by_session.Login("clerk-d", "Clerk-pw-1").code, "0");
  TVisitor by_token(port(), TokenFor(port(), "", "clerk-d", "Clerk-pw-1"));
  for (TVisitor* clerk : {&by_session, &by_token}) {
    EXPECT_EQ(clerk->Post("/worker/getdata").status, 200);
  }

  // Role 0 holds no menu entries.
  ASSERT_EQ(AnswerOf(Admin().Post("/worker/save", ClerkForm(id, "clerk-d", "0", ""))).code, "0");
  for (TVisitor* clerk : {&by_session, &by_token}) {
    EXPECT_EQ(clerk->Post("/worker/getdata").status, 403);
    EXPECT_EQ(clerk->Post("/main/getmenu").status, 200);
  }

  ASSERT_EQ(AnswerOf(Admin().Post("/worker/del", {{"id", id}})).code, "0");
  for (TVisitor* clerk : {&by_session, &by_token}) {
    EXPECT_EQ(clerk->Post("/worker/getdata").status, 302);
    EXPECT_EQ(clerk->Post("/main/getmenu").status, 302);
  }
}

TEST_F(SignInSecurityTest, SignInMovesTheSessionToANewId) {
  // An id of the issued form, planted in the victim's browser.
  const std::string planted = "0123456789ABCDEF0123456789ABCDEF";
  TVisitor victim(port());
  victim.SetSessionId(planted);
  const std::string code = victim.NewCode();
  EXPECT_EQ(victim.SessionId(), planted);
  ASSERT_EQ(victim.Login("admin", kAdminPassword, code).code, "0");
  EXPECT_NE(victim.SessionId(), planted);
  EXPECT_EQ(victim.Post("/main/getmenu").status, 200);

  TVisitor attacker(port());
  attacker.SetSessionId(planted);
  EXPECT_EQ(attacker.Post("/main/getmenu").status, 302);

  // An id not of the issued form is not taken at all.
  TVisitor chooser(port());
  chooser.SetSessionId("CHOSEN");
  chooser.Post("/user/vcode");
  EXPECT_NE(chooser.SessionId(), "CHOSEN");
  EXPECT_EQ(chooser.SessionId().size(), 32u);
}

TEST_F(SignInSecurityTest, APasswordChangeEndsEveryTokenIssuedBefore) {
  const std::string id = AddClerk("clerk-p", "First-pw-1");
  const std::string before = TokenFor(port(), "", "clerk-p", "First-pw-1");
  ASSERT_FALSE(before.empty());
  TVisitor old_token(port(), before);
  EXPECT_EQ(old_token.Post("/worker/getdata").status, 200);

  // The worker's role, from the list (the single-row answer leaves it out).
  std::string role;
  const TJsonValue page =
      Json(Admin().Post("/worker/getdata",
                        {{"username", "clerk-p"}, {"roleid", "0"}, {"page", "1"}, {"limit", "5"}}));
  for (const TJsonValue& row : page.Find("data")->items()) {
    if (Member(row, "id") == id) role = Member(row, "roleid");
  }
  ASSERT_FALSE(role.empty());
  ASSERT_EQ(
      AnswerOf(Admin().Post("/worker/save", ClerkForm(id, "clerk-p", role, "Second-pw-2"))).code,
      "0");
  EXPECT_EQ(old_token.Post("/worker/getdata").status, 302);
  EXPECT_TRUE(TokenFor(port(), "", "clerk-p", "First-pw-1").empty());
  TVisitor new_token(port(), TokenFor(port(), "", "clerk-p", "Second-pw-2"));
  EXPECT_EQ(new_token.Post("/worker/getdata").status, 200);
}

TEST_F(SignInSecurityTest, RegistrationRefusesShortPasswords) {
  TVisitor visitor(port());
  for (const char* pwd : {"", "short", "1234567"}) {
    EXPECT_EQ(Register(visitor, "newbie", pwd), (TAnswer{"-1", "密码长度不能少于8位"})) << pwd;
  }
  EXPECT_EQ(Register(visitor, "newbie", "12345678"), (TAnswer{"0", "注册成功"}));
  EXPECT_EQ(visitor.Login("newbie", "12345678").code, "0");
}

TEST_F(SignInSecurityTest, RegistrationNeedsAPostWithAFreshCodeAndANewName) {
  TVisitor visitor(port());
  const TForm form = {{"username", "reg-1"}, {"pwd", "Reg-pw-123"}};
  // A link or an image: no registration by GET.
  const THttpReply by_link = visitor.Send("GET", "/user/Reg?username=reg-1&pwd=Reg-pw-123");
  EXPECT_EQ(by_link.status, 405);
  EXPECT_EQ(by_link.Header("Allow"), "POST");
  // No code, a wrong code, and a right code used a second time.
  EXPECT_EQ(AnswerOf(visitor.Post("/user/Reg", form)), (TAnswer{"-1", "验证码错误"}));
  const std::string code = visitor.NewCode();
  TForm with_code = form;
  with_code.emplace_back("vcode", code == "AAAA" ? "BBBB" : "AAAA");
  EXPECT_EQ(AnswerOf(visitor.Post("/user/Reg", with_code)), (TAnswer{"-1", "验证码错误"}));
  with_code.back().second = code;
  EXPECT_EQ(AnswerOf(visitor.Post("/user/Reg", with_code)), (TAnswer{"-1", "验证码错误"}));
  EXPECT_EQ(Register(visitor, "reg-1", "Reg-pw-123"), (TAnswer{"0", "注册成功"}));

  // The administrator's name in other letters or with blanks is the same name.
  for (const char* name : {"ADMIN", "admin ", " Admin", "reg-1 ", "REG-1"}) {
    EXPECT_EQ(Register(visitor, name, "Other-pw-1"), (TAnswer{"-1", "用户名已存在"})) << name;
  }
  EXPECT_EQ(AnswerOf(Admin().Post("/worker/save", ClerkForm("", "ADMIN ", "1", "Other-pw-1"))),
            (TAnswer{"-1", "用户名已存在"}));
  EXPECT_EQ(visitor.Login("admin", "Other-pw-1").code, "-1");
  EXPECT_EQ(visitor.Login("admin", kAdminPassword).code, "0");
}

TEST(RegistrationSettingsTest, RegistrationCanBeClosedAndIsThrottledPerAddress) {
  {
    TBackOfficeServerOptions options;
    options.edit_config = [](TJsonValue& config) {
      *config.Find("BackOffice")->Find("AllowRegister") = TJsonValue::Bool(false);
    };
    const std::unique_ptr<TServerProcess> server = StartBackOfficeServer(options);
    TVisitor visitor(server->port());
    const THttpReply closed = visitor.Post("/user/Reg", {{"username", "x"}, {"pwd", "Reg-pw-123"}});
    EXPECT_EQ(closed.status, 403);
    EXPECT_EQ(AnswerOf(closed), (TAnswer{"-1", "本系统未开放注册，请联系管理员开通账号"}));
    EXPECT_EQ(visitor.Send("GET", "/user/userReg").status, 403);
  }
  TBackOfficeServerOptions options;
  options.edit_config = [](TJsonValue& config) {
    *config.Find("BackOffice")->Find("RegistrationsPerAddress") = TJsonValue::Number("2");
  };
  const std::unique_ptr<TServerProcess> server = StartBackOfficeServer(options);
  TVisitor visitor(server->port(), "", std::string(kStranger));
  EXPECT_EQ(Register(visitor, "bulk-1", "Bulk-pw-123").code, "0");
  EXPECT_EQ(Register(visitor, "bulk-1", "Bulk-pw-123").code, "-1");  // taken: not counted
  EXPECT_EQ(Register(visitor, "bulk-2", "Bulk-pw-123").code, "0");
  const std::string code = visitor.NewCode();
  const THttpReply third =
      visitor.Post("/user/Reg", {{"username", "bulk-3"}, {"pwd", "Bulk-pw-123"}, {"vcode", code}});
  EXPECT_EQ(third.status, 429);
  EXPECT_EQ(AnswerOf(third), (TAnswer{"-1", "注册过于频繁，请稍后再试"}));
  // Another address is not held back.
  TVisitor other(server->port());
  EXPECT_EQ(Register(other, "bulk-3", "Bulk-pw-123").code, "0");
}

TEST_F(SignInSecurityTest, MenuUrlsStayOnThisSite) {
  TVisitor admin = Admin();
  const auto save = [&](const std::string& name, const std::string& url) {
    return AnswerOf(
        admin.Post("/menu/save", {{"id", "0"}, {"menuname", name}, {"url", url}, {"pid", "1"}}));
  };
  const auto stored_url = [&](const std::string& name) {
    const TJsonValue tree = Json(admin.Post("/role/getmenu"));
    for (const TJsonValue& top : tree.items()) {
      for (const TJsonValue& entry : top.Find("submenu")->items()) {
        if (Member(entry, "menuname") == name) return Member(entry, "url");
      }
    }
    return std::string("<absent>");
  };
  for (const char* url : {"//other-host/page", "/\\other-host/page", "javascript:alert(1)"}) {
    EXPECT_EQ(save("foreign", url),
              (TAnswer{"-1", "菜单地址只能是本站路径（以/开头）或http(s)网址"}))
        << url;
  }
  EXPECT_EQ(stored_url("foreign"), "<absent>");
  EXPECT_EQ(save("local", "worker/list").code, "0");
  EXPECT_EQ(stored_url("local"), "/worker/list");
  EXPECT_EQ(save("web", "https://example.com/help").code, "0");
  EXPECT_EQ(stored_url("web"), "https://example.com/help");
}

TEST(SignInLimitTest, AStrangerGuessingCannotLockTheAdministratorOut) {
  const std::unique_ptr<TServerProcess> server = StartBackOfficeServer();
  const uint16_t port = server->port();
  TVisitor stranger(port, "", std::string(kStranger));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(AnswerOf(stranger.Post("/user/getToken",
                                     Credentials("admin", "guess-" + std::to_string(i)))),
              (TAnswer{"-1", "登录失败"}))
        << i;
  }
  // The guesser is stopped for that name from its address, the right password included.
  for (const std::string_view pwd : {std::string_view("guess-5"), kAdminPassword}) {
    const THttpReply refused = stranger.Post("/user/getToken", Credentials("admin", pwd));
    EXPECT_EQ(refused.status, 429) << pwd;
    EXPECT_EQ(AnswerOf(refused), (TAnswer{"-1", "登录失败次数过多，请15分钟后再试"}));
  }
  const std::string code = stranger.NewCode();
  EXPECT_EQ(
      stranger.Post("/user/Login", {{"username", "admin"}, {"pwd", "guess-6"}, {"vcode", code}})
          .status,
      429);

  // The administrator, from its own address, is not touched by any of it.
  EXPECT_FALSE(TokenFor(port, "", "admin", kAdminPassword).empty());
  TVisitor owner(port);
  EXPECT_EQ(owner.Login("admin", kAdminPassword), (TAnswer{"0", "登陆成功"}));

  // Other names from the stranger's address: the address's limit of 50
  // failures (five of them spent on admin) stops the next one, whatever the name.
  for (int i = 0; i < 45; ++i) {
    const TAnswer answer =
        AnswerOf(stranger.Post("/user/getToken", Credentials("name" + std::to_string(i), "guess")));
    ASSERT_EQ(answer, (TAnswer{"-1", "登录失败"})) << i;
  }
  EXPECT_EQ(stranger.Post("/user/getToken", Credentials("name-new", "guess")).status, 429);
}

TEST(SignInLimitTest, ANameGuessedFromManyAddressesNeedsTheCodeOfTheSignInPage) {
  TBackOfficeServerOptions options;
  options.edit_config = [](TJsonValue& config) {
    *config.Find("BackOffice")->Find("SignInFailuresPerUserSoft") = TJsonValue::Number("8");
  };
  const std::unique_ptr<TServerProcess> server = StartBackOfficeServer(options);
  const uint16_t port = server->port();
  // Five failures from one address, three from another: eight for the name.
  for (const auto& [address, count] : {std::pair{kStranger, 5}, std::pair{kOtherStranger, 3}}) {
    TVisitor stranger(port, "", std::string(address));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(stranger.Post("/user/getToken", Credentials("admin", "guess")).status, 200);
    }
  }
  // Programs, which bring no code, are refused for the name from every address...
  TVisitor program(port);
  const THttpReply refused =
      program.Post("/user/getToken", Credentials("admin", std::string(kAdminPassword)));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(AnswerOf(refused),
            (TAnswer{"-1", "该用户登录失败次数过多，请在登录页面输入验证码登录"}));
  EXPECT_EQ(program.Post("/user/getToken", Credentials("alice", "guess")).status, 200);
  // ...while the sign-in page, with a fresh code, still checks the password.
  TVisitor browser(port);
  EXPECT_EQ(browser.Login("admin", "wrong-pw"), (TAnswer{"-1", "用户名或密码错误"}));
  EXPECT_EQ(browser.Login("admin", kAdminPassword), (TAnswer{"0", "登陆成功"}));
  // Signing in clears the name's count: tokens are issued again.
  EXPECT_FALSE(TokenFor(port, "", "admin", kAdminPassword).empty());
}

// Behind a trusted proxy the limits count the client it names, so that one
// guesser does not lock out everybody else behind the same proxy; a peer that
// is not trusted cannot name itself another address.
TEST(SignInLimitTest, BehindATrustedProxyTheClientItNamesIsCounted) {
  TBackOfficeServerOptions options;
  options.edit_config = [](TJsonValue& config) {
    TJsonValue proxies = TJsonValue::Array();
    proxies.Append(TJsonValue::String("127.0.0.1"));
    *config.Find("Server")->Find("TrustedProxies") = proxies;
  };
  const std::unique_ptr<TServerProcess> server = StartBackOfficeServer(options);
  const uint16_t port = server->port();
  TVisitor proxy(port);
  const THeaders guesser = {{"X-Forwarded-For", "203.0.113.7"}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(proxy.Post("/user/getToken", Credentials("admin", "guess"), guesser).status, 200);
  }
  EXPECT_EQ(proxy.Post("/user/getToken", Credentials("admin", "guess"), guesser).status, 429);
  const THttpReply owner =
      proxy.Post("/user/getToken", Credentials("admin", std::string(kAdminPassword)),
                 {{"X-Forwarded-For", "198.51.100.2"}});
  EXPECT_EQ(owner.status, 200);
  EXPECT_EQ(AnswerOf(owner).code, "0") << owner.body;

  TVisitor stranger(port, "", std::string(kStranger));
  for (int i = 0; i < 5; ++i) {
    const THeaders forged = {{"X-Forwarded-For", "198.51.100." + std::to_string(10 + i)}};
    EXPECT_EQ(stranger.Post("/user/getToken", Credentials("admin", "guess"), forged).status, 200);
  }
  EXPECT_EQ(stranger
                .Post("/user/getToken", Credentials("admin", "guess"),
                      {{"X-Forwarded-For", "198.51.100.99"}})
                .status,
            429);
}

TEST(SignInTimingTest, AnUnknownNameCostsAsMuchAsAWrongPassword) {
  TBackOfficeServerOptions options;
  options.edit_config = [](TJsonValue& config) {
    *config.Find("BackOffice")->Find("SignInFailuresPerUser") = TJsonValue::Number("1000");
    *config.Find("BackOffice")->Find("SignInFailuresPerAddress") = TJsonValue::Number("1000");
  };
  const std::unique_ptr<TServerProcess> server = StartBackOfficeServer(options);
  TVisitor program(server->port());
  // The fastest of several tries: the work itself, without what other
  // programs on the machine added to some of them.
  const auto fastest_ms = [](const std::vector<double>& times) { return std::ranges::min(times); };
  std::vector<double> known, unknown;
  for (int i = 0; i < 9; ++i) {
    // Names of one length, so that both requests are the same size on the wire.
    for (const auto& [name, times] : {std::pair{"admin", &known}, std::pair{"nomad", &unknown}}) {
      const auto start = std::chrono::steady_clock::now();
      program.Post("/user/getToken", {{"username", name}, {"pwd", "wrong-password"}});
      times->push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  const double a = fastest_ms(known), b = fastest_ms(unknown);
  EXPECT_LT(std::max(a, b), 2 * std::min(a, b)) << "known " << a << " ms, unknown " << b << " ms";
}

TEST(TokenKeyServerTest, WithoutAUsableKeyNoTokenIsIssuedOrAcceptedAndTheLogSaysWhy) {
  const struct {
    const char* key;
    const char* warning;
    int get_token_status;
  } cases[] = {
      {"", "未配置令牌签名密钥", 503},
      {"qr7k2", "未配置令牌签名密钥", 503},
      {"short-key", "短于32字节", 200},
  };
  for (const auto& c : cases) {
    TBackOfficeServerOptions options;
    options.after_init = [&](const TempDir& base) { SetBackOfficeText(base, "TokenKey", c.key); };
    const std::unique_ptr<TServerProcess> server = StartBackOfficeServer(options);
    TVisitor program(server->port());
    const THttpReply reply = program.Post(
        "/user/getToken", {{"username", "admin"}, {"pwd", std::string(kAdminPassword)}});
    EXPECT_EQ(reply.status, c.get_token_status) << c.key;
    if (c.get_token_status == 503) {
      EXPECT_EQ(AnswerOf(reply), (TAnswer{"-1", "服务器未配置令牌签名密钥，无法签发令牌"}));
      TVisitor forger(server->port(), ForgedToken(c.key, "1"));
      EXPECT_EQ(forger.Post("/main/getmenu").status, 302) << c.key;
    }
    EXPECT_NE(server->LogText().find(c.warning), std::string::npos) << c.key << server->LogText();
    // Browsers still sign in with the code.
    TVisitor browser(server->port());
    EXPECT_EQ(browser.Login("admin", kAdminPassword).code, "0") << c.key;
  }
}

}  // namespace
}  // namespace quorlin::testing
