// The controller class registry: what the framework knows about each controller
// class (its name, its base, a factory, its class-level routes and its actions
// with their parameter names and types and their result kinds).
//
// A controller class is declared with one block beside it:
//
//   class TUserController : public TController {
//    public:
//     std::string list(int32_t page);
//     IJObject detail(int32_t id);
//   };
//
//   QUORLIN_CONTROLLER(TUserController, TController) {
//     c.Route("user", "user");                          // route key /user/, templates in user
//     c.Action("list", &TUserController::list, {"page"});
//     c.Action("detail", &TUserController::detail, {"id"},
//              {TMURL("detail/:id", THTTPMethod::_GET)});
//     c.Post("save", &TUserController::save, {"name"}); // answers POST only
//   }
//
// c.Crud(table, {...}) adds the actions list, one, create, update and delete
// on a table in one line (route/crud.h). c.UsesDatabase() says that the
// class's actions wait on a database server: the server runs them on its
// database workers, not on an I/O thread.
//
// Parameter types are taken from the member function: std::string (text),
// int32_t, int64_t, double (floating-point), std::optional of one of these
// (a parameter that may be absent), or IJObject (the request's parameters as
// one object). The names are as many as the parameters: a different count does
// not compile. Result kinds likewise: void, std::string, IJObject, IJArray, a
// data set handle (a shared pointer to a type with toJSONArray()) or a result
// record (a type with `code` and `message` members, such as TResData); any
// other result type does not compile.
//
// Binding (route/action_arguments.h GetUrlParams): a parameter reads the form field,
// then the query field of its name, or for a JSON body the member of its name;
// a blank value counts as absent. An absent std::string is "", an absent
// std::optional is empty; a number parameter that is absent, or whose text is
// not a whole number of its type, answers 400 naming the parameter.
// A class inherits the actions of its declared base; its own action of the
// same name (letter case ignored) is preferred.
//
// The block only records the declaration while the program loads; nothing is
// read from it until TRoute::RegisterRoutes resolves the registry at start-up,
// so the order in which source files are initialised does not matter. Classes
// are registered in a fixed order: by source file name, then by their order in
// the file. A block must be linked into the program: controllers kept in a
// static library need that library linked whole-archive.
//
// Thread safety: declarations and Resolve happen on the start-up thread before
// any request; afterwards the registry is only read, from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "route/crud.h"
#include "route/route_attribute.h"

namespace quorlin {

class TController;

enum class TArgType : uint8_t { Text, Int32, Int64, Float, JObject };
enum class TResultKind : uint8_t { None, Text, JObject, JArray, DataSet, ResData };

// One bound argument, of the parameter's declared type; std::monostate for an
// optional parameter that is absent.
using TArgValue = std::variant<std::monostate, std::string, int32_t, int64_t, double, IJObject>;
using TArgList = std::vector<TArgValue>;

// What an action answered: its kind and, except for None, the body text.
struct TActionResult {
  TResultKind kind = TResultKind::None;
  std::string body;
};

struct TActionParam {
  std::string name;
  TArgType type = TArgType::Text;
  bool optional = false;  // declared as std::optional<...>: may be absent
};

struct TActionInfo {
  std::string name;
  std::vector<TActionParam> params;
  TResultKind result = TResultKind::None;
  std::vector<TMURL> routes;  // method-level route attributes
  // Calls the action on a controller of the declaring class (or one derived
  // from it). Requires one argument per parameter, of its declared type.
  std::function<TActionResult(TController&, TArgList&)> invoke;
};

struct TControllerClass {
  std::string name;
  std::type_index type = typeid(void);
  std::type_index base_type = typeid(void);
  const TControllerClass* base = nullptr;  // null for TController itself
  // A new instance, not yet initialised (the pipeline calls CreateController).
  std::function<std::unique_ptr<TController>()> factory;
  std::vector<TMURL> routes;         // class-level route attributes
  std::vector<TActionInfo> actions;  // declared by this class itself
  // Declared with c.UsesDatabase(): see UsesDatabase.
  bool uses_database = false;

  // Whether the actions of this class wait on a database, as this class or a
  // base declares: the server then runs them on its database workers
  // (Server.DatabaseWorkers) rather than on an I/O thread.
  bool UsesDatabase() const;

  // The action named `name` (letter case ignored): the class's own, else the
  // nearest base's; null when none.
  const TActionInfo* FindAction(std::string_view name) const;
  // Own actions, then inherited ones that no nearer class declares again.
  std::vector<const TActionInfo*> AllActions() const;
};

// The JSON body of a result record: {"code":<code>, "message":"<message>"},
// the message escaped as the body of a JSON string (quote, backslash and
// characters below 32; everything else as it is).
std::string ResultRecordJson(int64_t code, std::string_view message);

namespace registry_detail {

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
concept DataSetHandle = IsSharedPtr<T>::value && requires(const T& set) {
  { set->toJSONArray() } -> std::convertible_to<std::string>;
};

template <class T>
concept ResultRecord = requires(const T& record) {
  { record.code } -> std::convertible_to<int64_t>;
  { record.message } -> std::convertible_to<std::string_view>;
};

// The owner, result and parameter types of a member function pointer.
template <class Owner, class R, class... A>
struct Signature {};
template <class Method>
struct MemberTraits;
template <class Owner, class R, class... A>
struct MemberTraits<R (Owner::*)(A...)> {
  using Signature = registry_detail::Signature<Owner, R, A...>;
};
template <class Owner, class R, class... A>
struct MemberTraits<R (Owner::*)(A...) const> {
  using Signature = registry_detail::Signature<Owner, R, A...>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The parameter type without std::optional, const and reference.
template <class A>
struct PlainParam {
  using type = std::remove_cvref_t<A>;
};
template <class A>
requires IsOptional<std::remove_cvref_t<A>>::value struct PlainParam<A> {
  using type = typename std::remove_cvref_t<A>::value_type;
};

template <class>
inline constexpr bool kUnsupported = false;

template <class A>
constexpr TArgType ParamTypeOf() {
  using T = typename PlainParam<A>::type;
  if constexpr (IsOptional<std::remove_cvref_t<A>>::value && std::is_same_v<T, IJObject>) {
    static_assert(kUnsupported<A>,
                  "an IJObject action parameter is never absent: drop std::optional");
    return TArgType::JObject;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return TArgType::Text;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return TArgType::Int32;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return TArgType::Int64;
  } else if constexpr (std::is_same_v<T, double>) {
    return TArgType::Float;
  } else {
    static_assert(std::is_same_v<T, IJObject>,
                  "action parameters are std::string, int32_t, int64_t, double (each possibly "
                  "std::optional) or IJObject");
    return TArgType::JObject;
  }
}

// Throws for the null handles that an action must not answer with.
template <class P>
const P& NotNull(const P& handle, const char* what) {
  if (!handle) throw std::runtime_error(std::string("action returned a null ") + what);
  return handle;
}

template <class R>
constexpr TResultKind ResultKindOf() {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_void_v<T>) {
    return TResultKind::None;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return TResultKind::Text;
  } else if constexpr (std::is_same_v<T, IJObject>) {
    return TResultKind::JObject;
  } else if constexpr (std::is_same_v<T, IJArray>) {
    return TResultKind::JArray;
  } else if constexpr (DataSetHandle<T>) {
    return TResultKind::DataSet;
  } else {
    static_assert(ResultRecord<T>,
                  "an action returns void, std::string, IJObject, IJArray, a data set handle "
                  "(std::shared_ptr to a type with toJSONArray()) or a result record (a type "
                  "with code and message members)");
    return TResultKind::ResData;
  }
}

template <class R>
TActionResult ToActionResult(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, std::string>) {
    return {TResultKind::Text, std::forward<R>(result)};
  } else if constexpr (std::is_same_v<T, IJObject>) {
    return {TResultKind::JObject, NotNull(result, "object")->toJSON()};
  } else if constexpr (std::is_same_v<T, IJArray>) {
    return {TResultKind::JArray, NotNull(result, "array")->toJSON()};
  } else if constexpr (DataSetHandle<T>) {
    return {TResultKind::DataSet, NotNull(result, "data set")->toJSONArray()};
  } else {
    return {TResultKind::ResData, ResultRecordJson(result.code, result.message)};
  }
}

// The argument for a parameter of type A: a reference into the bound value, or
// for std::optional a new optional, empty when the value is absent.
template <class A>
decltype(auto) ArgAs(TArgValue& value) {
  using T = std::remove_cvref_t<A>;
  if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    return std::holds_alternative<V>(value) ? T(std::get<V>(value)) : T();
  } else {
    return std::get<T>(value);
  }
}

template <class C, class Call, class... A, size_t... I>
TActionResult Invoke(TController& controller, TArgList& args, Call call,
                     std::index_sequence<I...> /*indices*/) {
  if (args.size() != sizeof...(A)) throw std::logic_error("wrong number of action arguments");
  C& self = static_cast<C&>(controller);
  if constexpr (std::is_void_v<decltype(call(self, ArgAs<A>(args[I])...))>) {
    call(self, ArgAs<A>(args[I])...);
    return {};
  } else {
    return ToActionResult(call(self, ArgAs<A>(args[I])...));
  }
}

}  // namespace registry_detail

// Stands for "no parameter names" ({}) before the route attributes of an
// action without parameters.
struct TNoParams {};

// The declaration block's view of one class: collects its routes and actions.
template <class C>
class TControllerDeclaration {
 public:
  explicit TControllerDeclaration(TControllerClass& target) : target_(target) {}

  // A class-level route attribute: the route key and the template folder.
  void Route(std::string_view routeUrl, std::string_view tplPath = {},
             THTTPMethod method = THTTPMethod::_ALL) {
    target_.routes.emplace_back(routeUrl, tplPath, method);
  }

  // An action: its name, its member function (of C or one of C's bases), the
  // names of its parameters in order ({} or nothing when it has none), and its
  // method-level route attributes.
  template <class Method>
  void Action(std::string name, Method method, TNoParams /*params*/ = {},
              std::initializer_list<TMURL> routes = {}) {
    Declare<0>(std::move(name), method, nullptr, routes, THTTPMethod::_ALL);
  }
  template <class Method, size_t N>
  void Action(std::string name, Method method, const std::string_view (&params)[N],
              std::initializer_list<TMURL> routes = {}) {
    Declare<N>(std::move(name), method, params, routes, THTTPMethod::_ALL);
  }

  // An action that answers only GET (and HEAD), or only POST: as Action, with
  // that method restriction on each route attribute that names no method (and
  // on the action's own name when there are no route attributes).
  template <class Method>
  void Get(std::string name, Method method, TNoParams /*params*/ = {},
           std::initializer_list<TMURL> routes = {}) {
    Declare<0>(std::move(name), method, nullptr, routes, THTTPMethod::_GET);
  }
  template <class Method, size_t N>
  void Get(std::string name, Method method, const std::string_view (&params)[N],
           std::initializer_list<TMURL> routes = {}) {
    Declare<N>(std::move(name), method, params, routes, THTTPMethod::_GET);
  }
  template <class Method>
  void Post(std::string name, Method method, TNoParams /*params*/ = {},
            std::initializer_list<TMURL> routes = {}) {
    Declare<0>(std::move(name), method, nullptr, routes, THTTPMethod::_POST);
  }
  template <class Method, size_t N>
  void Post(std::string name, Method method, const std::string_view (&params)[N],
            std::initializer_list<TMURL> routes = {}) {
    Declare<N>(std::move(name), method, params, routes, THTTPMethod::_POST);
  }

  // The CRUD actions on `table` (route/crud.h).
  void Crud(const std::string& table, const TCrudSpec& spec) {
    AddCrudActions(target_, table, spec);
  }

  // Declares that the class's actions (and those of classes derived from it)
  // wait on a database, so that they run on the server's database workers
  // while the I/O threads serve other connections. An action keeps its
  // request, response and session as it would on an I/O thread; its
  // database handles work as anywhere.
  void UsesDatabase() { target_.uses_database = true; }

 private:
  template <size_t N, class Method>
  void Declare(std::string name, Method method, const std::string_view* params,
               std::initializer_list<TMURL> routes, THTTPMethod only) {
    std::vector<TMURL> restricted(routes.begin(), routes.end());
    if (only != THTTPMethod::_ALL) {
      if (restricted.empty()) restricted.emplace_back(only);
      for (TMURL& route : restricted) {
        if (route.httpMethod == THTTPMethod::_ALL) route.httpMethod = only;
      }
    }
    AddMember<N>(std::move(name), method, params, std::move(restricted),
                 typename registry_detail::MemberTraits<Method>::Signature{});
  }

  template <size_t N, class Method, class Owner, class R, class... A>
  void AddMember(std::string name, Method method, const std::string_view* params,
                 std::vector<TMURL> routes,
                 registry_detail::Signature<Owner, R, A...> /*signature*/) {
    static_assert(N == sizeof...(A),
                  "an action declares one parameter name for each parameter of its member "
                  "function, in order");
    static_assert(std::is_base_of_v<Owner, C>, "the action must be a member of the class");
    const auto call = [method](Owner& self, auto&&... args) -> R {
      return (self.*method)(std::forward<decltype(args)>(args)...);
    };
    TActionInfo info;
    info.name = std::move(name);
    constexpr TArgType types[] = {registry_detail::ParamTypeOf<A>()..., TArgType::Text};
    constexpr bool optional[] = {registry_detail::IsOptional<std::remove_cvref_t<A>>::value...,
                                 false};
    for (size_t i = 0; i < N; ++i) {
      info.params.push_back({std::string(params[i]), types[i], optional[i]});
    }
    info.routes = std::move(routes);
    info.result = registry_detail::ResultKindOf<R>();
    info.invoke = [call](TController& controller, TArgList& args) {
      return registry_detail::Invoke<Owner, decltype(call), A...>(controller, args, call,
                                                                  std::index_sequence_for<A...>{});
    };
    target_.actions.push_back(std::move(info));
  }

  TControllerClass& target_;
};

class TControllerRegistry {
 public:
  TControllerRegistry() = default;
  TControllerRegistry(const TControllerRegistry&) = delete;
  TControllerRegistry& operator=(const TControllerRegistry&) = delete;

  // Records the declaration of class C (derived from Base); `declare` fills in
  // its routes and actions when the registry is resolved. `file` and `line`
  // place it in the registration order.
  template <class C, class Base>
  void Declare(std::string name, void (*declare)(TControllerDeclaration<C>&), std::string file = {},
               int line = 0) {
    static_assert(std::is_base_of_v<TController, Base> && std::is_base_of_v<Base, C>,
                  "a controller derives from TController or another controller");
    static_assert(std::is_default_constructible_v<C>, "a controller needs a default constructor");
    TPending pending;
    pending.file = std::move(file);
    pending.line = line;
    pending.sequence = pending_.size();
    pending.build = [name = std::move(name), declare](TControllerClass& target) {
      target.name = name;
      target.type = typeid(C);
      target.base_type = typeid(Base);
      target.factory = [] { return std::unique_ptr<TController>(std::make_unique<C>()); };
      TControllerDeclaration<C> declaration(target);
      declare(declaration);
    };
    pending_.push_back(std::move(pending));
  }

  // Builds the class list from the declarations: TController first, then every
  // declared class in registration order, each linked to its base. Throws
  // std::logic_error for a class whose base is not declared. Runs again from
  // scratch when called again.
  void Resolve();

  // The classes in registration order (valid after Resolve).
  const std::vector<std::unique_ptr<TControllerClass>>& Classes() const { return classes_; }
  const TControllerClass* Find(std::string_view name) const;

 private:
  struct TPending {
    std::string file;
    int line = 0;
    size_t sequence = 0;
    std::function<void(TControllerClass&)> build;
  };
  std::vector<TPending> pending_;
  std::vector<std::unique_ptr<TControllerClass>> classes_;
};

// The process-wide registry that declaration blocks write to.
TControllerRegistry& ControllerRegistry();

// Records a declaration block in the process-wide registry while the program loads.
template <class C, class Base>
struct TControllerRegistrar {
  TControllerRegistrar(const char* name, void (*declare)(TControllerDeclaration<C>&),
                       const char* file, int line) {
    ControllerRegistry().Declare<C, Base>(name, declare, file, line);
  }
};

}  // namespace quorlin

#define QUORLIN_CAT_INNER(a, b) a##b
#define QUORLIN_CAT(a, b) QUORLIN_CAT_INNER(a, b)

// Declares a controller class; the block that follows receives `c`, a
// TControllerDeclaration<Class>&, on which it lists routes and actions.
#define QUORLIN_CONTROLLER(Class, Base) \
  QUORLIN_CONTROLLER_AT(Class, Base, QUORLIN_CAT(QuorlinDeclare_, __COUNTER__))
#define QUORLIN_CONTROLLER_AT(Class, Base, Fn)                                            \
  static void Fn(::quorlin::TControllerDeclaration<Class>& c);                            \
  [[maybe_unused]] static const ::quorlin::TControllerRegistrar<Class, Base> QUORLIN_CAT( \
      Fn, _registrar){#Class, &Fn, __FILE__, __LINE__};                                   \
  static void Fn([[maybe_unused]] ::quorlin::TControllerDeclaration<Class>& c)
