// The two controllers that work without a signed-in visitor: the start page
// with its verification-code picture, and sign-in, sign-out, registration and
// tokens for programs.
#include <chrono>
#include <string>

#include "backoffice/base_controller.h"
#include "backoffice/base_service.h"
#include "common/datetime.h"
#include "common/jwt.h"
#include "config/config.h"
#include "view/text_lists.h"

namespace quorlin {

using backoffice::Result;

namespace {

constexpr std::string_view kPicturePrefix = "data:image/jpeg;base64,";
constexpr auto kTokenLifetime = std::chrono::hours(24 * 80);

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A signed token naming the user row `user` for programs that sign in
// without a browser.
std::string IssueToken(const IDataSet& user) {
  const IJWT jwt = NewJWT();
  TJWT& token = jwt->O();
  const TBackOfficeParams& settings = Config().BackOffice;
  const TDateTime now = Now();
  token.Id = TController::GetGUID();
  token.Subject = "wx_order";
  token.claimAdd("ID", user->GetS("id"));
  token.claimAdd("UserName", user->GetS("username"));
  token.claimAdd("RealName", user->GetS("realname"));
  token.Expiration = DateTimeToText(now + kTokenLifetime);
  token.IssuedAt = DateTimeToText(now);
  token.sign = settings.TokenKey;
  token.Issuer = settings.TokenIssuer;
  token.Audience = settings.TokenIssuer;
  return token.compact();
}

}  // namespace

class TIndexContrller : public TBaseController {
 public:
  bool Intercept() override { return false; }

  void index() { Show("index"); }
  void verifycode() { ShowText(std::string(kPicturePrefix) + getVCode()); }
};

class TUserController : public TBaseController {
 public:
  bool Intercept() override { return false; }

  // Signs out.
  void index() {
    Session()->remove("user");
    Show("login");
  }
  void userReg() { Show("register"); }

  void Login() {
    const IJObject map = InputToJSON();
    const std::string typed = AsciiLower(map->GetS("vcode"));
    const std::string issued = AsciiLower(Session()->getValue("vcode"));
    if (typed != issued || TrimText(typed).empty()) {
      ShowJSON(Result(-1, "验证码错误"));
      return;
    }
    const IDataSet user = Service.Users.Login(map);
    if (user->isEmpty()) {
      ShowJSON(Result(-1, "用户名或密码错误"));
      return;
    }
    const IJObject row = NewJObject(user->toJSONObject());
    row->Remove("pwd");
    Session()->setJson("user", row);
    ShowJSON(Result(0, "登陆成功"));
  }

  void Reg() { ShowJSON(Service.Users.Reg(InputToJSON())); }

  void vcode() { ShowText(std::string(kPicturePrefix) + getVCode()); }

  void getToken() {
    const IDataSet user = Service.Users.Login(InputToJSON());
    if (user->isEmpty()) {
      Fail(-1, "登录失败");
      return;
    }
    const IJObject answer = NewJObject();
    answer->SetI("code", 0);
    answer->SetS("message", "登录成功");
    answer->SetS("token", IssueToken(user));
    ShowJSON(answer);
  }
};

QUORLIN_CONTROLLER(TIndexContrller, TBaseController) {
  c.Route("", "");
  c.Action("index", &TIndexContrller::index);
  c.Action("verifycode", &TIndexContrller::verifycode);
}

QUORLIN_CONTROLLER(TUserController, TBaseController) {
  c.Route("user", "user");
  c.Action("index", &TUserController::index);
  c.Action("userReg", &TUserController::userReg);
  c.Action("Login", &TUserController::Login);
  c.Action("Reg", &TUserController::Reg);
  c.Action("vcode", &TUserController::vcode);
  c.Action("getToken", &TUserController::getToken);
}

}  // namespace quorlin
