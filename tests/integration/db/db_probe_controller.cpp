// A controller built only into the reconnection suite's server (target
// quorlin_db_probe_server), never into the product: it reads and writes the
// table "probe" of the default database, answering 500 when that fails.
#include <string>

#include "db/db.h"
#include "route/controller.h"

namespace quorlin::testing {

class TDbProbeController : public TController {
 public:
  // A new, empty probe table.
  std::string reset() {
    IConn conn = NewConn();
    conn->DB().ExecSQL("drop table if exists probe");
    conn->DB().ExecSQL("create table probe (k varchar(40))");
    return read();
  }
  // The number of rows.
  std::string read() {
    IConn conn = NewConn();
    const IDataSet rows = conn->DB().Query("select count(*) as n from probe");
    return rows ? rows->GetS("n") : Failed();
  }
  // One row more, keyed by the parameter k.
  std::string write() {
    IConn conn = NewConn();
    const int32_t added =
        conn->DB().ExecSQL("insert into probe (k) values (" + Q(Input("k")) + ")");
    return added == 1 ? "ok" : Failed();
  }
  // "key rows" lines, one per key.
  std::string tally() {
    IConn conn = NewConn();
    const IDataSet rows = conn->DB().Query("select k, count(*) as n from probe group by k");
    if (!rows) return Failed();
    std::string text;
    for (rows->DS()->First(); !rows->DS()->Eof(); rows->DS()->Next()) {
      text += rows->GetS("k") + " " + rows->GetS("n") + "\n";
    }
    return text;
  }
  // Needs no database.
  std::string ping() { return "pong"; }

 private:
  std::string Failed() {
    Response->SetStatusCode(500);
    return "failed";
  }
};

QUORLIN_CONTROLLER(TDbProbeController, TController) {
  c.Route("probe", "probe");
  c.Action("reset", &TDbProbeController::reset);
  c.Action("read", &TDbProbeController::read);
  c.Action("write", &TDbProbeController::write);
  c.Action("tally", &TDbProbeController::tally);
  c.Action("ping", &TDbProbeController::ping);
}

}  // namespace quorlin::testing
