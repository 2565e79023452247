// The text of the systemd unit that runs this server as a service: a
// Type=notify service that starts `EXECUTABLE --service --base BASE` as the
// service account (User= and Group=, never root), restarts after a failure,
// may hold 65536 open files (connections), and runs with a hardened file
// system view in which only the resource base and the log folder are
// writable. Its [Install] section makes an enabled service start at boot.
//
// Paths and the description are written so that the unit file parser reads
// them back unchanged: each path is one double-quoted word with "\" and "\""
// escaped, "%" (specifiers) doubled, and "$" doubled in the arguments of the
// command line (where it would name an environment variable). Text with control characters (a line
// break would start a new setting) is refused.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

// The system account installed services run as.
inline constexpr std::string_view kServiceUser = "quorlin";

struct TUnitSettings {
  std::string description;
  std::string executable;     // absolute path of the server program
  std::string base_path;      // absolute resource base path
  std::string log_directory;  // absolute folder of the daily log files
  // When not empty: the service gets QUORLIN_LOG_DIR with this value.
  std::string log_dir_variable;
  // When not empty: a root-only file that systemd passes to the service as
  // the credential "config-key" (the password of an enciphered config.json).
  std::string config_key_file;
  // The account the service runs as, and its group of the same name.
  std::string user = std::string(kServiceUser);
};

// The unit file text. Throws std::invalid_argument when a path is not absolute,
// a path or the description holds a control character, or the user is not a
// plain account name (a lower-case letter or "_", then lower-case letters,
// digits, "_" and "-", at most 32 in all).
std::string BuildUnitFile(const TUnitSettings& settings);

// One double-quoted word of a unit file setting (see above);
// `command_argument` also doubles "$". Throws std::invalid_argument for a
// control character.
std::string QuoteUnitWord(std::string_view word, bool command_argument);

// Whether `name` is a plain account name, as above.
bool IsPlainAccountName(std::string_view name);

}  // namespace quorlin
