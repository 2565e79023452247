/*
 * Builds the route table at start-up and resolves request paths against it. RegisterRoutes passes
 * the class-level routes to SetRoute first, which creates the items, then the action routes, which
 * fill an item's three name lists. list_ keeps the items in registration order, while listkey_
 * holds the same keys sorted so that a longer key precedes its own prefixes; FindRoute relies on
 * that order to stop at the first match. GetRoute then cuts the action segment from the path, and
 * the item's lookups turn that segment into an action, a template and a method restriction.
 */
#include "route/route.h"

#include <algorithm>
#include <chrono>

#include "config/config.h"
#include "http/fields.h"
#include "http/request.h"
#include "route/controller.h"

namespace quorlin {

namespace {

// Case-insensitive "text starts with prefix".
bool StartsWithText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Negated case-insensitive comparison: keys sort in descending order, so a key
// comes before every key that is a proper prefix of it.
bool CompareRouteKeys(const std::string& a, const std::string& b) {
  // Upper-casing both sides keeps the order in step with the matching in FindRoute, which ignores
  // letter case.
  return UpperCase(a) > UpperCase(b);
}

}  // namespace

std::string TRouteItem::getMethod(std::string_view methodname) const {
  // For an action detail routed as "view/:id", the key "view" gives "detail", while "detail"
  // itself gives empty text. A key found in neither list comes back unchanged, with no check that
  // the class has such an action.
  if (std::string action = MethodList.Get(methodname); !action.empty()) return action;
  if (!locMethodList.Get(methodname).empty()) return {};
  return std::string(methodname);
}

std::string TRouteItem::getMethodTpl(std::string_view methodname) const {
  // Two steps, because templates are filed under the action name: "view" gives "detail", which
  // gives "view/:id".
  const std::string action = MethodList.Get(methodname);
  return action.empty() ? std::string() : locMethodList.Get(action);
}

std::string TRouteItem::getMethodType(std::string_view methodname) const {
  return UpperCase(HttpMethod.Get(methodname));
}

const TActionInfo* TRouteItem::ActionMethod(std::string_view methodname) const {
  return ActoinClass->FindAction(methodname);
}

TRoute::TRoute() : registry_(ControllerRegistry()) {}

void TRoute::RegisterRoutes() {
  registry_.Resolve();
  list_.clear();
  listkey_.clear();
  for (const auto& cls : registry_.Classes()) {
    if (cls->routes.empty()) continue;
    for (const TMURL& attribute : cls->routes) {
      // This call has to come before those for the actions: SetRoute returns right after creating
      // an item, so an action route that arrived first would create the item and its own mapping
      // would not be recorded.
      SetRoute(attribute.routeUrl, *cls, attribute.tplPath, "", "", "");
    }
    // The actions are recorded under the last class-level route of the class.
    const TMURL& route = cls->routes.back();
    for (const TActionInfo* action : cls->AllActions()) {
      for (const TMURL& attribute : action->routes) {
        SetRoute(route.routeUrl, *cls, route.tplPath, attribute.routeUrl, action->name,
                 attribute.getMethodType());
      }
    }
  }
}

void TRoute::SetRoute(std::string_view routeUrl, const TControllerClass& Action,
                      std::string_view tplPath, std::string_view rqUrl, std::string_view locUrl,
                      std::string_view httpMethod) {
  // With App "api" the route "user" becomes "/user/" and then "/api/user/"; a blank route becomes
  // "/api/". App is part of the stored key, so a later change of App leaves existing keys as they
  // are.
  const std::string_view trimmed = TrimText(routeUrl);
  std::string key = (trimmed.empty() || trimmed == "/") ? "/" : "/" + std::string(routeUrl) + "/";
  if (const std::string_view app = TrimText(Config().App); !app.empty()) {
    key = "/" + std::string(app) + key;
  }
  key = ReplaceAllText(ReplaceAllText(key, "///", "/"), "//", "/");

  if (!RouteExists(key)) {
    list_.push_back(std::make_unique<TRouteItem>(Action, std::string(tplPath), key));
    listkey_.push_back(key);
    std::sort(listkey_.begin(), listkey_.end(), CompareRouteKeys);
    return;
  }
  // The URL key: the route URL up to the segment before its first ":" (so
  // "detail/:id" gives "detail"); an attribute without a route URL is reached
  // under the action's own name, which keeps its method restriction.
  std::string url_key(rqUrl.empty() ? locUrl : rqUrl);
  if (const size_t colon = rqUrl.find(':'); colon != std::string_view::npos) {
    // In "detail/:id" the colon is at 7, so six characters are kept and the slash goes too; a
    // colon at 0 gives an empty key.
    url_key = std::string(rqUrl.substr(0, colon == 0 ? 0 : colon - 1));
  }
  // The result is not null here: RouteExists has just found the key, and a key is a prefix of
  // itself.
  TRouteItem* item = FindRoute(key);
  item->MethodList.Set(url_key, locUrl);
  item->locMethodList.Set(locUrl, rqUrl.empty() ? locUrl : rqUrl);
  item->HttpMethod.Set(url_key, httpMethod);
}

namespace {

// "name METHOD[ template]" for each route attribute of an action; one entry
// "name any" for an action without one.
void DescribeAction(const TActionInfo& action, std::string& out) {
  if (action.routes.empty()) {
    out += action.name + " any";
    return;
  }
  bool first = true;
  for (const TMURL& attribute : action.routes) {
    if (!first) out += ", ";
    first = false;
    const std::string method = attribute.getMethodType();
    out += action.name + " " + (method.empty() ? "any" : method);
    if (!attribute.routeUrl.empty() && !SameText(attribute.routeUrl, action.name)) {
      out += " " + attribute.routeUrl;
    }
  }
}

}  // namespace

std::vector<std::string> TRoute::Describe() const {
  std::vector<std::string> lines;
  for (const auto& item : list_) {
    std::string line = item->routeUrl + " " + item->ActoinClass->name + ":";
    bool first = true;
    for (const TActionInfo* action : item->ActoinClass->AllActions()) {
      line += first ? " " : ", ";
      first = false;
      DescribeAction(*action, line);
    }
    if (first) line += " (no actions)";
    lines.push_back(std::move(line));
  }
  return lines;
}

bool TRoute::RouteExists(std::string_view key) const {
  return std::any_of(listkey_.begin(), listkey_.end(),
                     [&](const std::string& existing) { return SameText(existing, key); });
}

TRouteItem* TRoute::FindRoute(std::string_view url) const {
  const std::string with_slash = std::string(url) + "/";
  for (const std::string& key : listkey_) {
    // The second test lets "/user" match the key "/user/". The slash that ends each key keeps
    // "/users" from matching it.
    if (!StartsWithText(url, key) && !StartsWithText(with_slash, key)) continue;
    for (const auto& item : list_) {
      if (item->routeUrl == key) return item.get();
    }
  }
  return nullptr;
}

const TRouteItem* TRoute::GetRoute(std::string_view url, std::string& route,
                                   std::string& method) const {
  url = TrimText(url);
  const TRouteItem* item = FindRoute(url);
  if (item == nullptr) return nullptr;
  route = std::string(url);
  // "/user/detail/7" under "/user/" leaves "detail/7", then "detail". "/user" is shorter than its
  // key, and the size test keeps substr from throwing there; the action is then "index".
  std::string_view rest =
      url.size() > item->routeUrl.size() ? url.substr(item->routeUrl.size()) : std::string_view();
  rest = rest.substr(0, rest.find('/'));
  method = rest.empty() ? "index" : std::string(rest);
  return item;
}

uint32_t TRoute::GetTickCount() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  // The cast wraps after 2^32 milliseconds, about 49.7 days, so elapsed time has to be taken by
  // unsigned 32-bit subtraction, which stays right across one wrap.
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

uint32_t TRoute::GetTick(std::string_view class_name, const TRequest& request, std::string& msg) {
  // The token is a credential: the summary says only whether one came.
  const std::string token = request.Authorization().empty() ? "" : "******";
  const size_t files = request.Files().size();
  const std::string content =
      files == 0 ? "Content：" + request.Content() : "Content：有" + std::to_string(files) + "附件";
  msg = "-------------" + std::string(class_name) + "(开始)------------\r\n" + "token：  " + token +
        "\r\n" + "API：    " + request.Method() + "  " + PercentDecode(request.URL(), true) +
        "\r\n" + "Query：  " + PercentDecode(request.Query(), true) + "\r\n" + content;
  msg = std::string(TrimText(msg));
  return GetTickCount();
}

TRoute& Route() {
  // Built on the first call; the language guards this initialisation, so simultaneous first calls
  // get the same table.
  static TRoute route;
  return route;
}

}  // namespace quorlin
