/*
 * Turns the text of a request into the typed values an action is called with. GetUrlParams first
 * decides by path length where the texts come from: named fields, or path segments matched to the
 * route template. Each text then goes through ConvertParam, which hands numbers to ParseWhole,
 * while a JObject parameter receives the controller's InputToJSON instead. A refused value leaves
 * as an exception, so a list is returned only when every argument converted.
 */
#include "route/action_arguments.h"

#include <charconv>
#include <cmath>
#include <type_traits>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "common/text_lists.h"

namespace quorlin {

namespace {

// Parses the whole of `text` (trimmed, "+" allowed) as a number of type T;
// anything else, an empty text included, throws TBadRequest naming `name`.
template <class T>
T ParseWhole(std::string_view name, std::string_view text, const char* kind) {
  // std::from_chars takes no leading plus sign, so one is cut off here.
  const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  T value{};
  const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Without this test "+-5" would lose its plus and parse as -5.
  const bool two_signs = text.starts_with('+') && digits.starts_with('-');
  bool whole = !digits.empty() && !two_signs && error == std::errc() &&
               stop == digits.data() + digits.size();
  // from_chars reads "inf" and "nan" as floating-point values; neither is accepted as a number
  // here.
  if constexpr (std::is_floating_point_v<T>) whole = whole && std::isfinite(value);
  if (whole) return value;
  const std::string message = "parameter '" + std::string(name) + "' " +
                              (text.empty() ? "is required" : std::string("is not ") + kind);
  throw TBadRequest(message, text.empty() ? "" : "'" + EscapeForLog(text, 64) + "'");
}

// The text of member `name` of a JSON object body (letter case ignored, the
// first match): a string's characters, a number's literal, true or false;
// empty when absent or null. An array or object throws TBadRequest.
std::string JsonMemberText(const TJsonValue& body, std::string_view name) {
  for (const auto& [member, value] : body.members()) {
    if (!SameText(member, name)) continue;
    if (value.IsArray() || value.IsObject()) {
      throw TBadRequest("parameter '" + std::string(name) + "' takes one value, not a JSON " +
                        (value.IsArray() ? "array" : "object"));
    }
    return value.IsNull() ? std::string() : value.ValueText();
  }
  return {};
}

}  // namespace

TArgValue ConvertParam(const TActionParam& param, std::string_view text) {
  // Text is tested untrimmed: two spaces remain a value for a Text parameter but count as empty
  // for an Int32.
  const std::string_view trimmed = param.type == TArgType::Text ? text : TrimText(text);
  if (trimmed.empty() && param.optional) return std::monostate{};
  switch (param.type) {
    case TArgType::Int32:
      return ParseWhole<int32_t>(param.name, trimmed,
                                 "a whole number from -2147483648 to 2147483647");
    case TArgType::Int64:
      return ParseWhole<int64_t>(param.name, trimmed, "a whole 64-bit number");
    case TArgType::Float:
      return ParseWhole<double>(param.name, trimmed, "a finite number");
    case TArgType::Text:
    case TArgType::JObject:
      break;
  }
  return std::string(text);
}

TArgList GetUrlParams(TController& instance, std::string_view key, std::string_view path,
                      const TRequest& request, const TRouteItem& item, const TActionInfo& action) {
  TArgList args;
  args.reserve(action.params.size());
  const auto argument = [&](const TActionParam& param, std::string_view text) -> TArgValue {
    if (param.type == TArgType::JObject) return instance.InputToJSON();
    return ConvertParam(param, text);
  };
  // With routeUrl "/user/" and key "list", the path "/user/list" has 6 + 4 = 10 characters and
  // binds by name; "/user/list/7" has 12 and binds by segment.
  if (path.size() == item.routeUrl.size() + key.size()) {
    const std::string method = request.Method();
    const bool get = method == "GET" || method == "HEAD";
    TJsonValue body;
    const bool json = !get && !action.params.empty() && ReadJsonBody(request, body);
    for (const TActionParam& param : action.params) {
      std::string text;
      if (param.type != TArgType::JObject) {
        if (json) {
          text = JsonMemberText(body, param.name);
        } else if (!get) {
          text = request.ContentFields().Values(param.name);
        }
        // A body value that is missing, null or empty falls back to the query, so the body wins
        // only when it has text.
        if (text.empty()) text = request.QueryFields().Values(param.name);
      }
      args.push_back(argument(param, text));
    }
    return args;
  }
  const std::string_view rest =
      path.size() > item.routeUrl.size() ? path.substr(item.routeUrl.size()) : std::string_view();
  const std::vector<std::string> segments = SplitDelimited(rest, '/');
  const std::vector<std::string> names = SplitDelimited(item.getMethodTpl(key), '/');
  TNameValueList bound;
  // The first segment is the action key, hence the + 1. For "list/7" under a template "list/:id",
  // ":id" is bound to "7", and the parameter id looks it up below with the colon put in front.
  for (size_t i = 0; i < action.params.size() && i + 1 < segments.size(); ++i) {
    if (i + 1 >= names.size()) {
      throw TUnboundSegments("more path segments than the route template binds");
    }
    bound.Set(names[i + 1], segments[i + 1]);
  }
  for (const TActionParam& param : action.params) {
    args.push_back(argument(param, bound.Get(":" + param.name)));
  }
  return args;
}

}  // namespace quorlin
