#include "route/dispatch.h"

#include <memory>

#include "common/log.h"
#include "common/text.h"
#include "common/url_codec.h"
#include "config/config.h"
#include "http/fields.h"
#include "route/action_arguments.h"
#include "route/answer.h"
#include "route/controller.h"
#include "route/refusal.h"
#include "route/request_id.h"
#include "route/request_path.h"
#include "route/route.h"
#include "route/static_files.h"
#include "session/session.h"
#include "view/page.h"
#include "view/tpl_parser.h"

namespace quorlin {

namespace {

// True for an Accept header that names a JSON type and not text/html.
bool AcceptsJsonNotHtml(std::string_view accept) {
  return ContainsNoCase(accept, "json") && !ContainsNoCase(accept, "text/html");
}

bool AnswersJson(TResultKind kind) {
  return kind == TResultKind::JObject || kind == TResultKind::JArray ||
         kind == TResultKind::DataSet || kind == TResultKind::ResData;
}

// Writes an action's result into the response, as its kind asks.
void WriteActionResult(TController& instance, TResponse& response, const std::string& name,
                       TActionResult result) {
  if (result.kind == TResultKind::None) {
    if (response.ContentType().empty()) instance.Show(name);
    return;
  }
  const std::string& body = result.body;
  const bool json_text = !body.empty() && (body.front() == '[' || body.front() == '{') &&
                         (body.back() == ']' || body.back() == '}');
  const bool html = result.kind == TResultKind::Text && !json_text;
  response.SetContentType(
      ContentTypeWithCharset(response.Request().Config(), html ? "text/html" : "application/json"));
  SetCrossOriginHeaders(response);
  response.SetContent(std::move(result.body));
}

// True when a route restricted to `restriction` (upper case) answers `method`;
// HEAD follows GET.
bool MethodAllowed(std::string_view restriction, std::string_view method) {
  return restriction == method || (restriction == "GET" && method == "HEAD");
}

// Steps from creating the controller to sending the answer of a routed path.
void RunController(TRequest& request, TResponse& response, const TRouteItem& item,
                   const std::string& key, std::string path) {
  const std::unique_ptr<TController> instance = item.ActoinClass->factory();
  instance->Request = &request;
  instance->Response = &response;
  instance->tplPath = item.tplPath;
  instance->RouteUrl = item.routeUrl;
  instance->ActionName = item.getMethod(key);
  TLogRequestScope::SetAction(item.ActoinClass->name, instance->ActionName);
  if (const TActionInfo* named = item.ActionMethod(instance->ActionName); named != nullptr) {
    // A declared action: the metrics count it under its route, a bounded set.
    std::string label = item.routeUrl;
    if (!label.ends_with('/')) label += '/';
    label += instance->ActionName;
    request.Api().SetRouteLabel(std::move(label));
    if (AnswersJson(named->result)) TJsonErrorsScope::Require();
  }
  try {
    instance->CreateController();
  } catch (const TTooManyFields&) {
    throw;  // the server answers 413 and logs it once
  } catch (...) {
    QueueLog("控制器异常:" + ExceptionText(std::current_exception()));
    Error500(response, "");
    return;
  }
  bool intercepted = false;
  try {
    intercepted = instance->Intercept();
  } catch (const TBadRequest& refused) {
    QueueLog(std::string("400 in Intercept: ") + refused.what());
    Error400(response, refused.what());
    return;
  } catch (const TTooManyFields&) {
    throw;  // the server answers 413 and logs it once
  } catch (...) {
    QueueLog("拦截器异常:" + ExceptionText(std::current_exception()));
    Error500(response, "");
    return;
  }

  const std::string& name = instance->ActionName;
  if (name.empty()) {
    if (path.ends_with('/')) path += "index";
    Error404(response, path);
    return;
  }
  // The restriction is looked up under the URL key it was recorded with, so an
  // action reached through a route template of its own keeps its restriction.
  const std::string restriction = item.getMethodType(key);
  if (!restriction.empty() && !MethodAllowed(restriction, request.Method())) {
    if (restriction == "STOP") {  // a stopped action answers no method
      Error404(response, path);
      return;
    }
    const std::string allow = restriction == "GET" ? "GET, HEAD" : restriction;
    QueueLog("405: allowed " + allow);
    response.SetCustomHeader("Allow", allow);
    Error405(response, request.Method() + " is not allowed here; allowed: " + allow);
    return;
  }
  const TActionInfo* action = item.ActionMethod(name);
  if (action == nullptr) {
    if (intercepted) {
      Error404(response, path);
      return;
    }
    if (!path.ends_with(name) && name == "index") path += "/" + name;
    if (!ShowTemplatePage(response, path)) Error404(response, path);
    return;
  }

  try {
    TArgList args;
    try {
      args = GetUrlParams(*instance, key, path, request, item, *action);
    } catch (const TBadRequest&) {
      if (!intercepted) throw;  // the interceptor's answer comes first
    }
    if (intercepted) {
      // An interceptor answers with a redirect or a refusal it prepared (403,
      // 405 with its Allow header, 429 and the like).
      const int status = response.StatusCode();
      if (status == 302 || (status >= 400 && status < 500)) {
        response.SendResponse();
      } else {
        Error404(response, path);
      }
      return;
    }
    WriteActionResult(*instance, response, name, action->invoke(*instance, args));
  } catch (const TUnboundSegments&) {
    Error404(response, path);
    return;
  } catch (const TBadRequest& refused) {
    QueueLog(std::string("400: ") + refused.what() +
             (refused.logged().empty() ? "" : ": " + refused.logged()));
    Error400(response, refused.what());
    return;
  } catch (const TTooManyFields&) {
    throw;  // the server answers 413 and logs it once
  } catch (const TRefusal& refusal) {
    response.SetStatusCode(refusal.Status());
    response.SetContentType(ContentTypeWithCharset(request.Config(), "application/json"));
    response.SetContent(ResultRecordJson(-1, refusal.what()));
  } catch (...) {
    Error500(response, "");
    QueueLog(ExceptionText(std::current_exception()));
    return;
  }
  response.SendResponse();
}

// Runs the controller of a routed path, or hands it to a database worker.
void RunRoutedAction(TRequest& request, TResponse& response, const TRouteItem& item,
                     std::string key, std::string path, const std::string& request_id,
                     const std::string& method) {
  if (item.ActoinClass->UsesDatabase() && request.Api().CanDefer()) {
    // The action waits on its database: a database worker runs it, under the
    // same log and error scopes, while this I/O thread serves others.
    request.Api().Defer([&request, &response, &item, key = std::move(key), path = std::move(path),
                         request_id, method, json = TJsonErrorsScope::Json()]() mutable {
      const TLogRequestScope deferred_log_scope(request_id, method, request.Api().PathInfo());
      const TJsonErrorsScope deferred_json_errors(json);
      RunController(request, response, item, key, std::move(path));
    });
    return;
  }
  RunController(request, response, item, key, std::move(path));
}

}  // namespace

void DispatchRequest(TRequest& request, TResponse& response) {
  // The one read of the configuration for this request: every step below, and
  // the controller, reads the snapshot bound here (TRequest::Config).
  request.BindConfig(Config());
  const TConfig& config = request.Config();
  // The parser hands over a method only when it is a token: ASCII, so as Method() gives it.
  const std::string& method = request.Api().Method();
  const std::string request_id = RequestIdOf(request);
  response.SetCustomHeader("X-Request-Id", request_id);
  const TLogRequestScope log_scope(request_id, method, request.Api().PathInfo());
  const std::string_view accept = request.Api().HeaderView("Accept");
  const TJsonErrorsScope json_errors(IsValidUtf8(accept) && AcceptsJsonNotHtml(accept));
  if (!request.Api().PathWellFormed()) {
    // A bad escape or bytes that are not UTF-8: no path of this site has them.
    response.SetStatusCode(400);
    response.SetContentType(ContentTypeWithCharset(config, "text/plain"));
    response.SetContent("Bad Request");
    response.SendResponse();
    return;
  }
  const std::string& decoded = request.Api().PathInfo();
  if (method == "OPTIONS") {
    SetCrossOriginHeaders(response);
    response.SetStatusCode(200);
    response.SendResponse();
    return;
  }
  // The directory rules and the route table see one spelling of each path.
  std::string path = NormaliseRequestPath(decoded);
  if (!IsSafeRequestPath(decoded)) {
    Error404(response, path);
    return;
  }
  if (!config.App.empty()) path = NormaliseRequestPath(ReplaceAllText(path, config.App, ""));
  if (!TrimText(config.suffix).empty() && path.ends_with(config.suffix) &&
      !IsRegularFile(TTool::PathFmt(config.BasePath + config.WebRoot + path))) {
    path = ReplaceAllText(path, config.suffix, "");
  }
  if (!IsSafeRequestPath(path) || !config.check_directory_permission(path)) {
    Error404(response, path);
    return;
  }
  if (path.find('.') != std::string::npos) {
    ServeFile(request, response, path);
    return;
  }
  std::string route_path;
  std::string key;
  const TRouteItem* item = Route().GetRoute(path, route_path, key);
  if (item == nullptr) {
    if (!ShowTemplatePage(response, path)) Error404(response, path);
    return;
  }
  // With sessions in Redis the record is read first, while this I/O thread
  // serves others; the action runs once it has arrived, under the same scopes.
  if (MayReadSessionRecordFirst(request) &&
      ReadSessionRecordFirst(request, [&request, &response, item, key, path, request_id, method,
                                       json = TJsonErrorsScope::Json()]() mutable {
        const TLogRequestScope resumed_log_scope(request_id, method, request.Api().PathInfo());
        const TJsonErrorsScope resumed_json_errors(json);
        RunRoutedAction(request, response, *item, std::move(key), std::move(path), request_id,
                        method);
      })) {
    return;
  }
  RunRoutedAction(request, response, *item, std::move(key), std::move(path), request_id, method);
}

bool ShowTemplatePage(TResponse& response, std::string_view path) {
  const TConfig& config = response.Request().Config();
  std::string text = PageCache().LoadPage(
      TTool::PathFmt(config.BasePath + config.WebRoot + "/" + config.template_ + std::string(path) +
                     config.template_type),
      config);
  if (text.empty()) return false;
  response.Request().Api().SetRouteLabel("page");
  TTplParser().Parser(text, nullptr, "", TTplText::kPage, config);
  response.SetContentType(ContentTypeWithCharset(config, "text/html"));
  response.SetContent(std::move(text));
  response.SendResponse();
  return true;
}

}  // namespace quorlin
