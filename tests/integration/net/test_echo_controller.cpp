// A controller built only into the test server of the outbound HTTP client
// (target quorlin_net_test_server), never into the product. It shows a client
// what reached the server and answers the ways the client must cope with:
//   /test/echo?h=Name,Name&session=ID  {"method","headers":{Name:value},"body",
//                                       "files":[{"field","name","base64"}]}, and
//                                       the cookie __guid_session=ID when asked
//   /test/blank                         200 with an empty body
//   /test/moved?to=URL&session=ID       302 to URL, with the cookie when asked
//   /test/stall?seconds=N               answers "done" after N seconds (a handler
//                                       that holds its I/O thread, for stop tests)
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "common/base64.h"
#include "common/json.h"
#include "common/text_lists.h"
#include "route/controller.h"

namespace quorlin::testing {

class TTestEchoController : public TController {
 public:
  void echo() {
    SetSessionCookie();
    TJsonValue answer = TJsonValue::Object();
    answer.Add("method", TJsonValue::String(Request->Method()));
    TJsonValue headers = TJsonValue::Object();
    for (const std::string& name : SplitDelimited(Request->QueryFields().Values("h"), ',')) {
      if (!name.empty()) headers.Add(name, TJsonValue::String(Request->GetFieldByName(name)));
    }
    answer.Add("headers", std::move(headers));
    TJsonValue files = TJsonValue::Array();
    if (Request->Files().empty()) {
      answer.Add("body", TJsonValue::String(Request->Api().GetRawContent()));
    }
    for (const TUploadedFile& file : Request->Files()) {
      TJsonValue part = TJsonValue::Object();
      part.Add("field", TJsonValue::String(file.FieldName));
      part.Add("name", TJsonValue::String(file.FileName));
      part.Add("base64", TJsonValue::String(TTool::Base64EncodeBytes(file.Content)));
      files.Append(std::move(part));
    }
    answer.Add("files", std::move(files));
    ShowJSON(answer.ToJson());
  }

  std::string blank() { return ""; }

  std::string stall() {
    const int seconds = std::stoi("0" + Request->QueryFields().Values("seconds"));
    std::this_thread::sleep_for(std::chrono::seconds(std::min(seconds, 600)));
    return "done";
  }

  void moved() {
    SetSessionCookie();
    Response->SetContentType("text/plain");
    Response->SendRedirect(Request->QueryFields().Values("to"));
  }

 private:
  void SetSessionCookie() {
    const std::string session = Request->QueryFields().Values("session");
    if (session.empty()) return;
    TCookie cookie;
    cookie.Name = "__guid_session";
    cookie.Value = session;
    cookie.Path = "/";
    Response->Cookies().push_back(std::move(cookie));
  }
};

QUORLIN_CONTROLLER(TTestEchoController, TController) {
  c.Route("test", "test");
  c.Action("echo", &TTestEchoController::echo);
  c.Action("blank", &TTestEchoController::blank);
  c.Action("stall", &TTestEchoController::stall);
  c.Action("moved", &TTestEchoController::moved);
}

}  // namespace quorlin::testing
