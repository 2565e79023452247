// What the back-office checks on every request about the visitor, kept between
// requests: the visitor's user row (role, names, password verifier) and the
// routes its role's menu entries grant (backoffice/rights.h).
//
// Kept entries stay right across servers through a generation number in the
// one-row table quorlin_rights_generation: every change of tb_users, dict_role
// or dict_menu raises it (RightsChanged), and every look-up first reads it (one
// small query). Entries read under another number are dropped, so a user moved
// to another role, a role that lost a menu entry, a menu entry whose url
// changed or that was deleted, or a deleted user apply at the next request on
// every server sharing the database. A change made behind the server's back
// (SQL by hand) applies once the number is raised, by hand or by the next
// change through the back-office.
//
// Answers that depend only on those tables (a user's menu tree) are kept the
// same way (KeptAnswer).
//
// Without a readable generation (the table is missing on a database kind the
// migration does not cover) nothing is kept: every look-up reads the rows.
//
// Thread safety: every function may be called from several threads at once;
// one lock guards the kept entries, and no query runs under it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "db/dbitem.h"
#include "db/transaction.h"

namespace quorlin {

// The generation table.
inline constexpr std::string_view kRightsGenerationTable = "quorlin_rights_generation";

struct TSignedInUser {
  std::string id;
  std::string roleid;
  std::string username;
  std::string realname;
  std::string pwd;  // the stored verifier, for the password stamp
  // The routes the role's menu entries grant, in lower case.
  std::set<std::string> routes;
  // The generation the entry was read under; nullopt when none could be read.
  std::optional<int64_t> generation;
};

// User `userid` and its role's routes as the database holds them now (kept
// from an earlier request when nothing has changed since); nullopt for a blank
// id or when there is no such user. Throws TServiceError when a query fails.
std::optional<TSignedInUser> CurrentSignedInUser(std::string_view userid);

// The answer `make` gives for `user`, kept under `what` and the user's id
// until the users, roles or menus change; `make` must depend on nothing else.
// Without a generation, `make` runs every time. Exceptions of `make` pass
// through (nothing is kept then).
std::string KeptAnswer(const TSignedInUser& user, std::string_view what,
                       const std::function<std::string()>& make);

// To be called once a change of tb_users, dict_role or dict_menu is made:
// raises the generation, so that every server reads its users again. On a
// handle, after the change has been committed; a failure is logged (this
// server's entries are dropped all the same). In a transaction, before its
// commit, so that both commit together; a failure throws TDBError, as the
// transaction's statements do.
void RightsChanged(TDBItem& db);
void RightsChanged(TTransaction& tx);

// Drops every kept entry of this server.
void ForgetSignedInUsers();

}  // namespace quorlin
