/*
 * Turns passwords into argon2 verifiers and checks passwords against stored values. The prefix of
 * a stored value decides the path: a known argon2 prefix leads to argon2_verify, anything else to
 * a direct comparison in constant time.
 */
#include "backoffice/password.h"

#include <argon2.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "common/crypto.h"
#include "common/text.h"

namespace quorlin {
namespace {

// These sizes shape new verifiers only; a stored one carries its own salt and hash.
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

struct TVerifierKind {
  std::string_view prefix;
  argon2_type type;
};

// The closing "$" belongs to each prefix: it keeps "$argon2i$" from matching a text that starts
// with "$argon2id$", so the order of the entries does not matter.
constexpr std::array<TVerifierKind, 3> kKinds{{
    {"$argon2id$", Argon2_id},
    {"$argon2i$", Argon2_i},
    {"$argon2d$", Argon2_d},
}};

const TVerifierKind* KindOf(std::string_view stored) {
  for (const TVerifierKind& kind : kKinds) {
    if (stored.starts_with(kind.prefix)) return &kind;
  }
  return nullptr;
}

}  // namespace

std::string MakePasswordVerifier(std::string_view password) {
  std::array<unsigned char, kSaltBytes> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    throw std::runtime_error("no random salt for the password verifier");
  }
  std::string encoded(argon2_encodedlen(kPasswordTimeCost, kPasswordMemoryKiB, kPasswordParallelism,
                                        kSaltBytes, kHashBytes, Argon2_id),
                      '\0');
  const int rc = argon2id_hash_encoded(kPasswordTimeCost, kPasswordMemoryKiB, kPasswordParallelism,
                                       password.data(), password.size(), salt.data(), salt.size(),
                                       kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) {
    throw std::runtime_error(std::string("password verifier: ") + argon2_error_message(rc));
  }
  // The buffer was sized with room for the terminating NUL; cutting there keeps NUL bytes out of
  // the stored text.
  if (const size_t end = encoded.find('\0'); end != std::string::npos) encoded.resize(end);
  return encoded;
}

bool IsPasswordVerifier(std::string_view stored) {
  return KindOf(stored) != nullptr;
}

bool VerifyPassword(std::string_view stored, std::string_view password) {
  const TVerifierKind* kind = KindOf(stored);
  if (kind == nullptr) return EqualInConstantTime(stored, password);
  const std::string encoded(stored);  // argon2 reads a NUL-terminated text
  // argon2_verify decodes the text only as the type it is given, so the type has to come from the
  // prefix.
  return argon2_verify(encoded.c_str(), password.data(), password.size(), kind->type) == ARGON2_OK;
}

// Threads that arrive during the first call wait until the one shared verifier is made.
void SpendVerificationTime(std::string_view password) {
  // Made once, for a random password nobody knows.
  static const std::string kNobody = MakePasswordVerifier(RandomHex(16));
  VerifyPassword(kNobody, password);
}

size_t PasswordCharacters(std::string_view password) {
  return Utf8Characters(password);
}

}  // namespace quorlin
