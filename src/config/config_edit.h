// Changing one setting of a plain-text config.json in place: the rest of the
// file (member order, layout, other values) stays exactly as the operator
// wrote it, so a generated setting does not reformat a hand-kept file.
//
// Not for concurrent use on the same file; the server reads config.json only
// at start, so a change applies at the next server start.
//
// StoreSettingsText and StoreConfigFileText write a whole settings file as
// the control panel's editors save it.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

// The text of a config.json whose member `member` of the top-level object
// member `section` holds the JSON string `value`: an existing value of that
// member is replaced, a missing member (or section) is added first in its
// object. Throws std::runtime_error when `text` is not a JSON object or
// `section` is there but not an object.
std::string WithConfigString(std::string_view text, std::string_view section,
                             std::string_view member, std::string_view value);

// Applies WithConfigString to the file at `path` and replaces it atomically
// (a new file beside it, renamed over the old one, which keeps its owner and
// group, and its permissions without those of other users). Throws std::runtime_error when the file
// cannot be read, parsed or written.
void StoreConfigString(const std::string& path, std::string_view section, std::string_view member,
                       std::string_view value);

// Replaces the file at `path` atomically with the UTF-8 byte-order mark and
// `text` (a mark already leading `text` is not doubled). An existing file
// keeps its owner, group and permissions; a new one is made readable by its
// owner only. Throws
// std::runtime_error when the file cannot be written.
void StoreSettingsText(const std::string& path, std::string_view text);

// Writes the settings `text` of config.json: as StoreSettingsText does when
// `password` is blank, else in the sealed form under `password`
// (config/config_cipher.h, without a byte-order mark), keeping the file's
// permissions the same way. Throws std::runtime_error when the text cannot
// be sealed or the file cannot be written.
void StoreConfigFileText(const std::string& path, std::string_view text, std::string_view password);

}  // namespace quorlin
