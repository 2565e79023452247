// The configuration cipher: DES (FIPS 46-3) in ECB mode over hexadecimal text,
// deciphering only. An enciphered config.json holds the ciphertext bytes as hex
// digits; the key is the password's bytes, zero-padded or cut to 8 bytes.
//
// Stateless; safe to call from several threads at once.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorlin {

// Deciphers hex text (two digits a byte, either case; a final odd digit is
// ignored) with `key`. Every 8-byte block is deciphered on its own, a trailing
// partial block is ignored, and trailing bytes of value 0 to 8 (padding) are
// removed. Throws std::runtime_error("Error: not a Hex String") for a character
// that is not a hex digit.
std::string DecipherHexText(std::string_view hex, std::string_view key);

// Deciphers raw ciphertext bytes as above.
std::string DecipherBytes(std::string_view cipher, std::string_view key);

}  // namespace quorlin
