// Signed tokens of back-office users, for programs that sign in without a
// browser (the Authorization header). A token names the user row by its id and
// carries a password stamp: a keyed digest of the password verifier the row
// held when the token was issued. A password change, or deleting the user,
// therefore ends every token issued before it, without a list of revoked
// tokens. Tokens are signed with BackOffice.TokenKey (backoffice/token_key.h).
//
// Stateless apart from reading the configuration; every function may be called
// from several threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/dataset.h"

namespace quorlin {

// Name of the claim that carries the password stamp.
inline constexpr std::string_view kPasswordStampClaim = "PwdStamp";

// A token for the user row `user` (its id, username, realname and pwd), valid
// for 80 days. Throws std::runtime_error when no usable key is configured.
std::string IssueUserToken(const IDataSet& user);

// What a verified token says.
struct TUserTokenClaims {
  std::string id;
  std::string username;
  std::string realname;
  std::string password_stamp;
};

// The claims of `token` when its signature verifies with the configured key,
// it has an expiry that has not passed and it names a user id; nullopt
// otherwise, and always when no usable key is configured.
std::optional<TUserTokenClaims> VerifyUserToken(std::string_view token);

// The stamp of the stored password verifier `stored_pwd` under the configured
// key (32 hexadecimal digits).
std::string PasswordStamp(std::string_view stored_pwd);

}  // namespace quorlin
