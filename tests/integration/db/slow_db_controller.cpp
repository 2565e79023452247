// Controllers built only into the database-workers suite's server (target
// quorlin_db_workers_server), never into the product: one whose actions wait
// on PostgreSQL (declared with UsesDatabase, so they run on the database
// workers) and one that needs no database.
#include <stdexcept>
#include <string>

#include "db/bound_query.h"
#include "db/db.h"
#include "route/controller.h"

namespace quorlin::testing {

class TSlowDbController : public TController {
 public:
  // Waits `seconds` in the database, then answers "slept".
  std::string sleep(const std::string& seconds) {
    TDB db;
    const IDataSet rows =
        QueryBound(db, "select pg_sleep($1::float8) as done", {BindText(seconds)});
    if (!rows) {
      Response->SetStatusCode(500);
      return "failed";
    }
    return "slept";
  }
  // Reads from the database, then fails.
  std::string fail() {
    TDB db;
    db.Query("select 1 as one");
    throw std::runtime_error("the deferred action failed on purpose");
  }
};

QUORLIN_CONTROLLER(TSlowDbController, TController) {
  c.Route("slow", "slow");
  c.UsesDatabase();
  c.Get("sleep", &TSlowDbController::sleep, {"seconds"});
  c.Get("fail", &TSlowDbController::fail);
}

class TQuickController : public TController {
 public:
  std::string ping() { return "pong"; }
};

QUORLIN_CONTROLLER(TQuickController, TController) {
  c.Route("quick", "quick");
  c.Get("ping", &TQuickController::ping);
}

}  // namespace quorlin::testing
