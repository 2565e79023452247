// A controller built only into the test server (target quorlin_test_server),
// never into the product: it tells a test the verification code its session
// was last issued, so that tests can sign in as an operator would.
#include <string>

#include "route/controller.h"

namespace quorlin::testing {

class TTestVCodeController : public TController {
 public:
  std::string vcode() { return Session()->getValue("vcode"); }
};

QUORLIN_CONTROLLER(TTestVCodeController, TController) {
  c.Route("test", "test");
  c.Action("vcode", &TTestVCodeController::vcode);
}

}  // namespace quorlin::testing
