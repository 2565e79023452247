// Password verifiers of the back-office users (the pwd column of tb_users).
//
// Every password the back-office writes is stored as an argon2id verifier in the
// PHC string form ("$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>") with a fresh
// random salt. A stored value that does not start like a PHC argon2 string is a
// password kept from before and is compared as plain text, exactly.
//
// Thread safety: both functions may be called from several threads at once;
// each verification needs kPasswordMemoryKiB of memory while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorlin {

// The cost parameters of new verifiers (the OWASP minimum for argon2id).
inline constexpr uint32_t kPasswordTimeCost = 2;
inline constexpr uint32_t kPasswordMemoryKiB = 19 * 1024;
inline constexpr uint32_t kPasswordParallelism = 1;

// A new verifier of `password`. Throws std::runtime_error when no random salt
// or no hash can be made (the message never holds the password).
std::string MakePasswordVerifier(std::string_view password);

// Whether `stored` is in the verifier form (an argon2 PHC string).
bool IsPasswordVerifier(std::string_view stored);

// Whether `password` matches the stored value: a verifier is checked by
// argon2 (its own parameters are read from it; a verifier that does not decode
// matches nothing); any other stored value must equal the password byte for byte.
bool VerifyPassword(std::string_view stored, std::string_view password);

// Spends the time of one verification of `password` against a verifier that
// matches nothing, so that signing in under an unknown user name takes as long
// as a wrong password and does not tell which names exist.
void SpendVerificationTime(std::string_view password);

// Passwords shorter than this many characters are refused on registration.
inline constexpr size_t kMinPasswordCharacters = 8;

// The number of characters (UTF-8 code points) of `password`.
size_t PasswordCharacters(std::string_view password);

}  // namespace quorlin
