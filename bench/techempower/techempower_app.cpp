// The application of the TechEmpower-style benchmark, written as any Quorlin
// application is: two controllers and their declarations, the database through
// TDB with bound values, the fortunes page through a template
// (bench/techempower/view/fortunes.html, copied into the site by run.sh). The
// controller that waits on the database says so (UsesDatabase), so that its
// actions run on the server's database workers.
//
//   /te/json          {"message":"Hello, World!"}, an object serialised per request
//   /te/plaintext     Hello, World! as text/plain
//   /world/db         one random row of World as {"id":..,"randomNumber":..}
//   /world/queries    ?queries=N (1 to 500; anything else counts as 1 or 500):
//                     N random rows as a JSON array
//   /world/fortunes   the Fortune rows and one added at request time, sorted by
//                     message, as an HTML table
//   /world/updates    ?queries=N: N random rows, each given a new random number
//                     that is stored, as a JSON array
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "db/bound_query.h"
#include "db/db.h"
#include "route/controller.h"

namespace techempower {

using quorlin::BindInt;
using quorlin::IDataSet;
using quorlin::TBindValue;

constexpr std::string_view kSelectWorld =
    R"(select id, randomnumber as "randomNumber" from world where id = $1)";
constexpr std::string_view kUpdateWorld = "update world set randomnumber = $2 where id = $1";

// 1 to 10,000, from a generator of the thread seeded once.
int32_t RandomId() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<int32_t>(generator() % 10000) + 1;
}

// The count of ?queries=: a whole number kept within 1 to 500, 1 when it is
// absent or no number.
size_t QueryCount(const std::string& text) {
  int64_t count = 1;
  try {
    count = text.empty() ? 1 : std::stoll(text);
  } catch (const std::exception&) {
    count = 1;
  }
  return static_cast<size_t>(std::clamp<int64_t>(count, 1, 500));
}

class TBenchController : public quorlin::TController {
 public:
  quorlin::IJObject json() {
    quorlin::IJObject answer = quorlin::NewJObject();
    answer->SetS("message", "Hello, World!");
    return answer;
  }

  void plaintext() {
    Response->SetContentType("text/plain");
    Response->SetContent("Hello, World!");
  }
};

QUORLIN_CONTROLLER(TBenchController, quorlin::TController) {
  c.Route("te");
  c.Get("json", &TBenchController::json);
  c.Get("plaintext", &TBenchController::plaintext);
}

class TWorldController : public quorlin::TController {
 public:
  std::string db() {
    quorlin::TDB db;
    const IDataSet row = quorlin::QueryBound(db, kSelectWorld, {BindInt(RandomId())});
    if (!row || row->isEmpty()) throw std::runtime_error("World row not read");
    return row->toJSONObject();
  }

  std::string queries(const std::string& queries) {
    quorlin::TDB db;
    return JsonArrayOf(quorlin::QueryEach(db, kSelectWorld, RandomIds(QueryCount(queries))));
  }

  std::string updates(const std::string& queries) {
    quorlin::TDB db;
    const std::vector<IDataSet> rows =
        quorlin::QueryEach(db, kSelectWorld, RandomIds(QueryCount(queries)));
    if (rows.empty()) throw std::runtime_error("World rows not read");
    // Stored in the order of their keys, so that two requests updating the
    // same rows take their locks in the same order and never deadlock.
    std::vector<std::vector<TBindValue>> changes;
    for (const IDataSet& row : rows) {
      row->DS()->First();
      const int32_t id = row->DS()->GetI("id");
      const int32_t number = RandomId();
      row->DS()->Edit();
      row->DS()->SetI("randomNumber", number);
      row->DS()->Post();
      changes.push_back({BindInt(id), BindInt(number)});
    }
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) {
      return std::stoll(*a[0].text) < std::stoll(*b[0].text);
    });
    if (!quorlin::ExecEach(db, kUpdateWorld, changes))
      throw std::runtime_error("World not updated");
    return JsonArrayOf(rows);
  }

  void fortunes() {
    std::vector<std::pair<int32_t, std::string>> fortunes;
    {
      quorlin::TDB db;
      const IDataSet rows = quorlin::QueryBound(db, "select id, message from fortune", {});
      if (!rows) throw std::runtime_error("Fortune rows not read");
      quorlin::TDSMemTable& table = *rows->DS();
      for (table.First(); !table.Eof(); table.Next()) {
        fortunes.emplace_back(table.GetI("id"), table.GetS("message"));
      }
    }
    fortunes.emplace_back(0, "Additional fortune added at request time.");
    std::sort(fortunes.begin(), fortunes.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    quorlin::TJsonValue list = quorlin::TJsonValue::Array();
    for (auto& [id, message] : fortunes) {
      quorlin::TJsonValue& item = list.Append(quorlin::TJsonValue::Object());
      item.Add("id", quorlin::TJsonValue::Number(std::to_string(id)));
      item.Add("message", quorlin::TJsonValue::String(std::move(message)));
    }
    SetAttr("fortunes", std::move(list));
    Show("fortunes");
  }

 private:
  static std::vector<std::vector<TBindValue>> RandomIds(size_t count) {
    std::vector<std::vector<TBindValue>> ids(count);
    for (std::vector<TBindValue>& id : ids) id.push_back(BindInt(RandomId()));
    return ids;
  }

  static std::string JsonArrayOf(const std::vector<IDataSet>& rows) {
    if (rows.empty()) throw std::runtime_error("World rows not read");
    std::string json = "[";
    for (const IDataSet& row : rows) {
      if (json.size() > 1) json += ',';
      json += row->toJSONObject();
    }
    return json + "]";
  }
};

QUORLIN_CONTROLLER(TWorldController, quorlin::TController) {
  c.Route("world", "world");
  c.UsesDatabase();
  c.Get("db", &TWorldController::db);
  c.Get("queries", &TWorldController::queries, {"queries"});
  c.Get("updates", &TWorldController::updates, {"queries"});
  c.Get("fortunes", &TWorldController::fortunes);
}

}  // namespace techempower
