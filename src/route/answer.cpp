#include "route/answer.h"

#include <memory>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/url_codec.h"
#include "http/request.h"
#include "route/controller_registry.h"
#include "view/page.h"

namespace quorlin {

namespace {

// Whether the thread's current request is answered with JSON errors; set by
// TJsonErrorsScope (see answer.h).
thread_local bool t_json_errors = false;

// Sends an error answer with `status`: {"code":status,"message":message} when
// the request gets JSON errors, else the configured page `setting` + ".html"
// under the web root with "#{message}" replaced by `message_html`, else
// `built_in` (the page of BuiltInErrorPage when empty).
void SendErrorPage(TResponse& response, int status, const std::string& setting,
                   std::string_view message, const std::string& message_html,
                   std::string built_in = {}) {
  const TConfig& config = response.Request().Config();
  response.SetStatusCode(status);
  if (t_json_errors) {
    response.SetContentType(ContentTypeWithCharset(config, "application/json"));
    response.SetContent(ResultRecordJson(status, message));
    response.SendResponse();
    return;
  }
  std::string page = built_in.empty()
                         ? "<html><body><div style=\"text-align: left;\"><div><h1>Error " +
                               std::to_string(status) + "</h1></div><hr>" + message_html +
                               "</div></body></html>"
                         : std::move(built_in);
  if (!TrimText(setting).empty()) {
    const std::string file =
        TTool::PathFmt(config.BasePath + config.WebRoot + "/" + setting + ".html");
    if (IsRegularFile(file)) page = TPage(file).Text(message_html);
  }
  response.SetContentType(ContentTypeWithCharset(config, "text/html"));
  response.SetContent(std::move(page));
  response.SendResponse();
}

}  // namespace

std::string ContentTypeWithCharset(const TConfig& config, std::string_view type) {
  constexpr std::string_view kCharset = "; charset=";
  const std::string& charset = config.document_charset;
  std::string text;
  text.reserve(type.size() + kCharset.size() + charset.size());  // one allocation per answer
  text.append(type).append(kCharset).append(charset);
  return text;
}

namespace {

// The cross-origin headers of `cors`, in the order answers carry them.
std::vector<std::pair<std::string, std::string>> CrossOriginHeaders(const TCorss_Origin& cors) {
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("Access-Control-Allow-Origin", cors.Allow_Origin);
  headers.emplace_back("Access-Control-Allow-Headers", cors.Allow_Headers);
  // Browsers read the standard name; the older singular one stays for
  // callers that already read it.
  headers.emplace_back("Access-Control-Allow-Methods", cors.Allow_Method);
  headers.emplace_back("Access-Control-Allow-Method", cors.Allow_Method);
  headers.emplace_back("Access-Control-Allow-Credentials",
                       cors.Allow_Credentials ? "true" : "false");
  return headers;  // THeaderBlock leaves out the empty ones
}

bool SameCrossOrigin(const TCorss_Origin& a, const TCorss_Origin& b) {
  return a.Allow_Origin == b.Allow_Origin && a.Allow_Headers == b.Allow_Headers &&
         a.Allow_Method == b.Allow_Method && a.Allow_Credentials == b.Allow_Credentials;
}

}  // namespace

void SetCrossOriginHeaders(TResponse& response) {
  const TCorss_Origin& cors = response.Request().Config().Corss_Origin;
  if (cors.Allow_Origin.empty()) return;
  // Formatted once per thread for each setting it meets, not for every answer.
  thread_local TCorss_Origin made_for;
  thread_local std::shared_ptr<const THeaderBlock> block;
  if (!block || !SameCrossOrigin(made_for, cors)) {
    block = std::make_shared<const THeaderBlock>(CrossOriginHeaders(cors));
    made_for = cors;
  }
  response.SetHeaderBlock(block);
}

void Error404(TResponse& response, std::string_view msg) {
  const std::string message = ReplaceAllText(msg, "//", "/");
  SendErrorPage(response, 404, response.Request().Config().Error404, "not found: " + message,
                "<div>[ " + HtmlEscape(message) + " ] Not Find Page</div>",
                BuiltIn404Page(message));
}

void Error400(TResponse& response, std::string_view msg) {
  SendErrorPage(response, 400, "", msg, "<div>[ " + HtmlEscape(msg) + " ]</div>");
}

void Error405(TResponse& response, std::string_view msg) {
  SendErrorPage(response, 405, "", msg, "<div>[ " + HtmlEscape(msg) + " ]</div>");
}

void Error500(TResponse& response, std::string_view msg) {
  const std::string_view message = msg.empty() ? "系统异常,请查看日志" : msg;
  SendErrorPage(response, 500, response.Request().Config().Error500, message,
                "<div>[ " + HtmlEscape(message) + " ]</div>");
}

TJsonErrorsScope::TJsonErrorsScope(bool json) {
  t_json_errors = json;
}

TJsonErrorsScope::~TJsonErrorsScope() {
  t_json_errors = false;
}

void TJsonErrorsScope::Require() {
  t_json_errors = true;
}

bool TJsonErrorsScope::Json() {
  return t_json_errors;
}

std::string ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return EscapeForLog(e.what());  // may quote what the client sent
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace quorlin
