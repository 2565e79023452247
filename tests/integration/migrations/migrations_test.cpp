// Schema migrations through the real executable: quorlin --migrate, the
// server's start (refused while a migration is pending or changed, applying
// them where Config.auto_migrate allows), a database made by an --init-db of
// before migrations, and two servers starting at once on one database.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "db/memtable.h"
#include "db/migrations.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "unit/db/db_fixture.h"

namespace quorlin::testing {
namespace {

constexpr const char* kBackOfficeTables[] = {
    "tb_users",    "dict_role", "dict_menu",
    "dict_vxmenu", "dict_icon", "tb_model",
    "tb_factory",  "tb_device", "quorlin_rights_generation"};

// An application's own table, as its folder would ship it.
const std::string kNotes =
    "create table mig_notes (id integer not null primary key, title varchar(40));\n"
    "insert into mig_notes (id, title) values (1, 'first');\n";

class MigrationsTest : public BackendSuite {
 protected:
  void SetUp() override {
    BackendSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    kind_ = MigrationKindOf(db_->DriverName());
    ASSERT_TRUE(ParseJson(DefinitionOf(GetParam(), dir_), definition_));
    DropAll();
  }
  void TearDown() override {
    if (db_) DropAll();
    BackendSuite::TearDown();
  }

  void DropAll() {
    std::vector<std::string> tables(std::begin(kBackOfficeTables), std::end(kBackOfficeTables));
    tables.push_back("mig_notes");
    tables.push_back(std::string(kMigrationTable));
    for (const std::string& table : tables) db_->ExecSQL(DropTableIfExists(GetParam(), table));
  }

  // The site's config.json on this backend; auto_migrate as given (unset: absent).
  void Configure(TJsonValue& config, std::optional<bool> auto_migrate) const {
    TJsonValue databases = TJsonValue::Object();
    databases.Add("MYDB", definition_);
    *config.Find("DBConfig") = databases;
    TJsonValue& settings = *config.Find("Config");
    *settings.Find("JsonToLower") = TJsonValue::Bool(GetParam() == Backend::kFirebird);
    *settings.Find("auto_migrate") = auto_migrate ? TJsonValue::Bool(*auto_migrate) : TJsonValue();
  }

  // A copy of the shipped site with the notes migration (`notes` as its text).
  void PrepareSite(const TempDir& base, std::optional<bool> auto_migrate,
                   const std::string& notes) const {
    if (!notes.empty()) base.Write(std::string(kMigrationFolder) + "0003_notes.sql", notes);
    EditSiteConfig(base, [&](TJsonValue& config) { Configure(config, auto_migrate); });
  }

  // quorlin --migrate on its own copy of the site; its output.
  std::string Migrate(int& status, const std::string& notes = kNotes) {
    TempDir base;
    CopyShippedSite(base);
    PrepareSite(base, std::nullopt, notes);
    return RunProgram({QUORLIN_TEST_SERVER, "--migrate", "--base", base.path()}, &status);
  }

  std::unique_ptr<TServerProcess> Start(std::optional<bool> auto_migrate,
                                        const std::string& notes = kNotes,
                                        bool wait_until_answering = true,
                                        const std::string& front_end = "--service") {
    TServerProcess::TOptions options;
    options.executable = QUORLIN_TEST_SERVER;
    options.wait_until_answering = wait_until_answering;
    options.front_end = front_end;
    options.prepare_site = [=, this](const TempDir& base) {
      PrepareSite(base, auto_migrate, notes);
    };
    return std::make_unique<TServerProcess>(options);
  }

  // A start that must be refused: the process ends with 1; its output.
  std::string RefusedStart(std::optional<bool> auto_migrate, const std::string& notes = kNotes) {
    const std::unique_ptr<TServerProcess> server = Start(auto_migrate, notes, false);
    EXPECT_EQ(server->WaitForExit(std::chrono::seconds(30)), 1) << server->Output();
    return server->Output();
  }

  // Waits for the server's log (written by a thread of its own) to hold `text`.
  static bool LogHolds(const TServerProcess& server, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (server.LogText().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  static bool Answers(const TServerProcess& server) {
    try {
      return Fetch(server.port(), "GET", "/").has_value();
    } catch (const std::runtime_error&) {
      return false;
    }
  }

  int64_t NoteRows() {
    TDSMemTable rows;
    db_->Conn()->Open("select count(*) as n from mig_notes", rows);
    return rows.FieldByName("n").AsInteger();
  }

  std::string File(int version) const {
    switch (version) {
      case 1:
        return "0001_backoffice." + kind_ + ".sql";
      case 2:
        return "0002_rights_generation." + kind_ + ".sql";
      default:
        return "0003_notes.sql";
    }
  }

  TJsonValue definition_;
  std::string kind_;
};

TEST_P(MigrationsTest, MigrateAppliesWhatIsPendingAndAStartRefusesPendingOrChangedFiles) {
  // Pending and not applied at start: off by default except on SQLite.
  const std::optional<bool> manual =
      GetParam() == Backend::kSQLite ? std::optional<bool>(false) : std::nullopt;
  const std::string refused = RefusedStart(manual);
  EXPECT_NE(refused.find("the server did not start: pending migration sql/migrations/" + File(1) +
                         ", sql/migrations/" + File(2) +
                         ", sql/migrations/0003_notes.sql: run quorlin --migrate"),
            std::string::npos)
      << refused;

  // The console says so too (its start at once: auto_start).
  const std::unique_ptr<TServerProcess> console = Start(manual, kNotes, false, "--console");
  EXPECT_TRUE(console->WaitForOutput("start failed: pending migration sql/migrations/" + File(1)))
      << console->Output();
  console->CloseInput();
  EXPECT_EQ(console->WaitForExit(std::chrono::seconds(20)), 0) << console->Output();

  int status = -1;
  std::string output = Migrate(status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "migrate: migration " + File(1) + ": applied\nmigrate: migration " + File(2) +
                        ": applied\nmigrate: migration " + File(3) + ": applied\n");
  EXPECT_EQ(NoteRows(), 1);
  output = Migrate(status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output,
            "migrate: nothing to apply: all 3 migrations are applied (last: " + File(3) + ")\n");

  Start(manual);  // answers

  const std::string changed = RefusedStart(manual, kNotes + "-- edited after it was applied\n");
  EXPECT_NE(changed.find("the migration file sql/migrations/0003_notes.sql has changed since it "
                         "was applied"),
            std::string::npos)
      << changed;
  output = Migrate(status, kNotes + "-- edited after it was applied\n");
  EXPECT_EQ(status, 1) << output;
  EXPECT_EQ(NoteRows(), 1);
}

// The back-office tables made by an --init-db of before migrations, without
// records: recognised as migration 0001; the rest is applied at start.
TEST_P(MigrationsTest, ADatabaseOfAnEarlierInitDbIsRecognisedAtStart) {
  TempDir site;
  CopyShippedSite(site);
  const std::string script = site.Read(std::string(kMigrationFolder) + File(1));
  for (const std::string& statement : SplitSqlScript(script)) {
    if (statement.starts_with("create table")) db_->ExecSQL(statement);
  }
  const std::unique_ptr<TServerProcess> server = Start(true);
  EXPECT_TRUE(LogHolds(
      *server, "migration " + File(1) + ": its tables are already there; recorded as applied"))
      << server->LogText();
  EXPECT_TRUE(LogHolds(*server, "migration 0003_notes.sql: applied")) << server->LogText();
  EXPECT_EQ(NoteRows(), 1);
}

// Two servers starting at once on one database: each migration runs once.
// Where DDL commits at once (MariaDB, Firebird) the later one may instead
// refuse to start while the first is still applying.
TEST_P(MigrationsTest, TwoServersStartingAtOnceApplyEachMigrationOnce) {
  const std::unique_ptr<TServerProcess> first = Start(true, kNotes, false);
  const std::unique_ptr<TServerProcess> second = Start(true, kNotes, false);
  int answering = 0;
  for (const TServerProcess* server : {first.get(), second.get()}) {
    for (int i = 0; i < 300; ++i) {
      if (Answers(*server)) {
        ++answering;
        break;
      }
      if (server->Output().find("did not start") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_GE(answering, 1);
  if (kind_ == "sqlite" || kind_ == "postgresql") {
    EXPECT_EQ(answering, 2);
  }
  EXPECT_EQ(NoteRows(), 1);
  // The lines that say a server applied it (not "applied by another process").
  const auto applied_lines = [&] {
    const std::string logs = first->LogText() + second->LogText();
    const std::string applied = "migration 0003_notes.sql: applied";
    size_t count = 0;
    for (size_t at = logs.find(applied); at != std::string::npos; at = logs.find(applied, at + 1)) {
      if (logs.compare(at + applied.size(), 3, " by") != 0) ++count;
    }
    return count;
  };
  for (int i = 0; i < 100 && applied_lines() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(applied_lines(), 1u) << first->LogText() << second->LogText();
}

INSTANTIATE_TEST_SUITE_P(Backends, MigrationsTest,
                         ::testing::Values(Backend::kSQLite, Backend::kPostgreSQL, Backend::kMySQL,
                                           Backend::kFirebird),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace quorlin::testing
