// The service host: the front end that the service manager (systemd) drives,
// and the service settings it is installed with.
//
// TMVCWinService holds the WinService object of config.json:
//   "WinService": { "Name": "quorlin", "DisplayName": "Quorlin web-application server",
//                   "ServiceType": "own", "StartType": "auto" }
// and each member becomes part of the systemd unit (see service_install.h):
//   Name         the unit name, Name + ".service"; letters, digits and ":_.-",
//                beginning with a letter or digit; "quorlin" when blank.
//   DisplayName  the unit's Description; the name when blank.
//   ServiceType  "own" (also "win32", "ownprocess" or blank): a service in a process
//                of its own, which is what every systemd service is; the unit is
//                Type=notify. Services sharing one process do not exist there, so
//                any other value is refused.
//   StartType    "auto" (also "automatic", "boot", "system" or blank): the unit is
//                enabled, so it starts at boot; "manual" (or "demand"): installed, not
//                enabled, started with systemctl start; "disabled": installed, not
//                enabled. Any other value is refused.
// Letter case is ignored in ServiceType and StartType.
//
// TWINService is the service module: ServiceStart starts the server and tells
// the service manager it is ready, ServiceStop tells it the service is stopping
// and stops the server.
//
// Thread safety: none; the host uses these from its main thread only.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

enum class TServiceType { kOwnProcess };
enum class TStartType { kAutomatic, kManual, kDisabled };

struct TMVCWinService {
  std::string FSName;
  std::string FDisplayName;
  TServiceType FServiceType = TServiceType::kOwnProcess;
  TStartType FStartType = TStartType::kAutomatic;

  // Sets all four from their texts, applying the defaults above. Throws
  // std::invalid_argument, with a message that names the member, for a name or
  // type that cannot be used; the fields are then unchanged.
  void setParam(std::string_view sName, std::string_view sDisplayName,
                std::string_view sServiceType, std::string_view sStartType);

  // setParam from the WinService object's compact JSON text (as the
  // configuration keeps it; "" when config.json has none). Each member is read
  // as text; an absent member is blank. Throws std::invalid_argument as setParam.
  void LoadFromConfig(std::string_view win_service_json);

  // The unit file name: FSName + ".service".
  std::string UnitName() const { return FSName + ".service"; }
};

class TWINService {
 public:
  // StartServer; when the server listens, READY=1 (with a STATUS line) goes to
  // the service manager and the result is true. When it does not start, only a
  // STATUS line goes there and the result is false: the caller must exit with
  // a failure status, so that the service manager sees the failed start (and
  // Restart= applies). The causes are in the log.
  bool ServiceStart();
  // STOPPING=1 to the service manager, then StopServer, which lets requests in
  // flight finish and logs "服务停止". Without a running server it only reports.
  void ServiceStop();
};

// The password of an enciphered config.json: $QUORLIN_CONFIG_KEY when set,
// otherwise the credential "config-key" that systemd passes to an installed
// service ($CREDENTIALS_DIRECTORY/config-key, without a final line break);
// "" when neither exists.
std::string ConfigKeyFromEnvironment();

}  // namespace quorlin
