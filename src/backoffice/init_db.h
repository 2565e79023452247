// Preparing the back-office database (the --init-db command): the schema
// migrations (db/migrations.h; 0001 holds the eight back-office tables and
// their first rows), then the administrator, in the default database.
//
// Runs once, before the server starts; not meant to run beside other work.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

// Applies the pending migrations of sql/migrations/ below the resource base
// to the default database (0001_backoffice.<kind>.sql creates the back-office
// tables and their first rows; a database that already holds them is recorded
// as having it), then, when tb_users is empty, grants the administrator role
// every menu entry, VX menu entry and business model and adds the user
// "admin" holding that role, in one transaction. The password of admin is
// $QUORLIN_ADMIN_PASSWORD or else generated and written once on `out`; it is
// never logged.
//
// Progress and errors go to `out`. Returns the exit status: 0 when the tables
// are there afterwards, 1 otherwise (no connection, no back-office schema for
// the kind, a partial set of tables, a changed or failed migration).
// Requires the configuration to be loaded (Config().DBConfig, Config().BasePath).
//
// Also gives the back-office a token signing key (EnsureTokenSigningKey of
// backoffice/token_key.h) and an initial worker password
// (EnsureInitialPassword); the status is 1 when either fails too.
int InitBackOfficeDatabase(std::ostream& out);

// Gives BackOffice.InitialPassword (the password of the workers the
// administrator adds) a random value of 16 letters and digits when it is
// blank or shorter than kMinPasswordCharacters (backoffice/password.h): it is
// written into config.json and shown once on `out`, never logged. A password
// the operator set that long is kept. An enciphered config.json is not
// rewritten: `out` gets a warning, and adding workers without a password of
// their own is refused until the operator sets one. Returns false when a
// password was needed but could not be stored.
// Requires the configuration to be loaded (Config().config_path, BackOffice).
bool EnsureInitialPassword(std::ostream& out);

}  // namespace quorlin
