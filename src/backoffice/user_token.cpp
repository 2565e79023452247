/*
 * Issues and verifies the signed tokens of back-office users. Issuing copies id, names and a stamp
 * of the stored verifier from the user row into claims, signs them with the configured key and
 * returns compact text. Verifying goes the other way, handing claims out only after the parser has
 * accepted the token with the same key. The stamp is returned, not compared here: a caller must
 * match it against PasswordStamp of the row's current pwd.
 */
#include "backoffice/user_token.h"

#include <chrono>
#include <stdexcept>

#include "backoffice/base_service.h"
#include "backoffice/token_key.h"
#include "common/crypto.h"
#include "common/datetime.h"
#include "common/jwt.h"
#include "config/config.h"
#include "route/controller.h"

namespace quorlin {
namespace {

constexpr auto kTokenLifetime = std::chrono::hours(24 * 80);
// Keeps the stamp's digest apart from any other use of the signing key.
constexpr std::string_view kStampContext = "quorlin password stamp\n";
// Half of the 32-byte digest is kept, which HexText turns into 32 digits.
constexpr size_t kStampBytes = 16;

}  // namespace

// Equal verifiers under an equal key give equal stamps, so a stamp can be recomputed from the row
// at any time. Changing the key, the context or kStampBytes changes every stamp.
std::string PasswordStamp(std::string_view stored_pwd) {
  const std::string digest = HmacSha256(Config().BackOffice.TokenKey,
                                        std::string(kStampContext) + std::string(stored_pwd));
  return HexText(std::string_view(digest).substr(0, kStampBytes));
}

std::string IssueUserToken(const IDataSet& user) {
  const TBackOfficeParams& settings = Config().BackOffice;
  if (!IsUsableTokenKey(settings.TokenKey)) {
    throw std::runtime_error("no usable token signing key is configured");
  }
  const IJWT jwt = NewJWT();
  TJWT& token = jwt->O();
  const TDateTime now = Now();
  token.Id = TController::GetGUID();
  token.Subject = "wx_order";
  token.claimAdd("ID", user->GetS("id"));
  token.claimAdd("UserName", user->GetS("username"));
  token.claimAdd("RealName", user->GetS("realname"));
  token.claimAdd(kPasswordStampClaim, PasswordStamp(user->GetS("pwd")));
  // Both times come from the one `now`, so they lie exactly kTokenLifetime apart.
  token.Expiration = DateTimeToText(now + kTokenLifetime);
  token.IssuedAt = DateTimeToText(now);
  token.sign = settings.TokenKey;
  token.Issuer = settings.TokenIssuer;
  token.Audience = settings.TokenIssuer;
  std::string text = token.compact();
  if (text.empty()) throw std::runtime_error("the token could not be signed");
  return text;
}

std::optional<TUserTokenClaims> VerifyUserToken(std::string_view token) {
  const std::string& key = Config().BackOffice.TokenKey;
  if (!IsUsableTokenKey(key)) return std::nullopt;
  const IJWT jwt = NewJWT();
  TJWT& claims = jwt->O();
  // The parser lets a token without "exp" live for ever; ours always have one.
  if (!claims.parser(key, token) || IsBlank(claims.Expiration)) return std::nullopt;
  TUserTokenClaims result{claims.claimGet("ID"), claims.claimGet("UserName"),
                          claims.claimGet("RealName"), claims.claimGet(kPasswordStampClaim)};
  // Without an id the claims could not be tied to a user row.
  if (IsBlank(result.id)) return std::nullopt;
  return result;
}

}  // namespace quorlin
