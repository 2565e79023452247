// The dispatch pipeline: turns one request into one answer. It decides between
// the cross-origin preflight answer, a file under the web root (a static file,
// or a template file rendered on the way), a controller action, a template page
// named by the path, and an error page (404 or 500). Every request is answered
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

// The 404 page for `msg` (the configured Error404 page when it exists, else
// the built-in one; msg HTML-escaped), sent.
void Error404(TResponse& response, std::string_view msg);
// The 500 page, as Error404 does it; an empty msg reads "系统异常,请查看日志".
void Error500(TResponse& response, std::string_view msg);
// Thrown by GetUrlParams when a path has more segments than its action's route
// template can bind: such a path names no action and is answered 404, without
// a log line (anyone can send one).
class TUnboundSegments : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One argument per parameter of `action`, in order: bound by name when `path`
// is the route key followed by the action key alone, else from the path
// segments by the action's route template. Throws TUnboundSegments when the
// path has more segments than the template.
TArgList GetUrlParams(TController& instance, std::string_view key, std::string_view path,
                      const TRequest& request, const TRouteItem& item, const TActionInfo& action);

// Renders and sends the template page of `path` (template root + path +
// template_type); false when there is no such template (nothing is sent).
bool ShowTemplatePage(TResponse& response, std::string_view path);

// The configured cross-origin headers; none when Allow_Origin is empty.
void SetCrossOriginHeaders(TResponse& response);

// `type` + "; charset=" + Config.document_charset, the Content-Type of text answers.
std::string ContentTypeWithCharset(std::string_view type);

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
// trimmed text (blank is 0; unparseable text gives 0 and a log line), text
// stays as it is. Requires `type` not to be JObject.
TArgValue ConvertParam(std::string_view text, TArgType type);

// The one spelling of a decoded request path that the directory rules and the
// route table see: backslashes read as "/", empty and "." segments dropped, a
// leading "/" and a trailing "/" only where the path ended with a separator
// (or a "." segment). ".." segments are kept, for IsSafeRequestPath to refuse.
// "//view/./a.html", "/\\view/a.html" and "view/a.html" all become "/view/a.html".
std::string NormaliseRequestPath(std::string_view path);

// True when a decoded request path stays below the web root: no NUL, no
// backslash followed by "..", and no ".." segment.
bool IsSafeRequestPath(std::string_view path);

}  // namespace quorlin
