// The enciphered forms of config.json, chosen by the password of
// QUORLIN_CONFIG_KEY.
//
// The sealed form, which every write makes, is one line of text:
//
//   QUORLIN-SEALED-CONFIG-1$argon2id$m=65536,t=3,p=1$SALT$NONCE$SEALED
//
// The first word names the form and its version. The key is derived from the
// whole password by argon2id with the parameters written there and a random
// salt; the settings text is enciphered with AES-256-GCM under a random
// 96-bit nonce; SEALED is the ciphertext followed by the 16-byte tag. SALT,
// NONCE and SEALED are padded Base64. Everything before SEALED is
// authenticated with it, so no byte of the file can change unnoticed.
//
// The older form, DES-ECB over hexadecimal text with the password cut to 8
// bytes (config/des.h), is still read exactly as before, so files made for
// earlier versions keep working; it is never written.
//
// Stateless; every function may be called from several threads at once. Each
// call of Seal or Open on the sealed form derives a key: a fraction of a
// second and 64 MiB of memory.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

// The word a sealed file starts with.
inline constexpr std::string_view kSealedConfigMarker = "QUORLIN-SEALED-CONFIG-1";

// Whether `stored` (a file's text) is in the sealed form, by its first word.
bool IsSealedConfigText(std::string_view stored);

// The sealed form of `plain` under `password` (fresh salt and nonce each
// call), ending with a line break. Throws std::runtime_error when the random
// source or the cipher fails; the message never holds the password.
std::string SealConfigText(std::string_view plain, std::string_view password);

// The settings text of a stored config.json (surrounding blanks ignored):
// the sealed form is opened and checked; any other text is read as the DES
// form. Throws std::runtime_error with a message for the log when a sealed
// file is malformed, when its password is wrong or when it was changed (never
// garbage), and DES's "Error: not a Hex String" for text of neither form.
std::string OpenConfigText(std::string_view stored, std::string_view password);

}  // namespace quorlin
