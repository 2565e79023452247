// The two controllers that work without a signed-in visitor: the start page
// with its verification-code picture, and sign-in, sign-out, registration and
// tokens for programs.
#include <chrono>
#include <string>

#include "backoffice/base_controller.h"
#include "backoffice/base_service.h"
#include "backoffice/sign_in_limiter.h"
#include "backoffice/token_key.h"
#include "backoffice/user_token.h"
#include "common/log.h"
#include "common/text_lists.h"
#include "config/config.h"

namespace quorlin {

using backoffice::Result;

namespace {

constexpr std::string_view kPicturePrefix = "data:image/jpeg;base64,";

TSignInLimits ConfiguredLimits() {
  const TBackOfficeParams& settings = Config().BackOffice;
  return {settings.SignInFailuresPerUser, settings.SignInFailuresPerAddress,
          std::chrono::minutes(settings.SignInFailureWindowMinutes)};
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
    const std::string typed = LowerCase(map->GetS("vcode"));
    const std::string issued = LowerCase(Session()->getValue("vcode"));
    // Every attempt uses the code up, right or wrong: one picture, one guess.
    if (!issued.empty()) Session()->remove("vcode");
    if (typed != issued || TrimText(typed).empty()) {
      ShowJSON(Result(-1, "验证码错误"));
      return;
    }
    if (!AttemptAllowed(map)) return;
    const IDataSet user = CheckPassword(map);
    if (!user) {
      ShowJSON(Result(-1, "用户名或密码错误"));
      return;
    }
    const IJObject row = NewJObject(user->toJSONObject());
    row->SetS(kSessionPasswordStamp, PasswordStamp(user->GetS("pwd")));
    row->Remove("pwd");
    // A session id known before sign-in (perhaps planted by someone else)
    // must not become a signed-in one.
    Session()->Renew();
    Session()->setJson("user", row);
    ShowJSON(Result(0, "登陆成功"));
  }

  void Reg() { ShowJSON(Service.Users.Reg(InputToJSON())); }

  void vcode() { ShowText(std::string(kPicturePrefix) + getVCode()); }

  void getToken() {
    if (!IsUsableTokenKey(Config().BackOffice.TokenKey)) {
      QueueLog("令牌未签发：未配置令牌签名密钥");
      Fail(-1, "服务器未配置令牌签名密钥，无法签发令牌");
      Response->SetStatusCode(503);
      return;
    }
    const IJObject map = InputToJSON();
    if (!AttemptAllowed(map)) return;
    const IDataSet user = CheckPassword(map);
    if (!user) {
      Fail(-1, "登录失败");
      return;
    }
    const IJObject answer = NewJObject();
    answer->SetI("code", 0);
    answer->SetS("message", "登录成功");
    answer->SetS("token", IssueUserToken(user));
    ShowJSON(answer);
  }

 private:
  // Whether this client may try another password for the user now; answers
  // 429 when not.
  bool AttemptAllowed(const IJObject& map) {
    const TSignInLimits limits = ConfiguredLimits();
    if (SignInLimiter().Allowed(map->GetS("username"), Request->RemoteIP(), limits)) return true;
    Fail(-1, "登录失败次数过多，请" +
                 std::to_string(Config().BackOffice.SignInFailureWindowMinutes) + "分钟后再试");
    Response->SetStatusCode(429);
    return false;
  }

  // The user row when the name and password match (the count of failures of
  // the name is cleared); null otherwise (a failure is counted).
  IDataSet CheckPassword(const IJObject& map) {
    const std::string username = map->GetS("username");
    IDataSet user = Service.Users.Login(map);
    if (user->isEmpty()) {
      SignInLimiter().RecordFailure(username, Request->RemoteIP(), ConfiguredLimits());
      return nullptr;
    }
    SignInLimiter().RecordSuccess(username);
    return user;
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
