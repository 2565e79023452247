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
// The configuration is read once per request: DispatchRequest binds the
// snapshot current at its start to the request (TRequest::BindConfig), and
// every later step (error pages, files, templates, the controller) reads the
// settings from there, so a configuration published meanwhile takes effect
// with the next request.
//
// Thread safety: DispatchRequest runs on many I/O threads at once. It reads
// the route table (fixed while the server runs) and the configuration snapshot
// without locks and uses the page cache and session store, which lock
// themselves.
#pragma once

#include <string>
#include <string_view>

#include "common/datetime.h"
#include "http/request.h"
#include "http/response.h"
#include "route/controller_registry.h"
#include "route/route.h"

namespace quorlin {

void DispatchRequest(TRequest& request, TResponse& response);

// Renders and sends the template page of `path` (template root + path +
// template_type); false when there is no such template (nothing is sent).
bool ShowTemplatePage(TResponse& response, std::string_view path);

}  // namespace quorlin
