// Schema migrations: the numbered SQL files of sql/migrations/ below the
// resource base, applied in order to the default database and recorded there.
//
// Files: NNNN_title.sql (four digits, "_", a title of letters, digits, "_" and
// "-"), and optionally a variant per database kind, NNNN_title.KIND.sql, KIND
// being sqlite, postgresql, mysql, firebird, mssql or oracle. The default
// database gets the variant of its kind, else the plain file; a number with
// neither does not apply to that kind. Statements end with ";" at the end of a
// line; lines that start with "--" are comments (SplitSqlScript). A comment
// line "-- present-if-tables: a, b, c" lets a database that holds every one of
// those tables, but has no record of the migration, count as having it: it is
// recorded without running (a database made before it was a migration).
//
// Records: the table quorlin_migrations (version, title, checksum: SHA-256 of
// the file used, applied_at: local "YYYY-MM-DD HH:MM:SS"), made when missing. A
// recorded migration whose file has changed since, or that is still marked
// "applying", stops every further run until the operator has looked at it.
//
// Applying one migration, so that two processes never both apply it:
//  - sqlite, postgresql, mssql (DDL inside a transaction): one transaction
//    that first inserts the record row, then runs the statements. Any failure
//    undoes all of it. A second process applying the same migration at once
//    waits on that row (its version is the primary key) or fails on it, then
//    finds the migration recorded and goes on.
//  - mysql, oracle (each DDL statement commits at once) and firebird (a table
//    is usable only once the transaction that made it has committed): the
//    record row is committed first with applied_at "applying" (the claim; a
//    second process fails on it and stops), then the statements run (firebird:
//    each create, alter, drop or recreate on its own, the rest in
//    transactions between them), then applied_at is set. A failure of its
//    first statement removes the claim. A later failure cannot undo the
//    statements before it: the message says so, and the claim stays, so that
//    later runs stop (rather than take the half-made tables for a finished
//    migration) until the operator has undone them and deleted its row. So
//    does a claim left by a process that died part-way.
//
// Thread safety: runs on the host's main thread before the server starts (or
// in --migrate and --init-db), never beside requests; one TDBItem per run.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

class TDBItem;

// A migration cannot be read, checked or applied; the message names the file.
class TMigrationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder below the resource base, and the records table.
inline constexpr std::string_view kMigrationFolder = "sql/migrations/";
inline constexpr std::string_view kMigrationTable = "quorlin_migrations";

// The file kind of a DriverID: "SQLite" sqlite, "PG" postgresql, "MySQL"
// mysql, "FB" firebird, "MSSQL" mssql, "Ora" oracle (letter case ignored);
// "" for any other.
std::string MigrationKindOf(std::string_view driver_id);

// The statements of a script: text up to each ";" that ends a line, without
// the lines that start with "--" and without blank statements.
std::vector<std::string> SplitSqlScript(std::string_view script);

struct TMigrationFile {
  int version = 0;
  std::string title;
  std::string name;                            // the file name, e.g. 0002_notes.postgresql.sql
  std::string text;                            // its bytes
  std::string checksum;                        // Sha256Hex of text
  std::vector<std::string> present_if_tables;  // lower case
};

// The migrations of `folder` for `kind`, in version order; empty when the
// folder does not exist. Files not ending in ".sql" are ignored. Throws
// TMigrationError for a ".sql" file whose name is not of the form above, or
// whose kind is unknown, and for two titles under one number.
std::vector<TMigrationFile> ReadMigrationFiles(const std::string& folder, std::string_view kind);

// Which of `names` (lower case) are tables of the database `db` is connected
// to, for its kind; lower case. Throws TDBError.
std::set<std::string> ExistingTables(TDBItem& db, std::string_view kind,
                                     const std::vector<std::string>& names);

enum class TMigrationState { kApplied, kPending, kChanged, kApplying };

struct TMigrationStatus {
  TMigrationFile file;
  TMigrationState state = TMigrationState::kPending;
  std::string applied_at;  // as recorded ("applying" for a claim)
};

// The migrations of the resource base for the database `db` (connected, on
// the default database): reads the files, makes the records table when
// missing, records the ones whose present-if-tables are all there, and gives
// each file its state. `say` receives a line for each one it recorded so.
// Throws TMigrationError or TDBError.
std::vector<TMigrationStatus> MigrationStatus(TDBItem& db, const std::string& base_path,
                                              const std::function<void(std::string)>& say);

// The refusal for a changed or half-applied migration among `statuses`,
// naming its file; nullopt when there is none.
std::optional<std::string> MigrationRefusal(const std::vector<TMigrationStatus>& statuses);

// Applies the pending migrations of `statuses` in order (MigrationRefusal
// must be nullopt); `say` gets one line per migration. Returns false, after a
// line naming the file and the database's message, when one fails; the
// migrations after it are not run.
bool ApplyPendingMigrations(TDBItem& db, const std::vector<TMigrationStatus>& statuses,
                            const std::function<void(std::string)>& say);

// What `quorlin --migrate` does on the default database of the loaded
// configuration: status, refusal, then the pending migrations, each line on
// `say`. Returns the exit status: 0 when nothing is pending afterwards.
int MigrateDefaultDatabase(const std::function<void(std::string)>& say);

// The server start's check: nothing to do without migration files for the
// default database's kind or when it cannot be reached (a line on `say`).
// Pending migrations are applied when `auto_migrate` (unset: true for SQLite,
// false for the others) and refused otherwise. Returns the refusal, naming
// the file, or nullopt when the server may start.
std::optional<std::string> CheckMigrationsAtStart(std::optional<bool> auto_migrate,
                                                  const std::function<void(std::string)>& say);

}  // namespace quorlin
