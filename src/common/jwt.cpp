/*
 * Builds and checks HMAC-SHA256 signed tokens for one TJWT object at a time. compact turns the
 * claim fields and claimList into a JSON payload, encodes it with a fixed header and appends the
 * signature; parser goes the other way, matching the signature before it decodes anything, then
 * filling the same fields. Both sign through SignatureOf with the object's sign member, so the key
 * must be set before compact, while parser takes it as an argument. NewJWT hands out the objects
 * once the crypto library has initialised.
 */
#include "common/jwt.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/datetime.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"

namespace quorlin {
namespace {

constexpr std::string_view kHeaderJson = R"({"typ":"JWT","alg":"HS256"})";
constexpr std::string_view kCryptoMissing =
    "缺少ssleay32.dll,libeay32.dll,msvcr110.dll;JWT功能无法使用";

// Base64 of the HMAC-SHA256 of `data` keyed with `key`; nullopt when the
// digest cannot be computed.
std::optional<std::string> SignatureOf(std::string_view key, std::string_view data) {
  // An exception from the digest ends here as nullopt, which compact turns into "" and parser into
  // false.
  try {
    return TTool::Base64EncodeBytes(HmacSha256(key, data));
  } catch (const std::exception& error) {
    WriteLogNow(std::string("JWT: ") + error.what());
    return std::nullopt;
  }
}

// Cuts a token at "." the way every delimited list of this system is read:
// blanks around the whole value and around each delimiter are skipped, and a
// blank inside a part ends it too, so "Bearer x.y.z" has four parts.
std::vector<std::string_view> SplitTokenParts(std::string_view text) {
  std::vector<std::string_view> parts;
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  size_t pos = 0;
  const auto skip_blanks = [&] {
    while (pos < text.size() && IsBlankOrControl(text[pos])) ++pos;
  };
  skip_blanks();
  // Each pass starts on a non-blank character and stores one part, empty when that character is a
  // ".": "a..b" gives "a", "" and "b". The parts are views into the caller's text and must not
  // outlive it.
  while (pos < text.size()) {
    const size_t start = pos;
    while (pos < text.size() && !IsBlankOrControl(text[pos]) && text[pos] != '.') ++pos;
    parts.push_back(text.substr(start, pos - start));
    skip_blanks();
    if (pos < text.size() && text[pos] == '.') {
      // Trailing blanks are already cut, so a "." in last place really ends the text. The loop
      // would stop without storing the part after it: "a.b." has to give three parts, the last one
      // empty.
      if (pos + 1 == text.size()) parts.emplace_back();  // a trailing "." ends an empty part
      ++pos;
      skip_blanks();
    }
  }
  return parts;
}

}  // namespace

void TJWT::claimAdd(std::string_view key, std::string_view value) {
  // A linear search over a vector keeps the claims in the order they were added, which is the
  // order compact writes them.
  const bool present = std::any_of(claimList.begin(), claimList.end(),
                                   [&](const auto& claim) { return claim.first == key; });
  if (!present) claimList.emplace_back(key, value);
}

std::string TJWT::claimGet(std::string_view key) const {
  for (const auto& [name, value] : claimList) {
    if (name == key) return value;
  }
  return {};
}

std::string TJWT::compact() {
  try {
    Header = kHeaderJson;
    TJsonValue payload = TJsonValue::Object();
    // The order of this table is the order of the members in the payload, and so part of the
    // signed text.
    const std::pair<std::string_view, const std::string*> registered[] = {
        {"sub", &Subject},  {"exp", &Expiration}, {"jti", &Id},        {"iat", &IssuedAt},
        {"aud", &Audience}, {"iss", &Issuer},     {"nbf", &NotBefore},
    };
    for (const auto& [name, field] : registered) {
      if (!field->empty()) payload.Add(std::string(name), TJsonValue::String(*field));
    }
    for (const auto& [name, value] : claimList) payload.Add(name, TJsonValue::String(value));
    Payload = payload.ToJson();

    const std::string signed_part =
        TTool::Base64EncodeBytes(Header) + "." + TTool::Base64EncodeBytes(Payload);
    const std::optional<std::string> signature = SignatureOf(sign, signed_part);
    if (!signature) return {};
    return signed_part + "." + *signature;
  } catch (const std::exception& error) {
    WriteLogNow(std::string("JWT: 令牌生成失败:") + error.what());
    return {};
  }
}

bool TJWT::parser(std::string_view key, std::string_view token) {
  try {
    sign = key;
    const std::vector<std::string_view> parts = SplitTokenParts(token);
    if (parts.size() != 3) return false;

    // Joined again from the parts, so blanks around the delimiters of the received text do not
    // enter the digest.
    const std::string signed_part = std::string(parts[0]) + "." + std::string(parts[1]);
    const std::optional<std::string> expected = SignatureOf(sign, signed_part);
    if (!expected || !EqualInConstantTime(*expected, parts[2])) return false;

    // Decoded into locals first, so a segment that is not Base64 leaves Header and Payload as they
    // were.
    std::string header;
    std::string payload;
    if (!TTool::Base64DecodeBytes(parts[0], header) ||
        !TTool::Base64DecodeBytes(parts[1], payload)) {
      return false;
    }
    Header = std::move(header);
    Payload = std::move(payload);

    claimList.clear();
    TJsonValue claims;
    if (!ParseJson(Payload, claims) || !claims.IsObject()) return false;
    const std::pair<std::string_view, std::string*> registered[] = {
        {"jti", &Id},       {"sub", &Subject}, {"iat", &IssuedAt},  {"exp", &Expiration},
        {"aud", &Audience}, {"iss", &Issuer},  {"nbf", &NotBefore},
    };
    // A registered name the payload lacks leaves its field untouched, hence the need for a fresh
    // object. Values arrive as text: a number 5 becomes "5", an object or array "".
    for (const auto& [name, value] : claims.members()) {
      const auto field = std::find_if(std::begin(registered), std::end(registered),
                                      [&](const auto& entry) { return entry.first == name; });
      if (field != std::end(registered)) {
        *field->second = value.ValueText();
      } else {
        claimAdd(name, value.ValueText());
      }
    }

    // Without an expiry the token is accepted at any time. A text that is no date-time is refused,
    // and so is a time equal to now.
    if (Expiration.empty()) return true;
    const std::optional<TDateTime> expires = TextToDateTime(Expiration);
    return expires && *expires > Now();
  } catch (const std::exception&) {
    // A token that does not parse is a caller's mistake or a forgery; its text stays out.
    QueueLog("JWT: 令牌无法解析");
    return false;
  }
}

IJWT NewJWT() {
  // The static runs its initialiser once, even with several threads arriving together. A failure
  // is remembered: it is logged once, and every later call throws again without a new attempt.
  static const bool crypto_ready = [] {
    if (OPENSSL_init_crypto(0, nullptr) == 1) return true;
    WriteLogNow(kCryptoMissing);
    return false;
  }();
  if (!crypto_ready) throw std::runtime_error(std::string(kCryptoMissing));
  return std::make_shared<TJWTObject>();
}

}  // namespace quorlin
