// Installing and removing the systemd unit of this server (the front ends of
// `quorlin --install-service` and `quorlin --uninstall-service`).
//
// The unit is named after the configuration's WinService settings (see
// win_service.h) and written to /etc/systemd/system, or to $QUORLIN_UNIT_DIR
// when that is set (packagers and tests; systemctl is then not run). After
// writing, `systemctl daemon-reload` runs, then `systemctl enable` for an
// automatic start type (`systemctl disable` otherwise). Removing runs
// `systemctl disable --now`, deletes the unit and reloads.
//
// The service runs as the system account `quorlin` (service_account.h): when
// the unit goes to /etc/systemd/system, the account is made if missing and
// given the resource base and the log folder. With $QUORLIN_UNIT_DIR no
// account is made and no owner changed: the package does that.
//
// A unit file that exists but was not written by this program is never
// replaced or removed, and under /etc/systemd/system no unit that a package
// already ships is shadowed.
//
// The password of an enciphered config.json never goes into the unit (unit
// files are readable by every user): it is written to a root-only file, NAME.key
// in /etc/quorlin (or in $QUORLIN_UNIT_DIR), which systemd hands to the service
// as a credential.
//
// Both refuse without administrator rights. Messages go to standard error.
// Main thread only.
#pragma once

#include <string_view>

namespace quorlin {

// Loads the configuration from `base_path` (or mvc.ini) with `password`,
// writes the unit and registers it. Returns the process exit status.
int InstallService(std::string_view password, std::string_view base_path);

// Loads the configuration for the service name, stops and unregisters the
// service and deletes its unit (and key file). Returns the process exit status.
int UninstallService(std::string_view password, std::string_view base_path);

}  // namespace quorlin
