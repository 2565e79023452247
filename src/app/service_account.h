// The system account an installed service runs as (User= of the unit, see
// systemd_unit.h), and the folders it must own: `quorlin --install-service`
// makes the account when it is missing and gives it the resource base and the
// log folder, where the server writes (the SQLite database, config.json's
// generated settings, the daily logs).
//
// Needs administrator rights; main thread only. Messages go to standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

// Runs a program found on PATH with `words` as its arguments (no shell), its
// output going to ours. True when it exits with status 0; a failure is
// reported on standard error.
bool RunAdministrativeCommand(const std::vector<std::string>& words);

// Makes the account `name` with a group of the same name when there is none:
// a system account without a home folder or login shell (useradd --system).
// True when the account exists afterwards.
bool EnsureServiceAccount(std::string_view name);

// Whether giving `folder` to an account would hand it a part of the system
// that other programs share: "/", folders right below it, /usr/local/bin,
// /var/log, /var/lib and the like, and anything under /etc, /boot, /dev,
// /proc and /sys.
bool IsSharedSystemFolder(const std::string& folder);

// Gives the folder to the account `name` and its group: with `recursive`
// everything below it too (symbolic links are changed themselves, never
// followed), else only the log files in it ("Log_*"). Refuses a shared
// system folder (IsSharedSystemFolder). True when every entry changed.
bool GiveFolderToAccount(const std::string& folder, std::string_view name, bool recursive);

}  // namespace quorlin
