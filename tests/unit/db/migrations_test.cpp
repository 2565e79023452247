// Schema migrations (db/migrations.h): the files a database kind gets, and
// applying them on SQLite and on each database server the test services
// start, two processes' worth of handles at once included.
#include "db/migrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "db/db_error.h"
#include "db/memtable.h"
#include "unit/db/db_fixture.h"

namespace quorlin {
namespace {

using testing::Backend;
using testing::BackendSuite;

// Follows a migration from its script text to its record in the database. The plain tests cover
// splitting a script into statements, mapping a driver ID to a file kind, and choosing and
// checking the files in a folder. The parameterised suite then writes such files, asks for their
// status, which compares them with the records table, and passes that list on to be applied. A
// status list is a snapshot, so it has to be fetched again after files or records change.
TEST(SplitSqlScriptTest, StatementsEndWithASemicolonAtTheEndOfALine) {
  struct Case {
    const char* script;
    std::vector<std::string> statements;
  };
  // Only a semicolon that ends its line ends a statement: blanks or a carriage return may follow
  // it, but 'p;q' stays whole, and a comment after the semicolon joins that line to the next.
  // Leading comments and empty statements vanish, and the last statement needs no semicolon.
  const Case cases[] = {
      {"", {}},
      {"-- only a comment\n\n", {}},
      {"create table a (x int);\ncreate table b (y int);",
       {"create table a (x int)", "create table b (y int)"}},
      {"create table a (\n  x int\n);\r\n", {"create table a (\n  x int\n)"}},
      {"  -- a note\ninsert into a values ('p;q');  \n", {"insert into a values ('p;q')"}},
      {"insert into a values (1); -- not a line end\nselect 1",
       {"insert into a values (1); -- not a line end\nselect 1"}},
      {"select 1;\n;\nselect 2", {"select 1", "select 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitSqlScript(c.script), c.statements) << c.script;
}

TEST(MigrationKindTest, EachDriverIdHasItsFileKind) {
  // An unknown driver ID, or none, gives an empty kind, not an error.
  const std::pair<const char*, const char*> cases[] = {
      {"SQLite", "sqlite"}, {"PG", "postgresql"}, {"mysql", "mysql"}, {"FB", "firebird"},
      {"MSSQL", "mssql"},   {"Ora", "oracle"},    {"Access", ""},     {"", ""}};
  for (const auto& [driver, kind] : cases) EXPECT_EQ(MigrationKindOf(driver), kind) << driver;
}

// The names in a folder against the file each kind gets.
TEST(MigrationFilesTest, EachKindGetsItsVariantElseThePlainFile) {
  testing::TempDir folder;
  folder.Write("0001_base.sql", "create table a (x int);\n");
  // This variant has the same version as the plain file but other text, which the checksum
  // comparison below relies on. The capital A in its header checks that table names come back in
  // lower case.
  folder.Write("0001_base.postgresql.sql", "-- present-if-tables: A, b\ncreate table a (x int);\n");
  folder.Write("0002_only-pg.postgresql.sql", "select 1;\n");
  folder.Write("0010_later.sql", "select 2;\n");
  folder.Write("README.md", "not a migration");
  struct Case {
    const char* kind;
    std::vector<std::string> names;
  };
  // Version 2 exists for PostgreSQL alone, so SQLite goes from 1 to 10: gaps in the numbering are
  // allowed. README.md is passed over, not refused.
  const Case cases[] = {
      {"postgresql", {"0001_base.postgresql.sql", "0002_only-pg.postgresql.sql", "0010_later.sql"}},
      {"sqlite", {"0001_base.sql", "0010_later.sql"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const TMigrationFile& file : ReadMigrationFiles(folder.path(), c.kind)) {
      names.push_back(file.name);
    }
    EXPECT_EQ(names, c.names) << c.kind;
  }
  const std::vector<TMigrationFile> pg = ReadMigrationFiles(folder.path(), "postgresql");
  EXPECT_EQ(pg[0].version, 1);
  EXPECT_EQ(pg[0].title, "base");
  EXPECT_EQ(pg[0].present_if_tables, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pg[0].checksum.size(), 64u);
  EXPECT_NE(pg[0].checksum, ReadMigrationFiles(folder.path(), "sqlite")[0].checksum);
  // A folder that does not exist counts as having no migrations.
  EXPECT_TRUE(ReadMigrationFiles(folder.path() + "missing/", "sqlite").empty());
}

TEST(MigrationFilesTest, AWrongNameIsRefusedNamingTheFile) {
  // In turn: too few digits, a dash where the underscore belongs, an empty title, a space in the
  // title, no digits, a suffix that is not a file kind (it is "postgresql", not "pg"), and a dot
  // in the title.
  const char* names[] = {"1_short.sql", "0003-dash.sql", "0003_.sql",           "0003_a b.sql",
                         "abcd_x.sql",  "0003_x.pg.sql", "0003_dotted.name.sql"};
  for (const char* name : names) {
    testing::TempDir folder;
    folder.Write(name, "select 1;\n");
    // A plain EXPECT_THROW would not show the message, which must name the offending file.
    try {
      ReadMigrationFiles(folder.path(), "sqlite");
      ADD_FAILURE() << name << " was accepted";
    } catch (const TMigrationError& error) {
      EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
    }
  }
  // Each name is valid by itself; sharing version 4 is what gets them refused.
  testing::TempDir folder;
  folder.Write("0004_one.sql", "select 1;\n");
  folder.Write("0004_two.sql", "select 1;\n");
  EXPECT_THROW(ReadMigrationFiles(folder.path(), "sqlite"), TMigrationError);
}

// A resource base with sql/migrations/ of the test's own, on each backend.
// The records table is shared by everything on a test server: the suite
// holds the shared-tables lock and drops it before and after each case.
class MigrationsTest : public BackendSuite {
 protected:
  void SetUp() override {
    BackendSuite::SetUp();
    // Without a working db_ there is no driver name to read and nothing to drop.
    if (IsSkipped() || HasFatalFailure()) return;
    table_ = testing::Unique("mig_items");
    kind_ = MigrationKindOf(db_->DriverName());
    Drop();
  }
  void TearDown() override {
    if (db_) Drop();
    BackendSuite::TearDown();
  }

  void Drop() {
    // The tests reuse version 1, so a record left behind would make the next test's file look
    // applied or changed. The "_b" table is the one a failing migration may leave.
    for (const std::string& table : {table_, table_ + "_b", std::string(kMigrationTable)}) {
      db_->ExecSQL(testing::DropTableIfExists(ServerOf(GetParam()), table));
    }
  }

  void Write(const std::string& name, const std::string& text) {
    base_.Write(std::string(kMigrationFolder) + name, text);
  }

  // Reads the folder and the records anew on each call. It can report lines of its own, as when it
  // finds a migration's tables already there.
  std::vector<TMigrationStatus> Status() {
    return MigrationStatus(*db_, base_.path(), [this](std::string line) { said_.push_back(line); });
  }
  // Works from the list it is given, which may be out of date by the time it runs; false means
  // that not everything went through.
  bool Apply(const std::vector<TMigrationStatus>& statuses) {
    return ApplyPendingMigrations(*db_, statuses,
                                  [this](std::string line) { said_.push_back(line); });
  }

  static std::vector<TMigrationState> States(const std::vector<TMigrationStatus>& statuses) {
    std::vector<TMigrationState> states;
    for (const TMigrationStatus& status : statuses) states.push_back(status.state);
    return states;
  }

  int64_t Rows(TDBItem& db, const std::string& table) {
    TDSMemTable rows;
    // The alias gives the count column one name on every backend, so FieldByName finds it.
    db.Conn()->Open("select count(*) as n from " + table, rows);
    return rows.FieldByName("n").AsInteger();
  }

  bool Exists(const std::string& table) { return !ExistingTables(*db_, kind_, {table}).empty(); }

  // Ends without a semicolon, so it can be executed directly; scripts add ";" and a line break
  // themselves.
  std::string CreateTable(const std::string& table) const {
    return "create table " + table + " (id integer not null primary key, title varchar(40))";
  }

  testing::TempDir base_;
  std::string table_;
  std::string kind_;
  // Collects the lines from Status and Apply across calls, so a test that looks only at later ones
  // clears it first.
  std::vector<std::string> said_;
};

TEST_P(MigrationsTest, AppliesThePendingOnesInOrderAndStopsAtAChangedFile) {
  Write("0001_items.sql", CreateTable(table_) + ";\n");
  // The plain file would fail: the variant of this kind is the one run.
  Write("0002_first-row.sql", "this is not sql;\n");
  Write("0002_first-row." + kind_ + ".sql",
        "insert into " + table_ + " (id, title) values (1, 'one');\n");
  std::vector<TMigrationStatus> statuses = Status();
  EXPECT_EQ(States(statuses),
            (std::vector<TMigrationState>{TMigrationState::kPending, TMigrationState::kPending}));
  ASSERT_TRUE(Apply(statuses)) << ::testing::PrintToString(said_);
  EXPECT_EQ(Rows(*db_, table_), 1);
  // Comparing the whole list also shows that Status said nothing and that the files ran in version
  // order.
  EXPECT_EQ(said_,
            (std::vector<std::string>{"migration 0001_items.sql: applied",
                                      "migration 0002_first-row." + kind_ + ".sql: applied"}));

  statuses = Status();
  EXPECT_EQ(States(statuses),
            (std::vector<TMigrationState>{TMigrationState::kApplied, TMigrationState::kApplied}));
  EXPECT_EQ(MigrationRefusal(statuses), std::nullopt);

  Write("0003_more.sql", "insert into " + table_ + " (id, title) values (2, 'two');\n");
  // Only a comment is added and the SQL stays the same, yet the file counts as changed, because
  // the checksum covers its whole text.
  Write("0001_items.sql", CreateTable(table_) + ";\n-- edited afterwards\n");
  statuses = Status();
  // A changed file does not hide the state of those after it: version 2 is still applied and
  // version 3 pending.
  EXPECT_EQ(States(statuses),
            (std::vector<TMigrationState>{TMigrationState::kChanged, TMigrationState::kApplied,
                                          TMigrationState::kPending}));
  const std::optional<std::string> refusal = MigrationRefusal(statuses);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find("sql/migrations/0001_items.sql has changed"), std::string::npos)
      << *refusal;
}

// A database made before the migration existed: its tables are there and it
// is recorded without running (its text would fail).
TEST_P(MigrationsTest, TablesAlreadyPresentAreRecordedWithoutRunning) {
  db_->ExecSQL(CreateTable(table_));
  Write("0001_items.sql",
        "-- present-if-tables: " + table_ + "\n" + CreateTable(table_) + ";\nthis is not sql;\n");
  const std::vector<TMigrationStatus> statuses = Status();
  // Apply was never called: Status alone has recorded the migration and reported one line.
  EXPECT_EQ(States(statuses), std::vector<TMigrationState>{TMigrationState::kApplied});
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_NE(said_[0].find("recorded as applied"), std::string::npos) << said_[0];

  // Only some of them: it runs (and here fails, naming the file).
  Write("0002_more.sql", "-- present-if-tables: " + table_ + ", " + table_ + "_b\ncreate table " +
                             table_ + "_b (id integer);\nthis is not sql;\n");
  said_.clear();
  EXPECT_FALSE(Apply(Status()));
  ASSERT_FALSE(said_.empty());
  EXPECT_NE(said_.back().find("migration 0002_more.sql failed at statement 2 of 2"),
            std::string::npos)
      << said_.back();
  // Where DDL is transactional nothing of it stays and it runs again. Elsewhere
  // the message says what stayed, and its claim stops later runs, which would
  // otherwise take the table it made for a finished migration.
  const bool partial = kind_ == "mysql" || kind_ == "firebird";
  // The table from statement 1 must survive exactly where the failed run could not be rolled back.
  EXPECT_EQ(Exists(table_ + "_b"), partial);
  const std::vector<TMigrationStatus> after = Status();
  if (partial) {
    EXPECT_NE(said_.back().find("stay applied"), std::string::npos) << said_.back();
    // The claim is still kApplying, neither applied nor pending, and the refusal has to name the
    // file so that someone can sort it out.
    EXPECT_EQ(States(after), (std::vector<TMigrationState>{TMigrationState::kApplied,
                                                           TMigrationState::kApplying}));
    ASSERT_TRUE(MigrationRefusal(after).has_value());
    EXPECT_NE(MigrationRefusal(after)->find("0002_more.sql"), std::string::npos);
  } else {
    EXPECT_EQ(States(after),
              (std::vector<TMigrationState>{TMigrationState::kApplied, TMigrationState::kPending}));
  }
}

// Two servers starting at once on one database: each has its own link; the
// migration runs once.
TEST_P(MigrationsTest, TwoHandlesApplyingAtOnceApplyItOnce) {
  Write("0001_items.sql",
        CreateTable(table_) + ";\ninsert into " + table_ + " (id, title) values (1, 'one');\n");
  // Both handles get this same list, in which the migration is pending, so only the apply step can
  // stop it from running twice.
  const std::vector<TMigrationStatus> statuses = Status();
  ASSERT_EQ(States(statuses), std::vector<TMigrationState>{TMigrationState::kPending});
  TDB other(*pool_);
  // Connected before the thread starts, so that the two runs overlap as far as possible.
  ASSERT_TRUE(other.TryConn());
  // The second thread writes to its own list, since said_ has no lock; both are read only after
  // the join.
  std::vector<std::string> other_said;
  bool other_ok = false;
  std::thread second([&] {
    other_ok = ApplyPendingMigrations(other, statuses,
                                      [&](std::string line) { other_said.push_back(line); });
  });
  const bool ok = Apply(statuses);
  second.join();
  EXPECT_EQ(Rows(*db_, table_), 1);
  // One record as well as one row: the losing handle must not add a second entry.
  EXPECT_EQ(Rows(*db_, std::string(kMigrationTable)), 1);
  std::vector<std::string> lines = said_;
  lines.insert(lines.end(), other_said.begin(), other_said.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "migration 0001_items.sql: applied"), 1)
      << ::testing::PrintToString(lines);
  // The other one either saw it applied or found it being applied (claim).
  EXPECT_TRUE(ok || other_ok);
  // Whichever handle won, no claim may be left behind as kApplying.
  EXPECT_EQ(States(Status()), std::vector<TMigrationState>{TMigrationState::kApplied});
}

INSTANTIATE_TEST_SUITE_P(Backends, MigrationsTest,
                         ::testing::Values(Backend::kSQLite, Backend::kPostgreSQL, Backend::kMySQL,
                                           Backend::kFirebird),
                         [](const auto& info) { return testing::BackendName(info.param); });

}  // namespace
}  // namespace quorlin
