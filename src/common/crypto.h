// Small cryptographic helpers on OpenSSL's libcrypto: keyed digests, byte
// comparison that does not leak where two secrets differ, and bytes from the
// system's random source.
//
// Stateless; every function may be called from several threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorlin {

// The 32 raw bytes of HMAC-SHA256 of `data` keyed with `key` (an empty key is
// allowed). Throws std::runtime_error when the digest cannot be computed.
std::string HmacSha256(std::string_view key, std::string_view data);

// Whether the two texts are equal, compared without an early exit so that the
// time taken does not tell how much of a guessed secret was right. The length
// is not treated as secret.
bool EqualInConstantTime(std::string_view a, std::string_view b);

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

// The bytes as lower-case hexadecimal text, two digits a byte.
std::string HexText(std::string_view bytes);

// `count` bytes from the system's random source, as lower-case hexadecimal
// text (two digits a byte). Throws std::runtime_error when the source fails.
std::string RandomHex(size_t count);

}  // namespace quorlin
