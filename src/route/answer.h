// The answers every part of the dispatch pipeline gives alike: the Content-Type
// of text answers, the configured cross-origin headers, and the error pages.
//
// Errors of an action whose result is JSON (an object, array, data set or
// result record), or of a request whose Accept names JSON and not text/html,
// are answered as {"code":<status>,"message":"..."} with that status; others
// get the HTML pages below. Which of the two a request gets is held for the
// thread that answers it (TJsonErrorsScope).
//
// The settings come from the configuration snapshot the request was bound to
// (TRequest::Config), so that one answer never mixes two configurations.
//
// Thread safety: the functions may run on many I/O threads at once; each
// writes only the response it is given.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "config/config.h"
#include "http/response.h"

namespace quorlin {

// `type` + "; charset=" + the configuration's document_charset, the
// Content-Type of text answers.
std::string ContentTypeWithCharset(const TConfig& config, std::string_view type);

// The configured cross-origin headers; none when Allow_Origin is empty.
void SetCrossOriginHeaders(TResponse& response);

// The 404 page for `msg` (the configured Error404 page when it exists, else
// the built-in one; msg HTML-escaped), sent; JSON instead for a request that
// gets JSON errors (see above), as for each ErrorNNN.
void Error404(TResponse& response, std::string_view msg);
// The 400 page for `msg`, as Error500 does it (no configured page).
void Error400(TResponse& response, std::string_view msg);
// The 405 page for `msg`, as Error400 does it; the caller sets the Allow header.
void Error405(TResponse& response, std::string_view msg);
// The 500 page, as Error404 does it; an empty msg reads "系统异常,请查看日志".
void Error500(TResponse& response, std::string_view msg);

// Whether the error pages of the request this thread answers are JSON: set for
// one request from its Accept header (DispatchRequest), and required from then
// on once the request reaches an action whose result is JSON. Cleared when
// the scope ends, so the next request on the thread starts afresh.
class TJsonErrorsScope {
 public:
  explicit TJsonErrorsScope(bool json);
  ~TJsonErrorsScope();
  TJsonErrorsScope(const TJsonErrorsScope&) = delete;
  TJsonErrorsScope& operator=(const TJsonErrorsScope&) = delete;

  // Errors of the current request are answered as JSON from now on.
  static void Require();
  // Whether they are, so that work carried to another thread keeps the setting.
  static bool Json();
};

// The text of a failure that ended an answer, for its log line; escaped, as
// it may quote what the client sent.
std::string ExceptionText(std::exception_ptr error);

}  // namespace quorlin
