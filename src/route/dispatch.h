// The dispatch pipeline: turns one request into one answer. It decides between
// the cross-origin preflight answer, a file under the web root (a static file,
// or a template file rendered on the way), a controller action, a template page
// named by the path, and an error page (400, 404, 405 or 500). A path whose
// action is restricted to another method answers 405 with an Allow header
// (HEAD is allowed wherever GET is).
//
// Every answer carries an X-Request-Id (route/request_id.h), and every line
// logged while a request is answered begins with its id, method, path and,
// once known, controller.action (TLogRequestScope, common/log.h). Errors of an
// action whose result is JSON (an object, array, data set or result record),
// or of a request whose Accept names JSON and not text/html, are answered as
// {"code":<status>,"message":"..."} with that status; others get the HTML
// pages below. Every request is answered
// once. A request path that could leave the web root (a ".." segment, a
// backslash) is answered 404 before any file is touched; a path with a bad
// percent-escape, bytes that are not UTF-8 or a NUL, CR or LF is answered 400.
//
// Host contract: after Route().RegisterRoutes() (route/route.h), make the HTTP
// server with DispatchRequest as its request handler.
//
// Thread safety: DispatchRequest runs on many I/O threads at once. It reads
// the route table (fixed while the server runs) and the configuration snapshot
// without locks and uses the page cache and session store, which lock
// themselves.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/datetime.h"
#include "http/request.h"
#include "http/response.h"
#include "route/controller_registry.h"
#include "route/route.h"

namespace quorlin {

void DispatchRequest(TRequest& request, TResponse& response);

// Thrown by GetUrlParams when a path has more segments than its action's route
// template can bind: such a path names no action and is answered 404, without
// a log line (anyone can send one).
class TUnboundSegments : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One argument per parameter of `action`, in order: bound by name when `path`
// is the route key followed by the action key alone (a GET or HEAD reads the
// query; another method reads the form field, or the member of a JSON body,
// then the query), else from the path segments by the action's route
// template. Throws TUnboundSegments when the path has more segments than the
// template, TBadRequest (route/controller.h) for a value ConvertParam refuses,
// an array or object member given to a single-valued parameter, or a JSON
// body that does not parse.
TArgList GetUrlParams(TController& instance, std::string_view key, std::string_view path,
                      const TRequest& request, const TRouteItem& item, const TActionInfo& action);

// Renders and sends the template page of `path` (template root + path +
// template_type); false when there is no such template (nothing is sent).
bool ShowTemplatePage(TResponse& response, std::string_view path);

// Serves the file BasePath + WebRoot + `path`: a template file rendered, any
// other file with its MIME type and the caching headers; 404 when it is
// missing or its extension has no MIME type. Small files come from the static
// file cache (route/static_files.h) unless open_debug is on, so a changed
// file is served within a second of the change.
void ServeFile(TRequest& request, TResponse& response, std::string_view path);

// The MIME type of an extension ("css") + "; charset=" + document_charset;
// empty when no entry of the MIME table contains the extension.
std::string GetMimeType(std::string_view ext);

// The argument of a parameter from its text: integers and floats parse the
// whole trimmed text ("+" allowed); text stays as it is. A blank text is an
// optional parameter's std::monostate. Throws TBadRequest, naming the
// parameter, for a number parameter whose text is blank (and it is not
// optional) or not a whole number of its type (letters, "1abc", out of range,
// not finite). Requires `param.type` not to be JObject.
TArgValue ConvertParam(const TActionParam& param, std::string_view text);

}  // namespace quorlin
