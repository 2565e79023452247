// Route attributes: the HTTP method restriction and the route URL and template
// folder that a controller class or one of its actions is declared with.
//
// Plain values; safe to share between threads once built.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

enum class THTTPMethod { _STOP, _ALL, _GET, _POST, _PUT, _HEAD, _DELETE, _PATCH, _OPTIONS };

// A route text with its separators in URL form and without a leading or a
// trailing "/": "\\user\\" and "/user/" both give "user". Blank text is returned
// unchanged.
std::string NormalizeRouteText(std::string_view text);

struct TMURL {
  // A method restriction only: empty route URL and template folder.
  explicit TMURL(THTTPMethod method) : httpMethod(method) {}
  TMURL(std::string_view route, THTTPMethod method)
      : httpMethod(method), routeUrl(NormalizeRouteText(route)) {}
  TMURL(std::string_view route, std::string_view templates, THTTPMethod method)
      : httpMethod(method),
        routeUrl(NormalizeRouteText(route)),
        tplPath(NormalizeRouteText(templates)) {}

  // The restriction as text: "GET", "POST", ..., "STOP"; empty for _ALL.
  std::string getMethodType() const;

  THTTPMethod httpMethod;
  std::string routeUrl;
  std::string tplPath;
};

}  // namespace quorlin
