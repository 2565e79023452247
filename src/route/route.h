// The route table: maps a request path to a controller class and an action.
// A route key is a path prefix such as "/user/"; a path belongs to the route
// whose key is its longest matching prefix (letter case ignored), and the path
// segment after the key names the action ("index" when there is none).
//
// Start-up contract for the host:
//   Route().RegisterRoutes();   // once, before the configuration is loaded:
//                               // registers every declared controller class
//   THTTPServer server(DispatchRequest);  // route/dispatch.h answers requests
//
// Thread safety: the table is written only by RegisterRoutes, on the start-up
// thread before any request; afterwards it is read from many request threads
// at once without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_lists.h"
#include "route/controller_registry.h"
#include "route/route_attribute.h"

namespace quorlin {

class TRequest;
class TResponse;

// One route key and the action mappings recorded under it.
class TRouteItem {
 public:
  TRouteItem(const TControllerClass& action, std::string templates, std::string key)
      : tplPath(std::move(templates)), routeUrl(std::move(key)), ActoinClass(&action) {}

  // The action name for a URL key: the mapped action, else empty when the key
  // is an action that is reachable only under a route template of its own,
  // else the key itself.
  std::string getMethod(std::string_view methodname) const;
  // The route template ("detail/:id") of the action a URL key designates; empty
  // when the key maps no action.
  std::string getMethodTpl(std::string_view methodname) const;
  // The method restriction of a URL key, upper case; empty for any method.
  std::string getMethodType(std::string_view methodname) const;
  // The controller class's action of that name (letter case ignored; the
  // class's own declaration before a base class's); null when none.
  const TActionInfo* ActionMethod(std::string_view methodname) const;

  TNameValueList MethodList;     // URL key -> action name
  TNameValueList HttpMethod;     // URL key -> method restriction
  TNameValueList locMethodList;  // action name -> route template
  std::string tplPath;           // template folder of the controller
  std::string routeUrl;          // the route key, e.g. /user/
  const TControllerClass* ActoinClass;
};

class TRoute {
 public:
  // A table over the process-wide controller registry, or over `registry`.
  TRoute();
  explicit TRoute(TControllerRegistry& registry) : registry_(registry) {}
  TRoute(const TRoute&) = delete;
  TRoute& operator=(const TRoute&) = delete;

  // The start-up scan: resolves the registry, then for each class in
  // registration order records its class-level routes and the method-level
  // routes of all its actions (own and inherited). A class without a
  // class-level route gets no routes. Replaces anything registered before.
  void RegisterRoutes();

  // Creates the route of `routeUrl` (prefixed with the configured App) or, when
  // it exists, records the action `locUrl` under the URL key taken from `rqUrl`.
  void SetRoute(std::string_view routeUrl, const TControllerClass& Action, std::string_view tplPath,
                std::string_view rqUrl, std::string_view locUrl, std::string_view httpMethod);

  // Resolves a path. On success `route` receives the trimmed path and `method`
  // the action segment ("index" when empty); on failure both are untouched and
  // the result is null.
  const TRouteItem* GetRoute(std::string_view url, std::string& route, std::string& method) const;

  // The route keys, longest first (every key precedes the keys that are its
  // proper prefixes).
  const std::vector<std::string>& listkey() const { return listkey_; }
  const std::vector<std::unique_ptr<TRouteItem>>& list() const { return list_; }

  // The table as the operator reads it: one line per route key, in
  // registration order, "/user/ TUserController: list any, detail GET
  // detail/:id, save POST" (each action with the method it answers, "any"
  // when it answers every method, and its route template when it has one
  // other than its name). Empty before RegisterRoutes.
  std::vector<std::string> Describe() const;

  // A request summary for logging (class, masked token, API, query, content);
  // returns GetTickCount.
  static uint32_t GetTick(std::string_view class_name, const TRequest& request, std::string& msg);
  // Milliseconds since the system started.
  static uint32_t GetTickCount();

 private:
  bool RouteExists(std::string_view key) const;
  TRouteItem* FindRoute(std::string_view url) const;

  TControllerRegistry& registry_;
  std::vector<std::unique_ptr<TRouteItem>> list_;
  std::vector<std::string> listkey_;
};

// The process-wide route table.
TRoute& Route();

}  // namespace quorlin
