/*
 * Turns a folder of numbered SQL files into an up-to-date schema, using a records table as both
 * history and lock. MigrateDefaultDatabase and CheckMigrationsAtStart follow the same path:
 * MigrationStatus reads the files and compares them with the recorded rows, MigrationRefusal stops
 * the run on a changed or claimed migration, and ApplyPendingMigrations hands each pending file to
 * ApplyOne. That order matters, because applying looks only at the pending state and skips the
 * others silently. ApplyOne takes one of two routes, depending on whether the kind can roll DDL
 * back. Processes coordinate only through the version key of the records table, so a failed insert
 * is followed by reading the records again to learn why it failed.
 */
#include "db/migrations.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <utility>

#include "common/crypto.h"
#include "common/datetime.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config.h"
#include "db/db.h"
#include "db/db_error.h"
#include "db/memtable.h"
#include "db/transaction.h"

namespace quorlin {

namespace {

constexpr std::string_view kKinds[] = {"sqlite",   "postgresql", "mysql",
                                       "firebird", "mssql",      "oracle"};
// Stored in applied_at in place of a time while a migration runs without transactional DDL. Both
// ApplyOne and MigrationStatus compare against it, and NowText can never produce it, so one column
// carries both the claim and the finish time.
constexpr std::string_view kApplying = "applying";
constexpr std::string_view kPresentIfTables = "-- present-if-tables:";

bool IsTitleCharacter(char c) {
  // The cast is needed because std::isalnum is undefined for negative values, which a plain char
  // can hold for bytes above 127.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// The kinds whose DDL runs inside a transaction that can still be rolled back.
bool TransactionalDdl(std::string_view kind) {
  return kind == "sqlite" || kind == "postgresql" || kind == "mssql";
}

// Decides by the first word alone, which must be followed by white space: "create table t" counts,
// while "created_log" or a bare "drop" does not. The size test also keeps the index into the text
// in range.
bool IsDdl(std::string_view statement) {
  const std::string_view text = TrimText(statement);
  for (const std::string_view word : {"create", "alter", "drop", "recreate"}) {
    if (StartsWithNoCase(text, word) && text.size() > word.size() &&
        std::isspace(static_cast<unsigned char>(text[word.size()])) != 0) {
      return true;
    }
  }
  return false;
}

// Several such lines in one file add up, and blank names between commas are dropped: "--
// present-if-tables: Users, , Notes" gives users and notes. Names are lowered because
// ExistingTables compares and returns lower case.
std::vector<std::string> PresentIfTables(std::string_view text) {
  std::vector<std::string> tables;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    const std::string_view trimmed = TrimText(line);
    if (!StartsWithNoCase(trimmed, kPresentIfTables)) continue;
    std::istringstream names{std::string(trimmed.substr(kPresentIfTables.size()))};
    for (std::string name; std::getline(names, name, ',');) {
      if (!IsBlank(name)) tables.push_back(LowerCase(TrimText(name)));
    }
  }
  return tables;
}

// One parsed file name: version, title and kind ("" for the plain file).
struct TFileName {
  int version = 0;
  std::string title;
  std::string kind;
};

// For "0002_notes.postgresql.sql" the stem is "0002_notes.postgresql"; the last dot splits off the
// kind "postgresql", leaving version 2 and title "notes". The kind is not checked here;
// ReadMigrationFiles compares it with the known ones.
std::optional<TFileName> ParseFileName(std::string_view name) {
  if (!name.ends_with(".sql")) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 4);
  TFileName parsed;
  if (const size_t dot = stem.rfind('.'); dot != std::string_view::npos) {
    parsed.kind = std::string(stem.substr(dot + 1));
    stem = stem.substr(0, dot);
  }
  // Six characters are the least that hold four digits, the underscore and one title character, so
  // "0001_" is refused and a parsed title is never empty. ReadMigrationFiles relies on that.
  if (stem.size() < 6 || stem[4] != '_') return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    if (std::isdigit(static_cast<unsigned char>(stem[i])) == 0) return std::nullopt;
  }
  const std::string_view title = stem.substr(5);
  if (!std::all_of(title.begin(), title.end(), IsTitleCharacter)) return std::nullopt;
  // Cannot throw or overflow: the loop above has established four digits, so the value lies
  // between 0 and 9999.
  parsed.version = std::stoi(std::string(stem.substr(0, 4)));
  parsed.title = std::string(title);
  return parsed;
}

// Rows of a query on the handle's link; throws TDBError.
template <class Row>
void ForEachRow(TDBItem& db, const std::string& sql, Row row) {
  // The result is loaded into the table before the first callback runs, so a failing query throws
  // before any row is handed out.
  TDSMemTable table;
  db.Conn()->Open(sql, table);
  for (table.First(); !table.Eof(); table.Next()) row(table);
}

// A missing column and a null both become an empty string, where GetS would throw. The column name
// matches in any letter case, which matters for databases that report column names in upper case.
std::string FieldOf(const TDSMemTable& table, std::string_view name) {
  const TField* field = table.FindField(name);
  return field == nullptr || field->IsNull() ? std::string()
                                             : std::string(TrimText(field->AsString()));
}

struct TRecord {
  std::string checksum;
  std::string applied_at;
};

// Keyed by version, which is the table's primary key, so no row overwrites another. The map is a
// snapshot: callers read it again after an insert, their own or another process's, that they need
// to see.
std::map<int, TRecord> ReadRecords(TDBItem& db) {
  std::map<int, TRecord> records;
  ForEachRow(db, "select version, checksum, applied_at from " + std::string(kMigrationTable),
             [&](const TDSMemTable& table) {
               records[std::stoi(FieldOf(table, "version"))] = {FieldOf(table, "checksum"),
                                                                FieldOf(table, "applied_at")};
             });
  return records;
}

// Serves both routes: applied_at is the finish time for a migration recorded in one go, or the
// "applying" mark for a claim.
std::string RecordInsert(const TMigrationFile& file, std::string_view applied_at) {
  return "insert into " + std::string(kMigrationTable) +
         " (version, title, checksum, applied_at) values (" + std::to_string(file.version) + ", " +
         QuotedSQL(file.title) + ", " + QuotedSQL(file.checksum) + ", " + QuotedSQL(applied_at) +
         ")";
}

// The format gives 19 characters, which fits the varchar(20) column applied_at.
std::string NowText() {
  return FormatLocal(Now(), "%Y-%m-%d %H:%M:%S");
}

void EnsureRecordsTable(TDBItem& db, std::string_view kind) {
  const std::string table(kMigrationTable);
  if (!ExistingTables(db, kind, {table}).empty()) return;
  try {
    // The primary key on version is what makes a second insert of the same migration fail, and the
    // locking between processes rests on it. The checksum column holds exactly the 64 hex digits
    // of a SHA-256.
    db.Conn()->ExecSQL("create table " + table +
                       " (version integer not null primary key, title varchar(200) not null,"
                       " checksum varchar(64) not null, applied_at varchar(20) not null)");
  } catch (const TDBError&) {
    // Another process starting at the same moment may have made it first.
    if (ExistingTables(db, kind, {table}).empty()) throw;
  }
}

// Records a migration as applied without running it; false when another
// process recorded it first.
bool RecordAsPresent(TDBItem& db, const TMigrationFile& file) {
  try {
    db.Conn()->ExecSQL(RecordInsert(file, NowText()));
    return true;
  } catch (const TDBError&) {
    // The insert's error alone does not say whether the key was taken or something else went
    // wrong. Finding the row now means another process won; otherwise the original error goes on
    // to the caller.
    if (ReadRecords(db).contains(file.version)) return false;
    throw;
  }
}

// Runs the statements of a migration on a kind without transactional DDL;
// the number of statements that ran when one throws is in `done`.
void RunStatementsApart(TDBItem& db, std::string_view kind,
                        const std::vector<std::string>& statements, size_t& done) {
  if (kind != "firebird") {
    // One transaction covers the whole script here, but on these kinds a DDL statement commits
    // what came before it. That is why done grows with each statement rather than at the commit.
    TTransaction tx(db);
    for (const std::string& statement : statements) {
      tx.ExecSQL(statement);
      ++done;
    }
    tx.commit();
    return;
  }
  // Firebird: each DDL statement committed on its own, the statements
  // between them in one transaction each.
  size_t i = 0;
  // Alternates between single DDL statements and runs of other statements. For create, insert,
  // insert, create, the first runs alone, the two inserts share a transaction, and the last runs
  // alone, with done going 1, 3, 4.
  while (i < statements.size()) {
    if (IsDdl(statements[i])) {
      db.Conn()->ExecSQL(statements[i]);
      ++done;
      ++i;
      continue;
    }
    TTransaction tx(db);
    // Counted apart from done until the commit, so that done covers only statements whose work has
    // been committed. ApplyOne tells the operator to undo that many.
    size_t ran = 0;
    for (; i < statements.size() && !IsDdl(statements[i]); ++i, ++ran) tx.ExecSQL(statements[i]);
    tx.commit();
    done += ran;
  }
}

// The index is the number of statements completed, so the next one is the one that failed: index 2
// with count 5 reads "statement 3 of 5".
std::string FailedAt(const TMigrationFile& file, size_t index, size_t count,
                     const std::string& error) {
  return "migration " + file.name + " failed at statement " + std::to_string(index + 1) + " of " +
         std::to_string(count) + ": " + error;
}

// Applies one migration. Returns false when another process applied it
// first; throws TMigrationError naming the file when it fails.
bool ApplyOne(TDBItem& db, std::string_view kind, const TMigrationFile& file) {
  const std::vector<std::string> statements = SplitSqlScript(file.text);
  size_t done = 0;
  if (TransactionalDdl(kind)) {
    try {
      TTransaction tx(db);
      tx.ExecSQL(RecordInsert(file, NowText()));  // first: a second process waits here
      for (const std::string& statement : statements) {
        tx.ExecSQL(statement);
        ++done;
      }
      tx.commit();
      return true;
    } catch (const TDBError& error) {
      // By now the transaction object has been destroyed, so the records are read outside it. With
      // done at 0 either the record insert or the first statement failed; only a row left by
      // another process makes this a success for the caller. In the second case this migration's
      // own row is gone with the rollback, so the error is reported.
      if (done == 0 && ReadRecords(db).contains(file.version)) return false;
      throw TMigrationError(FailedAt(file, done, statements.size(), error.what()) +
                            " (nothing of it stays)");
    }
  }

  try {
    // Runs outside any transaction object, so that the claim is visible to other processes before
    // the first statement changes the schema.
    db.Conn()->ExecSQL(RecordInsert(file, kApplying));
  } catch (const TDBError& error) {
    const auto records = ReadRecords(db);
    const auto found = records.find(file.version);
    // Three outcomes of a failed claim: no row means the insert failed for another reason and its
    // error is passed on; a row with a time means another process has finished; a row still marked
    // "applying" means the migration must not be touched.
    if (found == records.end()) throw;
    if (found->second.applied_at != kApplying) return false;
    throw TMigrationError("migration " + file.name + " is being applied by another process");
  }
  try {
    RunStatementsApart(db, kind, statements, done);
    // Turns the claim into a finished record, and must come after the last statement: a process
    // that dies earlier leaves the mark, which MigrationRefusal then reports.
    db.Conn()->ExecSQL("update " + std::string(kMigrationTable) + " set applied_at=" +
                       QuotedSQL(NowText()) + " where version=" + std::to_string(file.version));
    return true;
  } catch (const TDBError& error) {
    std::string message = FailedAt(file, done, statements.size(), error.what());
    if (done > 0) {
      // Its row stays marked "applying", so that no later run takes the
      // half-made tables for a finished migration.
      throw TMigrationError(message + "; on " + std::string(kind) +
                            " each DDL statement is committed at once, so the " +
                            std::to_string(done) +
                            " statement(s) before it stay applied: undo them, then delete its "
                            "row (version " +
                            std::to_string(file.version) + ") from " +
                            std::string(kMigrationTable) + " and run it again");
    }
    // No statement was completed, so the claim is taken back and a later run can try again. If the
    // delete fails too, the migration's own error is still the one thrown, with the leftover row
    // added to its message.
    try {
      db.Conn()->ExecSQL("delete from " + std::string(kMigrationTable) +
                         " where version=" + std::to_string(file.version));
    } catch (const TDBError& cleanup) {
      QueueLog("migration claim of " + file.name + " not removed: " + cleanup.what());
      message += "; its row (version " + std::to_string(file.version) + ") in " +
                 std::string(kMigrationTable) + " must be deleted by hand";
    }
    throw TMigrationError(message);
  }
}

}  // namespace

// An unknown driver gives an empty kind, which no variant file can match, so ReadMigrationFiles
// then picks plain files only.
std::string MigrationKindOf(std::string_view driver_id) {
  const std::string id = LowerCase(TrimText(driver_id));
  if (id == "sqlite") return "sqlite";
  if (id == "pg") return "postgresql";
  if (id == "mysql") return "mysql";
  if (id == "fb") return "firebird";
  if (id == "mssql") return "mssql";
  if (id == "ora") return "oracle";
  return {};
}

// Works line by line without parsing quotes: only a ";" at the end of a line separates statements.
// "insert ...; insert ...;" on one line stays one statement with the first ";" inside it, and "x;
// -- note" does not end at that line.
std::vector<std::string> SplitSqlScript(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  std::istringstream lines{std::string(script)};
  // Trailing white space goes first, including the carriage return of files with Windows line
  // endings, which would otherwise hide the closing ";".
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    // Blank and comment lines are dropped even in the middle of a statement. Past this test the
    // line has at least one character, which the call to back() below needs.
    if (first == std::string::npos || line.compare(first, 2, "--") == 0) continue;
    const bool ends = line.back() == ';';
    if (ends) line.pop_back();
    current += (current.empty() ? "" : "\n") + line;
    if (ends) {
      if (!IsBlank(current)) statements.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next statement
      // is gathered. This also drops the blank text left by a lone ";".
      current.clear();
    }
  }
  // Accepts a last statement that has no closing ";".
  if (!IsBlank(current)) statements.push_back(std::move(current));
  return statements;
}

// The folder must end with a slash, because file names are appended to it directly;
// kMigrationFolder does.
std::vector<TMigrationFile> ReadMigrationFiles(const std::string& folder, std::string_view kind) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return {};
  // version -> (title, plain file, file of this kind)
  struct TVersion {
    std::string title;
    std::string first;  // the first file name seen
    std::string plain;
    std::string own;
  };
  // Directory iteration has no defined order; the map sorts by version, which gives the order in
  // which migrations are later applied.
  std::map<int, TVersion> versions;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".sql") || !entry.is_regular_file()) continue;
    const std::optional<TFileName> parsed = ParseFileName(name);
    if (!parsed) {
      throw TMigrationError("the migration file " + folder + name +
                            " is not named NNNN_title.sql or NNNN_title.KIND.sql");
    }
    if (!parsed->kind.empty() &&
        std::find(std::begin(kKinds), std::end(kKinds), parsed->kind) == std::end(kKinds)) {
      throw TMigrationError("the migration file " + folder + name + " names the unknown kind \"" +
                            parsed->kind +
                            "\" (sqlite, postgresql, mysql, firebird, mssql or oracle)");
    }
    TVersion& version = versions[parsed->version];
    // An empty title marks an entry just created by the lookup above. The check covers files of
    // every kind, so 0003_a.mysql.sql and 0003_b.sql clash even when the database is SQLite.
    if (!version.title.empty() && version.title != parsed->title) {
      throw TMigrationError("the migration files " + folder + name + " and " + version.first +
                            " share the number " + name.substr(0, 4));
    }
    if (version.first.empty()) version.first = name;
    version.title = parsed->title;
    if (parsed->kind.empty()) {
      version.plain = name;
    } else if (parsed->kind == kind) {
      version.own = name;
    }
  }
  std::vector<TMigrationFile> files;
  for (const auto& [number, version] : versions) {
    const std::string& name = version.own.empty() ? version.plain : version.own;
    if (name.empty()) continue;  // not for this kind
    TMigrationFile file;
    file.version = number;
    file.title = version.title;
    file.name = name;
    if (!ReadWholeFile(folder + name, file.text)) {
      throw TMigrationError("the migration file " + folder + name + " cannot be read");
    }
    // Taken over the bytes of the file chosen for this kind, so an edited comment or converted
    // line endings count as a change. So does adding a variant with different text after the plain
    // file was applied.
    file.checksum = Sha256Hex(file.text);
    file.present_if_tables = PresentIfTables(file.text);
    files.push_back(std::move(file));
  }
  return files;
}

// Needs at least one name, since none would produce "in ()". Both callers see to that: one passes
// the records table, the other tests its list first.
std::set<std::string> ExistingTables(TDBItem& db, std::string_view kind,
                                     const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ",") + QuotedSQL(name);
  std::string sql;
  if (kind == "sqlite") {
    sql = "select lower(name) as name from sqlite_master where type='table' and lower(name) in (" +
          list + ")";
  } else if (kind == "firebird") {
    // Firebird pads the names in its system tables with spaces, hence the trim on both the result
    // and the comparison.
    sql =
        "select lower(trim(rdb$relation_name)) as name from rdb$relations"
        " where lower(trim(rdb$relation_name)) in (" +
        list + ")";
  } else if (kind == "oracle") {
    sql = "select lower(table_name) as name from user_tables where lower(table_name) in (" + list +
          ")";
  } else {
    // Limits the search to the connection's current schema or database, so a table of the same
    // name elsewhere on the server does not count. PostgreSQL takes the last choice, as does an
    // empty kind.
    const std::string schema = kind == "mysql"   ? "database()"
                               : kind == "mssql" ? "schema_name()"
                                                 : "current_schema()";
    sql = "select lower(table_name) as name from information_schema.tables where table_schema=" +
          schema + " and lower(table_name) in (" + list + ")";
  }
  std::set<std::string> existing;
  ForEachRow(db, sql, [&](const TDSMemTable& table) { existing.insert(FieldOf(table, "name")); });
  return existing;
}

std::vector<TMigrationStatus> MigrationStatus(TDBItem& db, const std::string& base_path,
                                              const std::function<void(std::string)>& say) {
  if (!db.TryConn()) throw TDBError("the default database cannot be reached");
  const std::string kind = MigrationKindOf(db.DriverName());
  std::vector<TMigrationFile> files =
      ReadMigrationFiles(base_path + std::string(kMigrationFolder), kind);
  // Returning before the next step keeps the records table from being created in a database that
  // has no migrations.
  if (files.empty()) return {};
  EnsureRecordsTable(db, kind);
  std::map<int, TRecord> records = ReadRecords(db);
  std::vector<TMigrationStatus> statuses;
  for (TMigrationFile& file : files) {
    TMigrationStatus status;
    auto found = records.find(file.version);
    // Equal sizes mean that every listed table was found: with users and notes listed but only
    // users present, 1 differs from 2 and the file stays pending. The test for an empty list is
    // essential, since 0 would equal 0 and an unrun migration would be recorded as applied.
    if (found == records.end() && !file.present_if_tables.empty() &&
        ExistingTables(db, kind, file.present_if_tables).size() == file.present_if_tables.size()) {
      if (RecordAsPresent(db, file)) {
        say("migration " + file.name + ": its tables are already there; recorded as applied");
      }
      // Read again whichever process wrote the row, so that the state below comes from what is
      // stored. The lookup is repeated because the old iterator belonged to the replaced map.
      records = ReadRecords(db);
      found = records.find(file.version);
    }
    if (found == records.end()) {
      status.state = TMigrationState::kPending;
    } else {
      status.applied_at = found->second.applied_at;
      // The claim is tested before the checksum, so a half-applied migration is reported as such
      // even if its file has been edited since.
      status.state = status.applied_at == kApplying            ? TMigrationState::kApplying
                     : found->second.checksum == file.checksum ? TMigrationState::kApplied
                                                               : TMigrationState::kChanged;
    }
    // Moves the file out of the list, so it has to follow the last use of its checksum and table
    // names.
    status.file = std::move(file);
    statuses.push_back(std::move(status));
  }
  return statuses;
}

// Reports the first problem in version order and stops there; a second one shows up only on a
// later run.
std::optional<std::string> MigrationRefusal(const std::vector<TMigrationStatus>& statuses) {
  for (const TMigrationStatus& status : statuses) {
    const std::string path = std::string(kMigrationFolder) + status.file.name;
    if (status.state == TMigrationState::kChanged) {
      return "the migration file " + path + " has changed since it was applied (" +
             status.applied_at +
             "): put back the text that was applied and write the change as a new migration";
    }
    if (status.state == TMigrationState::kApplying) {
      return "the migration " + path +
             " is marked \"applying\": another process is applying it, or one stopped part-way; "
             "check the database, then delete its row (version " +
             std::to_string(status.file.version) + ") from " + std::string(kMigrationTable);
    }
  }
  return std::nullopt;
}

bool ApplyPendingMigrations(TDBItem& db, const std::vector<TMigrationStatus>& statuses,
                            const std::function<void(std::string)>& say) {
  const std::string kind = MigrationKindOf(db.DriverName());
  for (const TMigrationStatus& status : statuses) {
    if (status.state != TMigrationState::kPending) continue;
    try {
      // A false result is not a failure: another process applied this migration, and the loop goes
      // on to the next.
      const bool applied = ApplyOne(db, kind, status.file);
      say("migration " + status.file.name +
          (applied ? ": applied" : ": applied by another process"));
    } catch (const std::exception& error) {
      say(error.what());
      // Stopping here keeps the order: a later migration may build on what the failed one was to
      // create.
      return false;
    }
  }
  return true;
}

int MigrateDefaultDatabase(const std::function<void(std::string)>& say) {
  try {
    TDB db;
    const std::vector<TMigrationStatus> statuses = MigrationStatus(db, Config().BasePath, say);
    if (statuses.empty()) {
      say("no migrations in " + Config().BasePath + std::string(kMigrationFolder) + " for " +
          db.DriverName());
      return 0;
    }
    // Must come before the pending count, so that nothing is applied on top of a changed or
    // half-applied migration.
    if (const std::optional<std::string> refusal = MigrationRefusal(statuses)) {
      say(*refusal);
      return 1;
    }
    const auto pending = std::count_if(
        statuses.begin(), statuses.end(),
        [](const TMigrationStatus& status) { return status.state == TMigrationState::kPending; });
    // Changed and claimed migrations were refused above, so with none pending the whole list is
    // applied and the message holds.
    if (pending == 0) {
      say("nothing to apply: all " + std::to_string(statuses.size()) +
          " migrations are applied (last: " + statuses.back().file.name + ")");
      return 0;
    }
    return ApplyPendingMigrations(db, statuses, say) ? 0 : 1;
  } catch (const std::exception& error) {
    say(std::string("migrations failed: ") + error.what());
    return 1;
  }
}

std::optional<std::string> CheckMigrationsAtStart(std::optional<bool> auto_migrate,
                                                  const std::function<void(std::string)>& say) {
  try {
    TDB db;
    if (db.Conn() == nullptr) return std::nullopt;  // no database configured
    // An unreachable database does not keep the server from starting: the reason goes to say and
    // no refusal is returned.
    if (!db.TryConn()) {
      say("migrations not checked: the default database cannot be reached");
      return std::nullopt;
    }
    const std::vector<TMigrationStatus> statuses = MigrationStatus(db, Config().BasePath, say);
    if (std::optional<std::string> refusal = MigrationRefusal(statuses)) return refusal;
    // Names are gathered before anything runs, so that a refusal can list all pending files at
    // once, separated by commas.
    std::string pending;
    for (const TMigrationStatus& status : statuses) {
      if (status.state == TMigrationState::kPending) {
        pending += (pending.empty() ? "" : ", ") + std::string(kMigrationFolder) + status.file.name;
      }
    }
    if (pending.empty()) return std::nullopt;
    // An explicit setting wins for any database; only an unset one falls back to the kind.
    if (!auto_migrate.value_or(MigrationKindOf(db.DriverName()) == "sqlite")) {
      return "pending migration " + pending +
             ": run quorlin --migrate (Config.auto_migrate is off for this database)";
    }
    if (!ApplyPendingMigrations(db, statuses, say)) {
      return "a migration failed (the line before names it)";
    }
    return std::nullopt;
  } catch (const TLinkDownError& error) {
    // A link lost during the check is treated like a database that could not be reached at the
    // outset. Other exceptions, such as the one for a misnamed file, go to the handler below and
    // refuse the start.
    say(std::string("migrations not checked: ") + error.what());
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string("migrations could not be checked: ") + error.what();
  }
}

}  // namespace quorlin
