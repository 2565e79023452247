// The key that signs the back-office's tokens (BackOffice.TokenKey of
// config.json). Whoever knows it can sign in as any user, so no key ships with
// the program: --init-db writes a random one, the server warns at start about
// a weak one, and an empty or retired key neither issues nor accepts tokens.
//
// The functions read the process-wide configuration; EnsureTokenSigningKey
// also changes it and config.json, and runs only while no request is served.
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

#include "config/config.h"

namespace quorlin {

// Keys shorter than this many bytes are logged as weak at every server start.
inline constexpr size_t kMinTokenKeyBytes = 32;

// IsUsableTokenKey (config/config.h) tells whether a key may sign and verify.

// Writes a new random key of 256 bits (64 hexadecimal digits) into
// BackOffice.TokenKey of config.json when the configured key is not usable,
// and says so on `out`; a key the operator set is kept. An enciphered
// config.json cannot be rewritten here: `out` tells the operator to set the
// key. Returns false when a key was needed but could not be stored.
// Requires the configuration to be loaded (Config().config_path, BackOffice).
bool EnsureTokenSigningKey(std::ostream& out);

// Logs one warning line when the configured key is not usable or shorter than
// kMinTokenKeyBytes; called at each server start.
void WarnAboutWeakTokenKey();

}  // namespace quorlin
