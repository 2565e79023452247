// The notes application as a developer writes it with a CRUD block: this class
// and its declaration are the whole of it. Built into the CRUD suite's server
// (this folder) and the CRUD benchmark's server (bench/crud/), so that the
// benchmark measures the application the suite checks.
#include "route/controller.h"

namespace quorlin::testing {

class TNotesController : public TController {};

QUORLIN_CONTROLLER(TNotesController, TController) {
  c.Route("notes");
  c.Crud("notes", {.key = "id",
                   .fields = {"title", "body"},
                   .required = {"title"},
                   .search = {"title", "body"},
                   .order = {"id", "title"}});
}

}  // namespace quorlin::testing
