// The two controllers that work without a signed-in visitor: the start page
// with its verification-code picture, and sign-in, sign-out, registration and
// tokens for programs.
#include <chrono>
#include <string>

#include "backoffice/base_controller.h"
#include "backoffice/base_service.h"
#include "backoffice/field_limits.h"
#include "backoffice/registration_limiter.h"
#include "backoffice/sign_in_limiter.h"
#include "backoffice/token_key.h"
#include "backoffice/user_token.h"
#include "common/log.h"
#include "common/text_lists.h"
#include "config/config.h"
#include "metrics/metrics.h"

namespace quorlin {

using backoffice::Result;

namespace {

constexpr std::string_view kPicturePrefix = "data:image/jpeg;base64,";
constexpr std::string_view kUserTable = "tb_users";

TSignInLimits ConfiguredLimits() {
  const TBackOfficeParams& settings = Config().BackOffice;
  return {settings.SignInFailuresPerUser, settings.SignInFailuresPerUserSoft,
          settings.SignInFailuresPerAddress,
          std::chrono::minutes(settings.SignInFailureWindowMinutes)};
}

}  // namespace

class TIndexContrller : public TBaseController {
 public:
  bool Intercept() override { return RefuseOversizedBackOfficeBody(*Request, *Response); }

  void index() { Show("index"); }
  void verifycode() { ShowText(std::string(kPicturePrefix) + getVCode()); }
};

class TUserController : public TBaseController {
 public:
  bool Intercept() override {
    if (RefuseOversizedBackOfficeBody(*Request, *Response)) return true;
    // Registration writes a row: POST only, as every back-office write.
    if (SameText(ActionName, "Reg") && UpperCase(Request->Method()) != "POST") {
      Response->SetCustomHeader("Allow", "POST");
      Refuse(405, "此操作只接受POST请求");
      return true;
    }
    return false;
  }

  // Signs out.
  void index() {
    Session()->remove("user");
    Show("login");
  }
  void userReg() {
    if (RegistrationClosed()) return;
    Show("register");
  }

  void Login() {
    const IJObject map = InputToJSON();
    if (!FreshCodeMatches(map)) {
      ShowJSON(Result(-1, "验证码错误"));
      return;
    }
    CheckFields(kUserTable, map);
    // The code proves a person: a name past its soft limit may still sign in.
    if (!AttemptAllowed(map, true)) return;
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

  void Reg() {
    if (RegistrationClosed()) return;
    const IJObject map = InputToJSON();
    if (!FreshCodeMatches(map)) {
      ShowJSON(Result(-1, "验证码错误"));
      return;
    }
    const int limit = Config().BackOffice.RegistrationsPerAddress;
    const std::string address = Request->ClientIP();
    if (!RegistrationLimiter().Allowed(address, limit)) {
      Refuse(429, "注册过于频繁，请稍后再试");
      return;
    }
    const TResData result = Service.Users.Reg(map);
    if (result.code == 0) RegistrationLimiter().Record(address, limit);
    ShowJSON(result);
  }

  void vcode() { ShowText(std::string(kPicturePrefix) + getVCode()); }

  void getToken() {
    if (!IsUsableTokenKey(Config().BackOffice.TokenKey)) {
      QueueLog("令牌未签发：未配置令牌签名密钥");
      Fail(-1, "服务器未配置令牌签名密钥，无法签发令牌");
      Response->SetStatusCode(503);
      return;
    }
    const IJObject map = InputToJSON();
    CheckFields(kUserTable, map);
    if (!AttemptAllowed(map, false)) return;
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
  void Refuse(int status, std::string_view message) {
    Fail(-1, message);
    Response->SetStatusCode(status);
  }

  // Answers 403 when the configuration closes registration.
  bool RegistrationClosed() {
    if (Config().BackOffice.AllowRegister) return false;
    Refuse(403, "本系统未开放注册，请联系管理员开通账号");
    return true;
  }

  // Whether map's "vcode" is the code last drawn for this session. Every
  // attempt uses the code up, right or wrong: one picture, one guess.
  bool FreshCodeMatches(const IJObject& map) {
    const std::string typed = LowerCase(map->GetS("vcode"));
    const std::string issued = LowerCase(Session()->getValue("vcode"));
    if (!issued.empty()) Session()->remove("vcode");
    return typed == issued && !TrimText(typed).empty();
  }

  // Whether this client may try another password for the user now; answers
  // 429 when not. `with_code`: the attempt came with a fresh verification
  // code, which lets a name past its soft limit through.
  bool AttemptAllowed(const IJObject& map, bool with_code) {
    const TSignInVerdict verdict =
        SignInLimiter().Check(map->GetS("username"), Request->ClientIP(), ConfiguredLimits());
    if (verdict == TSignInVerdict::kAllowed) return true;
    if (verdict == TSignInVerdict::kNeedsCode && with_code) return true;
    static TCounter& refused =
        MetricsRegistry().Counter("quorlin_sign_in_limited_total",
                                  "Back-office sign-ins answered 429 by the failure limits.");
    refused.Add();
    Refuse(429, verdict == TSignInVerdict::kNeedsCode
                    ? "该用户登录失败次数过多，请在登录页面输入验证码登录"
                    : "登录失败次数过多，请" +
                          std::to_string(Config().BackOffice.SignInFailureWindowMinutes) +
                          "分钟后再试");
    return false;
  }

  // The user row when the name and password match (the counts of failures of
  // the name from this address, and of the name, are cleared); null otherwise
  // (a failure is counted).
  IDataSet CheckPassword(const IJObject& map) {
    const std::string username = map->GetS("username");
    IDataSet user = Service.Users.Login(map);
    if (user->isEmpty()) {
      SignInLimiter().RecordFailure(username, Request->ClientIP(), ConfiguredLimits());
      return nullptr;
    }
    SignInLimiter().RecordSuccess(username, Request->ClientIP());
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
