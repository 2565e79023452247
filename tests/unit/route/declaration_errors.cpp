// Declarations that must not compile, one per value of DECLARATION_CASE (0 is
// a sound declaration, so that a failure of the others is their own). The
// test runs the compiler on this file and expects the readable message.
#include <cstdint>
#include <optional>
#include <string>

#include "route/controller_registry.h"

namespace quorlin {

class TController {};

struct TAnyResult {};

class TProbeController : public TController {
 public:
  std::string two(int32_t a, std::string b) { return b + std::to_string(a); }
  std::string maybe(std::optional<int64_t> a) { return a ? "a" : ""; }
  TAnyResult other() { return {}; }
};

inline void DeclareProbe(TControllerDeclaration<TProbeController>& c) {
#if DECLARATION_CASE == 0
  c.Action("two", &TProbeController::two, {"a", "b"});
  c.Post("maybe", &TProbeController::maybe, {"a"});
#elif DECLARATION_CASE == 1
  c.Action("two", &TProbeController::two, {"a"});
#elif DECLARATION_CASE == 2
  c.Action("two", &TProbeController::two);
#elif DECLARATION_CASE == 3
  c.Action("other", &TProbeController::other);
#endif
}

}  // namespace quorlin
