// Argument binding: the arguments an action is called with, from the request
// path, its query, its form fields or its JSON body, converted to the types of
// the action's parameters.
//
// Functions of their arguments; safe from any thread for distinct requests.
#pragma once

#include <stdexcept>
#include <string_view>

#include "http/request.h"
#include "route/controller.h"
#include "route/controller_registry.h"
#include "route/route.h"

namespace quorlin {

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

// The argument of a parameter from its text: integers and floats parse the
// whole trimmed text ("+" allowed); text stays as it is. A blank text is an
// optional parameter's std::monostate. Throws TBadRequest, naming the
// parameter, for a number parameter whose text is blank (and it is not
// optional) or not a whole number of its type (letters, "1abc", out of range,
// not finite). Requires `param.type` not to be JObject.
TArgValue ConvertParam(const TActionParam& param, std::string_view text);

}  // namespace quorlin
