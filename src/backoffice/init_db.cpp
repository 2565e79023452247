/*
 * Sets up a new installation: the token key, the initial password of workers, the database with
 * its tables, and the first administrator. InitBackOfficeDatabase runs these steps in turn and
 * goes on after a failed one, then joins their results into one exit status. InitTables depends on
 * its order: database file, connection, count of existing tables, migrations, second count, search
 * for users, and last the administrator in a transaction. Progress and failures go to the stream
 * passed in, which is also where generated passwords are shown.
 */
#include "backoffice/init_db.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "backoffice/base_service.h"
#include "backoffice/password.h"
#include "backoffice/signed_in_users.h"
#include "backoffice/token_key.h"
#include "config/config.h"
#include "config/config_edit.h"
#include "db/drivers/firebird.h"
#include "db/migrations.h"
#include "db/transaction.h"

namespace quorlin {

using backoffice::FieldText;
using backoffice::Required;

namespace {

// InitTables compares the number of tables found with the size of this list to tell an empty, a
// partial and a complete schema apart, so the list has to match the back-office tables that the
// migrations create.
constexpr std::array<std::string_view, 8> kTables = {"tb_users",    "dict_role", "dict_menu",
                                                     "dict_vxmenu", "dict_icon", "tb_model",
                                                     "tb_factory",  "tb_device"};

// The name the schema script gives the administrator role (its first role).
constexpr std::string_view kAdminRole = "管理员";
constexpr std::string_view kAdminUser = "admin";

// 16 letters and digits from the system's random source (about 93 bits).
std::string GeneratePassword() {
  // These are 57 characters; I, O, l, 0 and 1 are left out, as they are easily confused when a
  // printed password is typed in.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  // The largest multiple of the alphabet size that fits a byte, so that every
  // character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string password;
  while (password.size() < 16) {
    std::array<unsigned char, 32> bytes{};
    // The buffer starts as zeros, and byte 0 maps to "A". Ignoring a failure could therefore
    // produce a password of sixteen A's.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      throw std::runtime_error("no random source for a password");
    }
    for (const unsigned char byte : bytes) {
      // With 57 characters kLimit is 228. Bytes 228 to 255 are dropped, because they would map to
      // the first 28 characters again and make those likelier. If too few of the 32 bytes are
      // usable, the outer loop draws another batch.
      if (byte < kLimit && password.size() < 16) password += kAlphabet[byte % kAlphabet.size()];
    }
  }
  return password;
}

// Rows with ids 1, 2 and 3 give "1,2,3", and a table without rows gives an empty string. A failed
// query throws through Required, so that a failed read is not stored as a role without rights.
std::string IdList(TDB& db, std::string_view table) {
  ISQL sql = NewSQL(table);
  sql->Select("id");
  sql->Order("id");
  IDataSet rows = Required(db.Find(sql), table);
  std::string ids;
  TDSMemTable& t = *rows->DS();
  for (t.First(); !t.Eof(); t.Next()) ids += (ids.empty() ? "" : ",") + FieldText(t, "id");
  return ids;
}

// Grants the administrator role everything and adds its user. Throws
// std::runtime_error; the message never holds the password or its verifier.
void AddAdministrator(TDB& db, const std::string& password) {
  const std::string menus = IdList(db, "dict_menu");
  const std::string vxmenus = IdList(db, "dict_vxmenu");
  const std::string models = IdList(db, "tb_model");
  TDSQuery* role = db.Edit("dict_role", "rolename", kAdminRole);
  if (role == nullptr) throw std::runtime_error("the administrator role is missing");
  role->SetS("menus", menus);
  role->SetS("vxmenus", vxmenus);
  role->SetS("model", models);
  role->Post();
  // The id is taken from the role row just posted and becomes the roleid of the new user, which is
  // what gives admin the rights granted above.
  const std::string role_id = FieldText(*role, "id");

  // Made before the try, so that a failure here keeps its own message and is not reported as a
  // user that could not be stored.
  const std::string verifier = MakePasswordVerifier(password);
  try {
    TDSQuery* user = db.Add("tb_users");
    // The text can stay empty, because the catch below replaces whatever message arrives with its
    // own.
    if (user == nullptr) throw std::runtime_error("");
    user->SetS("username", kAdminUser);
    user->SetS("realname", "系统管理员");
    user->SetS("pwd", verifier);
    user->SetS("roleid", role_id);
    user->SetD("uptime", Now());
    user->SetS("userstate", "sys");
    user->Post();
  } catch (const std::exception&) {
    // The database's message may quote the row, verifier included.
    throw std::runtime_error("the user admin could not be stored");
  }
}

}  // namespace

namespace {

// Firebird: the database file of the default definition, made when it is not
// there yet. False (reported on `out`) when making it failed.
bool CreateDatabaseFile(TDB& db, std::ostream& out) {
  // True means here that there is nothing to create, not that the database exists; whether it can
  // be reached is found out by TryConn in InitTables.
  if (db.Conn() == nullptr || MigrationKindOf(db.DriverName()) != "firebird") return true;
  const auto def = DBManager().Find(db.Conn()->ConnectionDefName());
  if (!def) return true;
  try {
    if (CreateFirebirdDatabaseIfMissing(*def)) {
      out << "init-db: created the database " << def->Param("Database").value_or("") << '\n';
    }
    return true;
  } catch (const TDBError& error) {
    out << "init-db: the database could not be created: " << error.what() << '\n';
    return false;
  }
}

// Only a count that reads exactly "0" means there are no users. A failed query throws, and a count
// that comes back empty is taken as users being present, so no administrator is added on a
// doubtful answer.
bool HasUsers(TDB& db) {
  IDataSet rows = Required(db.Find("select count(*) as n from tb_users"), "tb_users");
  return FieldText(*rows->DS(), "n") != "0";
}

// The back-office tables that exist (all, none or some of kTables).
std::set<std::string> BackOfficeTables(TDB& db, std::string_view kind) {
  return ExistingTables(db, kind, std::vector<std::string>(kTables.begin(), kTables.end()));
}

// The migrations (0001 makes the back-office tables and their first rows),
// then the administrator when no user exists yet; the exit status of
// InitBackOfficeDatabase.
int InitTables(std::ostream& out) {
  IConn conn = NewConn();
  TDB& db = conn->DB();
  // Comes before TryConn, since on a first run with Firebird there would be no database file to
  // connect to.
  if (!CreateDatabaseFile(db, out)) return 1;
  if (!db.TryConn()) {
    out << "init-db: the default database cannot be reached (see the log)\n";
    return 1;
  }
  const std::string kind = MigrationKindOf(db.DriverName());
  try {
    // Read before the migrations run, because afterwards new and older tables look the same; the
    // closing messages use it to tell the two cases apart.
    const std::set<std::string> existing = BackOfficeTables(db, kind);
    // None and all eight are the two states that may go on. With five present, the run stops
    // before any migration and lists the other three.
    if (!existing.empty() && existing.size() != kTables.size()) {
      out << "init-db: only some back-office tables exist; nothing changed. Missing:";
      for (const std::string_view table : kTables) {
        if (!existing.contains(std::string(table))) out << ' ' << table;
      }
      out << '\n';
      return 1;
    }
    const auto say = [&out](const std::string& line) { out << "init-db: " << line << '\n'; };
    const std::vector<TMigrationStatus> statuses = MigrationStatus(db, Config().BasePath, say);
    if (const std::optional<std::string> refusal = MigrationRefusal(statuses)) {
      say(*refusal);
      return 1;
    }
    if (!ApplyPendingMigrations(db, statuses, say)) return 1;
    if (BackOfficeTables(db, kind).size() != kTables.size()) {
      // The statuses were read before the pending migrations were applied, so kApplied means that
      // version 1 was already on record when this run began. It was not pending then, which is why
      // its tables are still absent.
      const bool recorded = std::any_of(statuses.begin(), statuses.end(), [](const auto& status) {
        return status.file.version == 1 && status.state == TMigrationState::kApplied;
      });
      if (recorded) {
        out << "init-db: the back-office tables are missing, but migration 0001 is recorded as "
               "applied; delete its row (version 1) from "
            << kMigrationTable << " to create them again\n";
      } else {
        out << "init-db: no back-office schema for the driver \"" << db.DriverName() << "\" ("
            << kMigrationFolder << "0001_backoffice." << (kind.empty() ? "KIND" : kind)
            << ".sql)\n";
      }
      return 1;
    }
    // An existing user ends the run before QUORLIN_ADMIN_PASSWORD is read, so setting that
    // variable later does not change the password of an installation already in use.
    if (HasUsers(db)) {
      if (existing.size() == kTables.size()) {
        out << "init-db: the back-office tables already exist; nothing changed\n";
      }
      return 0;
    }

    const char* given = std::getenv("QUORLIN_ADMIN_PASSWORD");
    // A variable that is set but empty counts as not given, so admin gets a generated password and
    // not an empty one.
    const bool generated = given == nullptr || *given == '\0';
    const std::string password = generated ? GeneratePassword() : std::string(given);
    {
      // The rights of the role and the user are written in one transaction and committed only
      // after both succeed. The block ends the transaction before RightsChanged is called.
      TTransaction tx(db);
      AddAdministrator(db, password);
      tx.commit();
    }
    RightsChanged(db);
    if (existing.empty()) {
      out << "init-db: created the back-office tables and first rows (" << kind << ")\n";
    } else {
      out << "init-db: the back-office tables had no user yet: added admin (" << kind << ")\n";
    }
    // Reached only after the commit, so a password shown here belongs to a user that was stored.
    // One supplied through the variable is not repeated in the output.
    if (generated) {
      out << "init-db: the password of user admin is " << password << " (shown only this once)\n";
    } else {
      out << "init-db: user admin has the password of QUORLIN_ADMIN_PASSWORD\n";
    }
    return 0;
  } catch (const std::exception& error) {
    out << "init-db: failed: " << error.what() << '\n';
    return 1;
  }
}

}  // namespace

// A password that is too short is replaced just like an empty one. False is returned only when
// generating or writing the new one fails.
bool EnsureInitialPassword(std::ostream& out) {
  const TConfig& config = Config();
  if (PasswordCharacters(config.BackOffice.InitialPassword) >= kMinPasswordCharacters) return true;
  // A warning has to do here, and the result is still true: an enciphered configuration does not
  // make the whole setup fail, and the rest of it can finish.
  if (!IsBlank(config.password_key)) {
    out << "init-db: warning: BackOffice.InitialPassword is empty or shorter than "
        << kMinPasswordCharacters
        << " characters, and config.json is enciphered and cannot be rewritten here; set it to a "
           "password of at least "
        << kMinPasswordCharacters << " characters (adding workers is refused until then)\n";
    return true;
  }
  try {
    const std::string password = GeneratePassword();
    // The file is written before the running configuration is changed. If writing throws, the old
    // value stays in memory and the password is not announced, so no password is in use that the
    // file lacks.
    StoreConfigString(config.config_path, "BackOffice", "InitialPassword", password);
    EditConfig([&](TConfig& changed) { changed.BackOffice.InitialPassword = password; });
    out << "init-db: the initial password of new workers (BackOffice.InitialPassword in "
        << config.config_path << ") is " << password << "\n";
    return true;
  } catch (const std::exception& error) {
    out << "init-db: the initial worker password could not be written: " << error.what() << '\n';
    return false;
  }
}

int InitBackOfficeDatabase(std::ostream& out) {
  const bool key_ready = EnsureTokenSigningKey(out);
  const bool password_ready = EnsureInitialPassword(out);
  const int status = InitTables(out);
  // The three results are kept in variables because calling the steps inside one && expression
  // would skip the later ones after a failure. A failed key or password turns a table status of 0
  // into 1.
  return key_ready && password_ready ? status : 1;
}

}  // namespace quorlin
