/*
 * Brings route texts to the form from which route keys and action templates are built, and turns a
 * method restriction into the text the route table stores.
 */
#include "route/route_attribute.h"

#include <string>

#include "common/text.h"
#include "common/url_codec.h"

namespace quorlin {

std::string NormalizeRouteText(std::string_view text) {
  if (TrimText(text).empty()) return std::string(text);
  std::string s = TTool::UrlFmt(text);
  // At most one separator goes from each end; a lone "/" is emptied here, and the next test then
  // finds nothing to remove.
  if (s.starts_with('/')) s.erase(0, 1);
  if (s.ends_with('/')) s.pop_back();
  return s;
}

std::string TMURL::getMethodType() const {
  switch (httpMethod) {
    case THTTPMethod::_STOP:
      return "STOP";
    case THTTPMethod::_ALL:
      return "";
    case THTTPMethod::_GET:
      return "GET";
    case THTTPMethod::_POST:
      return "POST";
    case THTTPMethod::_PUT:
      return "PUT";
    case THTTPMethod::_HEAD:
      return "HEAD";
    case THTTPMethod::_DELETE:
      return "DELETE";
    case THTTPMethod::_PATCH:
      return "PATCH";
    case THTTPMethod::_OPTIONS:
      return "OPTIONS";
  }
  return "";
}

}  // namespace quorlin
