// Signed tokens: JSON Web Tokens signed with HMAC-SHA256 ("HS256"), in this
// system's own compact form. A token is three segments joined by ".": the
// header {"typ":"JWT","alg":"HS256"}, the payload (a JSON object whose claim
// values are all texts, times as local date-time texts), and the signature of
// the first two segments. Each segment is standard Base64 ("+", "/", padded
// with "="); the JSON texts are written in the escaped ASCII form, so a token is
// always ASCII.
//
// A TJWT is made for one token: the issuer sets the claim fields, the extra
// claims and the key, then calls compact; the checker calls parser on a fresh
// object and reads the fields and claimGet afterwards. Token objects belong to
// one request and are never shared between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlin {

class TJWT {
 public:
  TJWT() = default;

  // Registered claims, in the order compact writes them: "sub", "exp", "jti",
  // "iat", "aud", "iss", "nbf". An empty field is left out of the payload.
  std::string Subject;
  std::string Expiration;  // local date-time text; parser refuses a past one
  std::string Id;
  std::string IssuedAt;
  std::string Audience;
  std::string Issuer;
  std::string NotBefore;

  // The JSON texts of the last token built or accepted.
  std::string Header;
  std::string Payload;

  // The signing key (ASCII text).
  std::string sign;

  // Adds an extra claim written after the registered ones; a key that is
  // already present keeps its first value.
  void claimAdd(std::string_view key, std::string_view value);
  // The extra claim's value; "" when absent.
  std::string claimGet(std::string_view key) const;

  // Builds the token text from the fields, the extra claims and `sign`.
  // Returns "" on failure; never throws.
  std::string compact();

  // Makes `key` this object's key and verifies `token`: exactly three parts, a
  // signature that matches (compared in constant time), a payload that is a
  // JSON object, and an "exp", when present, later than now. On success the
  // fields, the extra claims, Header and Payload hold the token's contents.
  // Returns false for any defect; never throws. When the signature does not
  // match, the claim fields keep what they held before.
  bool parser(std::string_view key, std::string_view token);

 private:
  std::vector<std::pair<std::string, std::string>> claimList;
};

// The reference-counted holder of one TJWT.
class TJWTObject {
 public:
  TJWTObject() = default;
  TJWTObject(const TJWTObject&) = delete;
  TJWTObject& operator=(const TJWTObject&) = delete;

  TJWT& O() { return jwt_; }

 private:
  TJWT jwt_;
};

using IJWT = std::shared_ptr<TJWTObject>;

// Creates a token object. The first call makes sure the crypto library is
// initialised; when it cannot be, logs the reason and throws std::runtime_error
// with the same message. Safe to call from several threads at once.
IJWT NewJWT();

}  // namespace quorlin
