// Preparing the back-office database (the --init-db command): the eight tables
// and their first rows in the default database of the configuration.
//
// Runs once, before the server starts; not meant to run beside other work.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

// Creates the back-office tables in the default database with the statements of
// sql/schema/<dialect>.sql below the resource base path, grants the
// administrator role every menu entry, VX menu entry and business model, and
// adds the user "admin" holding that role, all in one transaction where the
// database allows DDL in one. The password of admin is $QUORLIN_ADMIN_PASSWORD
// or else generated and written once on `out`; it is never logged.
//
// A database that already holds every table is left as it is. Progress and
// errors go to `out`. Returns the exit status: 0 when the tables are there
// afterwards, 1 otherwise (no connection, unknown driver, a partial set of
// tables, a failed statement).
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

// The statements of a schema script: text up to each ";" that ends a line,
// without the lines that start with "--" and without blank statements.
std::vector<std::string> SplitSqlScript(std::string_view script);

}  // namespace quorlin
