// Built only into the test server (target quorlin_test_server): a back-office
// page written as a CRUD block, over the factory table the back-office makes.
// It is reached, like every back-office page, through a menu right for its
// prefix "factories".
#include "backoffice/base_controller.h"
#include "route/controller.h"

namespace quorlin::testing {

class TFactoryCrudController : public TBaseController {};

QUORLIN_CONTROLLER(TFactoryCrudController, TBaseController) {
  c.Route("factories");
  c.Crud("tb_factory", {.fields = {"name", "phone", "contact", "address"},
                        .required = {"name"},
                        .search = {"name", "contact"},
                        .order = {"id", "name"}});
}

}  // namespace quorlin::testing
