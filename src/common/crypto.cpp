/*
 * Wraps libcrypto's HMAC, SHA-256, constant-time comparison and random source in string functions.
 * A failing library call becomes an exception, so no caller receives a half-made digest or
 * unfilled random bytes. Raw bytes that must travel as text go through HexText.
 */
#include "common/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace quorlin {

std::string HmacSha256(std::string_view key, std::string_view data) {
  // A null key pointer means "no key" to HMAC, so an empty key still points somewhere.
  static constexpr unsigned char kEmptyKey[1] = {0};
  const void* key_bytes = key.empty() ? kEmptyKey : static_cast<const void*>(key.data());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  // HMAC reports the digest's length in `digest_size`; the buffer has room for the largest digest,
  // but only those 32 bytes are returned.
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
           &digest_size) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return {reinterpret_cast<const char*>(digest.data()), digest_size};
}

bool EqualInConstantTime(std::string_view a, std::string_view b) {
  // The lengths must be compared first: CRYPTO_memcmp reads a.size() bytes from both sides and
  // would run past a shorter `b`.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 could not be computed");
  }
  return HexText(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // As a signed char, a byte from 0x80 up would give a negative index. 0xE9 gives 14 and 9, so
    // "e9".
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string RandomHex(size_t count) {
  std::string bytes(count, '\0');
  // A count of 0 skips the random source and gives "".
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the system's random source failed");
  }
  return HexText(bytes);
}

}  // namespace quorlin
