/*
 * Exercises TJWT in both directions: compact() turns the fields and added claims into a signed
 * three-part token, and parser() checks a token against a key and fills the same fields again.
 * IssueToken supplies a realistic token for the round-trip and refusal tests, while kKnownToken
 * pins the exact bytes, so a mistake shared by compact() and parser() would still show. The key is
 * set in sign before compact(), but is passed as an argument to parser(). After either succeeds,
 * Header and Payload hold the JSON text of the token.
 */
#include "common/jwt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/datetime.h"

namespace quorlin {
namespace {

constexpr std::string_view kKey = "qr7k2";

// Made with an independent HMAC-SHA256 implementation: the header, the payload
// {"sub":"wx_order","jti":"0123456789ABCDEF0123456789ABCDEF","ID":"1"} and the
// key "qr7k2".
constexpr std::string_view kKnownToken =
    "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9."
    "eyJzdWIiOiJ3eF9vcmRlciIsImp0aSI6IjAxMjM0NTY3ODlBQkNERUYwMTIzNDU2Nzg5QUJDREVGIiwiSUQiOiIxIn0=."
    "wtjVBx53nB09rmQtRKE0+ljzHPiSRnk2oj8WhpGOr9c=";

std::string InOneHour() {
  return DateTimeToText(Now() + std::chrono::hours(1));
}

// A token as the back-office issues one.
std::string IssueToken(const std::string& expiration) {
  TJWT jwt;
  jwt.sign = kKey;
  jwt.Id = "0123456789ABCDEF0123456789ABCDEF";
  jwt.Subject = "wx_order";
  jwt.Expiration = expiration;
  jwt.IssuedAt = DateTimeToText(Now());
  jwt.Issuer = "http://localhost:8001";
  jwt.Audience = "http://localhost:8001";
  jwt.claimAdd("ID", "1");
  jwt.claimAdd("UserName", "admin");
  jwt.claimAdd("RealName", "管理员");
  return jwt.compact();
}

TEST(JwtCompact, MatchesAnIndependentImplementation) {
  TJWT jwt;
  jwt.sign = kKey;
  jwt.Id = "0123456789ABCDEF0123456789ABCDEF";
  jwt.Subject = "wx_order";
  jwt.claimAdd("ID", "1");

  EXPECT_EQ(jwt.compact(), kKnownToken);
  EXPECT_EQ(jwt.Header, R"({"typ":"JWT","alg":"HS256"})");
  EXPECT_EQ(jwt.Payload, R"({"sub":"wx_order","jti":"0123456789ABCDEF0123456789ABCDEF","ID":"1"})");
}

TEST(JwtCompact, WritesRegisteredClaimsInFixedOrderThenExtraClaimsInOrderAdded) {
  TJWT jwt;
  jwt.sign = kKey;
  // The fields are set in exactly the reverse of the order expected in the payload, so the order
  // of assignment cannot produce a pass.
  jwt.NotBefore = "n";
  jwt.Issuer = "i";
  jwt.Audience = "a";
  jwt.IssuedAt = "t";
  jwt.Id = "j";
  jwt.Expiration = "e";
  jwt.Subject = "s";
  jwt.claimAdd("zeta", "1");
  jwt.claimAdd("alpha", "2");
  jwt.claimAdd("zeta", "3");  // the first value stays

  ASSERT_FALSE(jwt.compact().empty());
  EXPECT_EQ(jwt.Payload,
            R"({"sub":"s","exp":"e","jti":"j","iat":"t","aud":"a","iss":"i","nbf":"n",)"
            R"("zeta":"1","alpha":"2"})");
  EXPECT_EQ(jwt.claimGet("zeta"), "1");
  // An absent claim reads as empty text, so claimGet alone cannot tell it from a claim whose value
  // is empty.
  EXPECT_EQ(jwt.claimGet("missing"), "");
}

TEST(JwtCompact, KeepsTokenAsciiAndSignatureInPaddedBase64) {
  const std::string token = IssueToken(InOneHour());

  // Without the cast, a byte from 0x80 up would be negative where char is signed, and would pass
  // the check.
  for (const char c : token) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << token;
  const std::string signature = token.substr(token.rfind('.') + 1);
  // HMAC-SHA256 gives 32 bytes: ten groups of three make 40 characters, and the two bytes left
  // make three more and one "=". Index 42 is therefore still data.
  EXPECT_EQ(signature.size(), 44u);
  EXPECT_EQ(signature.back(), '=');
  EXPECT_NE(signature[42], '=');
}

TEST(JwtParser, AcceptsATokenAndReadsItsClaims) {
  // Kept in a variable because a second InOneHour() call could give a later time than the one in
  // the token.
  const std::string expiration = InOneHour();
  const std::string token = IssueToken(expiration);

  TJWT jwt;
  ASSERT_TRUE(jwt.parser(kKey, token));
  EXPECT_EQ(jwt.Id, "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(jwt.Subject, "wx_order");
  EXPECT_EQ(jwt.Expiration, expiration);
  EXPECT_EQ(jwt.Issuer, "http://localhost:8001");
  EXPECT_EQ(jwt.Audience, "http://localhost:8001");
  EXPECT_EQ(jwt.claimGet("ID"), "1");
  EXPECT_EQ(jwt.claimGet("UserName"), "admin");
  EXPECT_EQ(jwt.claimGet("RealName"), "管理员");
  EXPECT_EQ(jwt.Header, R"({"typ":"JWT","alg":"HS256"})");
  // Payload keeps the escapes as they were signed, while claimGet returns the decoded characters.
  EXPECT_NE(jwt.Payload.find(R"("RealName":"\u7BA1\u7406\u5458")"), std::string::npos)
      << jwt.Payload;
}

TEST(JwtParser, AcceptsKnownTokenWithoutExpiryAndSurroundingBlanks) {
  TJWT jwt;
  // Blanks around the token are accepted, unlike the blank inside one in the refusal test. With no
  // "exp" claim there is no expiry to fail, and Expiration stays empty.
  EXPECT_TRUE(jwt.parser(kKey, "  " + std::string(kKnownToken) + "\r\n"));
  EXPECT_EQ(jwt.Subject, "wx_order");
  EXPECT_EQ(jwt.Expiration, "");
}

TEST(JwtParser, ReadsNonTextClaimsAsTextAndKeepsFirstOfRepeatedNames) {
  // Payload {"ID":7,"ID":8,"ok":true}, signed with kKey.
  TJWT jwt;
  ASSERT_TRUE(
      jwt.parser(kKey,
                 "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.eyJJRCI6NywiSUQiOjgsIm9rIjp0cnVlfQ==."
                 "ULaUxp2PL+HnvmC14rMn3zNqykxyOgiMBexQXiNTs7s="));
  EXPECT_EQ(jwt.claimGet("ID"), "7");
  EXPECT_EQ(jwt.claimGet("ok"), "true");
}

std::string ChangeCharAt(std::string token, size_t at) {
  // The replacement always differs from the old character and stays in the Base64 alphabet, so
  // length and dots are unchanged. The index must lie inside the token.
  token[at] = token[at] == 'A' ? 'B' : 'A';
  return token;
}

std::string ToBase64Url(std::string token) {
  for (char& c : token) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  std::erase(token, '=');
  return token;
}

TEST(JwtParser, RefusesDamagedForgedAndExpiredTokens) {
  const std::string token = IssueToken(InOneHour());
  const size_t first_dot = token.find('.');
  const size_t last_dot = token.rfind('.');
  struct Case {
    const char* name;
    std::string key;
    std::string value;
  };
  // Most cases alter one valid, unexpired token, so only the named change can explain the refusal.
  // The two expiry cases are signed with the right key and fail on their "exp" text alone.
  const Case cases[] = {
      {"bearer prefix", std::string(kKey), "Bearer " + token},
      {"changed header", std::string(kKey), ChangeCharAt(token, 3)},
      {"changed payload", std::string(kKey), ChangeCharAt(token, first_dot + 5)},
      {"changed signature", std::string(kKey), ChangeCharAt(token, last_dot + 5)},
      {"four parts", std::string(kKey), token + ".e30="},
      {"two parts", std::string(kKey), token.substr(0, last_dot)},
      {"trailing dot", std::string(kKey), token + "."},
      {"blank inside", std::string(kKey),
       token.substr(0, first_dot + 4) + " " + token.substr(first_dot + 4)},
      {"base64url", std::string(kKey), ToBase64Url(std::string(kKnownToken))},
      {"wrong key", "qr7k3", token},
      {"empty key", "", token},
      {"empty token", std::string(kKey), ""},
      {"expired a second ago", std::string(kKey),
       IssueToken(DateTimeToText(Now() - std::chrono::seconds(1)))},
      {"unreadable expiry", std::string(kKey), IssueToken("tomorrow")},
      // Correctly signed, but the payload is ["sub"], then text that is not Base64.
      {"payload not an object", std::string(kKey),
       "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.WyJzdWIiXQ==.8Rn9uXndggjQR78gwVp+RjWVW+"
       "SS3Kj8FGRF1ViCelg="},
      {"payload not base64", std::string(kKey),
       "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.not*base64."
       "DnsktNQ337K2pdsk5VUFdPfH1yDyZCOOtuhD1PwUf3I="},
  };
  for (const Case& c : cases) {
    // A new object for each case, so nothing left by an earlier parse can affect the result.
    TJWT jwt;
    EXPECT_FALSE(jwt.parser(c.key, c.value)) << c.name;
  }
}

TEST(JwtParser, KeepsFieldsWhenTheSignatureDoesNotMatch) {
  TJWT jwt;
  jwt.Subject = "before";
  jwt.claimAdd("ID", "9");

  // The token carries its own "sub" and "ID", so the old values survive only if nothing is copied
  // before the signature has matched.
  EXPECT_FALSE(jwt.parser("other", kKnownToken));
  EXPECT_EQ(jwt.Subject, "before");
  EXPECT_EQ(jwt.claimGet("ID"), "9");
}

TEST(JwtObject, HoldsOneTokenBehindSharedHandle) {
  const IJWT jwt = NewJWT();
  ASSERT_NE(jwt, nullptr);
  // Each O() call has to reach the same object, or compact() would run without this key and
  // subject.
  jwt->O().sign = kKey;
  jwt->O().Subject = "wx_order";
  const std::string token = jwt->O().compact();

  const IJWT checker = NewJWT();
  EXPECT_TRUE(checker->O().parser(kKey, token));
  EXPECT_EQ(checker->O().Subject, "wx_order");
}

}  // namespace
}  // namespace quorlin
