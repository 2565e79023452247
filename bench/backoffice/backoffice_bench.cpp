// Worker.getdata (page 1,000 of 10 rows) against its two statements run straight
// on the SQLite library, and Users.Login against one argon2id verification, on a
// SQLite database of 100,000 users. Prints each cost and the ratios.
//
// Usage: backoffice_bench <site folder> [seconds per measurement, default 2]

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "../bench_result.h"
#include "backoffice/init_db.h"
#include "backoffice/password.h"
#include "backoffice/service_map.h"
#include "config/config.h"
#include "db/migrations.h"
#include "db/pool.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorlin;

constexpr int kUsers = 100000;
constexpr const char* kPassword = "Bench-Pw-2026";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Seconds per call of `job`, run for about `seconds` after one warm-up call.
double SecondsPerCall(const std::function<void()>& job, double seconds) {
  job();
  int calls = 0;
  const Clock::time_point start = Clock::now();
  double elapsed = 0;
  do {
    job();
    ++calls;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return elapsed / calls;
}

// The schema's tables, then 100,000 users sharing one verifier.
void Seed(const std::string& site, const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file);
  std::string script = "begin;";
  for (const std::string& statement :
       SplitSqlScript(ReadFile(site + "sql/migrations/0001_backoffice.sqlite.sql"))) {
    if (statement.starts_with("create")) script += statement + ";";
  }
  script +=
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
      std::to_string(kUsers) +
      ") insert into tb_users (username, pwd, realname, roleid, sex, phone, idcard, uptime,"
      " userstate) select 'user' || i, " +
      QuotedSQL(MakePasswordVerifier(kPassword)) +
      ", 'User ' || i, i % 5, '1', '138' || i, 'ID' || i, '2026-12-15 08:00:00', 'sys' from n;"
      "commit;";
  char* error = nullptr;
  if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "seeding failed";
    sqlite3_free(error);
    sqlite3_close(db);
    throw std::runtime_error(message);
  }
  sqlite3_close(db);
}

// Runs `sql` on `db` and reads every cell as text, as a result set would.
size_t ReadAll(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      bytes += static_cast<size_t>(sqlite3_column_bytes(statement, i));
      sqlite3_column_text(statement, i);
    }
  }
  sqlite3_finalize(statement);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <site folder> [seconds]\n", argv[0]);
    return 2;
  }
  const std::string site = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  const std::string file = "/tmp/quorlin-backoffice-bench.db";
  std::remove(file.c_str());
  Seed(site, file);

  EditConfig([&](TConfig& config) {
    config.BasePath = site;
    config.DBConfig = R"({"MAIN":{"DriverID":"SQLite","Database":")" + file + R"("}})";
  });
  RegisterConnectionDefs(Config().DBConfig);
  const TServiceMap service;

  const IJObject page_map = NewJObject(R"({"page":"1000","limit":"10"})");
  size_t sink = 0;
  const double getdata = SecondsPerCall(
      [&] { sink += service.Worker.getdata(page_map)->toJSONArray().size(); }, seconds);

  sqlite3* direct = nullptr;
  sqlite3_open(file.c_str(), &direct);
  const double statements = SecondsPerCall(
      [&] {
        sink += ReadAll(direct, "select count(*) as N from tb_users");
        sink += ReadAll(direct,
                        "select id,username,realname,roleid,sex,phone,idcard,uptime,userstate"
                        " from tb_users order by id limit 9990,10");
      },
      seconds);
  sqlite3_close(direct);

  const IJObject login_map =
      NewJObject(std::string(R"({"username":"user50000","pwd":")") + kPassword + "\"}");
  const double login = SecondsPerCall(
      [&] {
        if (service.Users.Login(login_map)->isEmpty()) throw std::runtime_error("login failed");
      },
      seconds);
  const std::string verifier = MakePasswordVerifier(kPassword);
  const double verify =
      SecondsPerCall([&] { sink += VerifyPassword(verifier, kPassword); }, seconds);

  std::printf("users: %d (SQLite)\n", kUsers);
  std::printf("Worker.getdata page 1000 of 10: %8.3f ms\n", getdata * 1e3);
  std::printf("its two statements, direct:     %8.3f ms   ratio %.2fx\n", statements * 1e3,
              getdata / statements);
  std::printf("argon2id m=%u KiB, t=%u, p=%u:  %8.3f ms per verification\n", kPasswordMemoryKiB,
              kPasswordTimeCost, kPasswordParallelism, verify * 1e3);
  std::printf("Users.Login:                    %8.3f ms   ratio %.2fx of one verification\n",
              login * 1e3, login / verify);
  PrintBenchResult("Worker.getdata page 1000 of 10, ms vs its two statements", getdata * 1e3,
                   statements * 1e3, false, 2.0);
  std::fprintf(stderr, "(%zu)\n", sink);
  std::remove(file.c_str());
  return 0;
}
