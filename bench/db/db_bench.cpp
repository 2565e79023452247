// Data-access speed.
//
// 1. Read 10,000 rows of 6 columns from SQLite into a result set and write its
//    JSON array, against a hand-written loop over the raw sqlite3 API that builds
//    the same JSON text (the floor). Batches of the two alternate so that changes
//    in machine load weigh on both alike. Exits non-zero below 0.7x.
// 2. A paged read (page 1,000 of 20 rows, with the total count) of a 1,000,000-row
//    table on SQLite and, when QUORLIN_TEST_PG_* name a server, PostgreSQL,
//    against the same two statements run by the database's own command-line
//    client (sqlite3, psql; their process start included).
// 3. When QUORLIN_TEST_FIREBIRD_* name a server: 10,000 rows of the same table to
//    JSON, and the paged read, on Firebird, each against isql-fb running the same
//    statements (its process start included).
//
// Usage: db_bench [seconds per measurement, default 2]
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../bench_result.h"
#include "common/json.h"
#include "config/config.h"
#include "db/db.h"
#include "db/paging.h"

namespace {

using quorlin::IDataSet;
using quorlin::NewSQL;
using quorlin::TDB;
using quorlin::TDBPool;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 10000;
constexpr int kBigRows = 1000000;
constexpr int kPageNumber = 1000;
constexpr int kPageSize = 20;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of this thread, in seconds: the machine's other load does not
// count against either side.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "db_bench: %s\n", what);
    std::exit(2);
  }
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "db_bench: %s\n", error ? error : "sqlite error");
    std::exit(2);
  }
}

void CreateTables(const std::string& file) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "cannot create the database");
  Exec(db,
       "create table people (id integer primary key, name varchar(40), age integer,"
       " score real, ok boolean, born datetime);"
       "with recursive n(i) as (select 1 union all select i + 1 from n where i < 10000)"
       " insert into people select i, printf('user%05d', i), i % 90, i * 0.25 + 0.1, i % 2,"
       " printf('2024-01-%02d 10:%02d:%02d', i % 28 + 1, i % 60, i % 59) from n;"
       "create table big (id integer primary key, name varchar(40));"
       "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000000)"
       " insert into big select i, 'name ' || i from n;");
  sqlite3_close(db);
}

// The floor: the rows' JSON array straight from the sqlite3 API, with the same
// value forms the result set writes.
std::string RawJson(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "select * from people", -1, &statement, nullptr);
  static const char* const kKeys[] = {
      "{\"id\":", ",\"name\":", ",\"age\":", ",\"score\":", ",\"ok\":", ",\"born\":"};
  std::string out = "[";
  const auto text = [&](int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const int length = sqlite3_column_bytes(statement, column);
    out += '"';
    for (int i = 0; i < length; ++i) {
      if (p[i] == '"' || p[i] == '\\') out += '\\';
      out += p[i];
    }
    out += '"';
  };
  bool first = true;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (!first) out += ',';
    first = false;
    out += kKeys[0];
    out += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    out += kKeys[1];
    text(1);
    out += kKeys[2];
    out += reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
    out += kKeys[3];
    char number[32];
    std::snprintf(number, sizeof number, "%.15g", sqlite3_column_double(statement, 3));
    out += number;
    out += kKeys[4];
    out += sqlite3_column_int(statement, 4) != 0 ? "true" : "false";
    out += kKeys[5];
    text(5);
    out += '}';
  }
  out += ']';
  sqlite3_finalize(statement);
  return out;
}

// Runs `work` in alternating batches with `peer`; returns runs per processor
// second of each.
std::pair<double, double> Alternate(double seconds, const std::function<void()>& work,
                                    const std::function<void()>& peer) {
  constexpr int kBatches = 20;
  double work_time = 0;
  double peer_time = 0;
  long work_runs = 0;
  long peer_runs = 0;
  const auto batch = [&](const std::function<void()>& run, double& time, long& runs) {
    const double start = ThreadSeconds();
    do {
      run();
      ++runs;
    } while (ThreadSeconds() - start < seconds / kBatches);
    time += ThreadSeconds() - start;
  };
  for (int i = 0; i < kBatches; ++i) {
    batch(work, work_time, work_runs);
    batch(peer, peer_time, peer_runs);
  }
  return {work_runs / work_time, peer_runs / peer_time};
}

// The median wall time of `runs` calls of `work`, in milliseconds.
double MedianMs(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    work();
    times.push_back(SecondsSince(start) * 1000);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void RunCommand(const std::string& command) {
  Check(std::system((command + " >/dev/null").c_str()) == 0, "command-line client failed");
}

void PagedRead(const char* label, TDB& db, const std::string& client_command) {
  const auto ours = [&] {
    auto sql = NewSQL("big");
    sql->Select("id,name");
    sql->Order("id");
    const IDataSet page = db.Find(sql, kPageNumber, kPageSize);
    Check(page && page->Count() == kBigRows && page->DS()->RecordCount() == kPageSize,
          "paged read gave a wrong result");
  };
  const double ours_ms = MedianMs(15, ours);
  const double client_ms = MedianMs(15, [&] { RunCommand(client_command); });
  std::printf("%-28s quorlin %8.2f ms   client %8.2f ms   ratio %.2fx\n", label, ours_ms, client_ms,
              client_ms / ours_ms);
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Installs `db_config` as the configuration's DBConfig and registers it.
void UseDBConfig(const std::string& db_config) {
  quorlin::EditConfig([&](quorlin::TConfig& config) { config.DBConfig = db_config; });
  quorlin::RegisterConnectionDefs(db_config);
}

// The DBConfig of one server, "main", from its QUORLIN_TEST_<prefix>_* variables.
std::string ServerConfig(const char* driver, const std::string& prefix) {
  const auto env = [&](const char* name) { return Env(("QUORLIN_TEST_" + prefix + name).c_str()); };
  quorlin::TJObject def;
  def.SetS("DriverID", driver);
  def.SetS("Server", env("_HOST"));
  def.SetS("Port", env("_PORT"));
  def.SetS("Database", env("_DATABASE"));
  def.SetS("User_Name", env("_USER"));
  def.SetS("Password", env("_PASSWORD"));
  return "{\"main\":" + def.toJSON() + "}";
}

std::string PagedStatementsText(quorlin::TPageDialect dialect) {
  const quorlin::TPagedStatements statements = quorlin::PagedStatements(
      dialect, "select id,name", " from big", " order by id", kPageNumber, kPageSize);
  return statements.count + ";" + statements.page + ";";
}

// 10,000 rows to JSON and the paged read on Firebird, against isql-fb.
void FirebirdFigures() {
  UseDBConfig(ServerConfig("FB", "FIREBIRD"));
  TDBPool fb_pool(false);
  TDB fb_db(fb_pool);
  Check(fb_db.TryConn(), "cannot reach Firebird");
  fb_db.Conn()->ExecSQL(
      "create table people (id integer primary key, name varchar(40), age integer,"
      " score double precision, ok boolean, born timestamp)");
  fb_db.Conn()->ExecSQL("create table big (id integer primary key, name varchar(40))");
  fb_db.Conn()->ExecSQL(
      "execute block as declare i integer = 1; begin while (i <= 10000) do begin"
      " insert into people values (:i, 'user' || lpad(:i, 5, '0'), mod(:i, 90), :i * 0.25 + 0.1,"
      " mod(:i, 2) = 1, dateadd(mod(:i, 28) day to timestamp '2024-01-01 10:00:00'));"
      " i = i + 1; end end");
  fb_db.Conn()->ExecSQL(
      "execute block as declare i integer = 1; begin while (i <= 1000000) do begin"
      " insert into big values (:i, 'name ' || :i); i = i + 1; end end");

  const std::string isql =
      "isql-fb -q -user " + Env("QUORLIN_TEST_FIREBIRD_USER") + " -password " +
      Env("QUORLIN_TEST_FIREBIRD_PASSWORD") + " " + Env("QUORLIN_TEST_FIREBIRD_HOST") + "/" +
      Env("QUORLIN_TEST_FIREBIRD_PORT") + ":" + Env("QUORLIN_TEST_FIREBIRD_DATABASE");
  const auto json = [&] {
    const IDataSet rows = fb_db.Query("select * from people");
    Check(rows && rows->Count() == kRows, "Firebird read gave a wrong result");
    return rows->toJSONArray();
  };
  const size_t bytes = json().size();
  const double ours_ms = MedianMs(15, [&] { json(); });
  const double client_ms =
      MedianMs(15, [&] { RunCommand("echo 'select * from people;' | " + isql); });
  std::printf("%-28s quorlin %8.2f ms   client %8.2f ms   ratio %.2fx   (%zu bytes)\n",
              "Firebird 10,000 rows -> JSON", ours_ms, client_ms, client_ms / ours_ms, bytes);
  PagedRead("Firebird page 1000 of 20", fb_db,
            "echo '" + PagedStatementsText(quorlin::TPageDialect::kFirebird) + "' | " + isql);
  fb_db.Conn()->ExecSQL("drop table big");
  fb_db.Conn()->ExecSQL("drop table people");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  std::string dir_pattern =
      (std::filesystem::temp_directory_path() / "quorlin-db-bench-XXXXXX").string();
  const std::string dir = mkdtemp(dir_pattern.data());
  const std::string file = dir + "/bench.db";
  CreateTables(file);

  UseDBConfig(R"({"main":{"DriverID":"SQLite","Database":")" + file + R"("}})");
  TDBPool pool(false);
  TDB db(pool);

  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  const auto ours_json = [&] { return db.Query("select * from people")->toJSONArray(); };
  const std::string expected = RawJson(raw);
  Check(ours_json() == expected, "the two JSON texts differ");

  size_t sink = 0;
  const auto [ours_rate, raw_rate] = Alternate(
      seconds, [&] { sink += ours_json().size(); }, [&] { sink += RawJson(raw).size(); });
  sqlite3_close(raw);
  const double ratio = ours_rate / raw_rate;
  std::printf(
      "SQLite 10,000 rows -> JSON    quorlin %8.1f/s   raw sqlite3 %8.1f/s   ratio %.2fx"
      "   (%zu bytes)\n",
      ours_rate, raw_rate, ratio, expected.size());
  PrintBenchResult("SQLite 10,000 rows to JSON, reads/s vs raw sqlite3 loop", ours_rate, raw_rate,
                   true, 0.7);

  PagedRead("SQLite page 1000 of 20", db,
            "sqlite3 " + file + " '" + PagedStatementsText(quorlin::TPageDialect::kSQLite) + "'");

  if (!Env("QUORLIN_TEST_PG_HOST").empty()) {
    UseDBConfig(ServerConfig("PG", "PG"));
    TDBPool pg_pool(false);
    TDB pg_db(pg_pool);
    Check(pg_db.TryConn(), "cannot reach PostgreSQL");
    pg_db.Conn()->ExecSQL(
        "drop table if exists big; create table big (id integer primary key, name varchar(40));"
        " insert into big select i, 'name ' || i from generate_series(1, 1000000) i; analyze big");
    ::setenv("PGPASSWORD", Env("QUORLIN_TEST_PG_PASSWORD").c_str(), 1);
    const std::string psql = "psql -X -q -A -t -h " + Env("QUORLIN_TEST_PG_HOST") + " -p " +
                             Env("QUORLIN_TEST_PG_PORT") + " -U " + Env("QUORLIN_TEST_PG_USER") +
                             " -d " + Env("QUORLIN_TEST_PG_DATABASE") + " -c '" +
                             PagedStatementsText(quorlin::TPageDialect::kPostgreSQL) + "'";
    PagedRead("PostgreSQL page 1000 of 20", pg_db, psql);
    pg_db.Conn()->ExecSQL("drop table big");
  }

  if (!Env("QUORLIN_TEST_FIREBIRD_HOST").empty()) FirebirdFigures();

  std::filesystem::remove_all(dir);
  if (sink == 0) return 2;
  if (ratio < 0.7) {
    std::fprintf(stderr, "db_bench: JSON read below 0.7x of the raw loop\n");
    return 1;
  }
  return 0;
}
