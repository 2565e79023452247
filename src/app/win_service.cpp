/*
 * Turns the configured service settings into checked values and reports the server's start and
 * stop to the service manager. LoadFromConfig reads the JSON members as text and hands them to
 * setParam, which applies the defaults and rejects what cannot be used. ServiceStart reports after
 * the start has been tried, ServiceStop before the server is stopped. Neither looks at whether its
 * message was delivered, so the server also runs without a service manager.
 * ConfigKeyFromEnvironment stands apart and shares no state with them.
 */
#include "app/win_service.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>

#include "app/mvc_app.h"
#include "app/panel_commands.h"
#include "app/service_notify.h"
#include "common/json.h"
#include "common/text.h"
#include "config/config.h"

namespace quorlin {

namespace {

constexpr std::string_view kDefaultServiceName = "quorlin";
// What a unit name may hold here (the service manager also knows "@" and
// "\" escapes, which a plain service does not need).
constexpr std::string_view kNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:_.-";
// A unit name, ".service" included, has at most 255 characters.
constexpr size_t kMaxNameLength = 255 - 8;

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (const std::string_view word : words) {
    if (SameText(text, word)) return true;
  }
  return false;
}

std::string CheckedName(std::string_view name) {
  if (IsBlank(name)) return std::string(kDefaultServiceName);
  // A blank name has already returned, so name[0] exists here. The limit is 247: with ".service"
  // added such a name has exactly 255 characters, and one of 248 is refused.
  const bool valid = name.size() <= kMaxNameLength &&
                     name.find_first_not_of(kNameCharacters) == std::string_view::npos &&
                     std::isalnum(static_cast<unsigned char>(name[0]));
  if (!valid) {
    throw std::invalid_argument("WinService.Name \"" + std::string(name) +
                                "\" is not a usable service name: letters, digits and \":_.-\", "
                                "beginning with a letter or digit");
  }
  return std::string(name);
}

TServiceType ParseServiceType(std::string_view text) {
  if (IsBlank(text) || IsOneOf(text, {"own", "win32", "ownprocess"})) {
    return TServiceType::kOwnProcess;
  }
  throw std::invalid_argument("WinService.ServiceType \"" + std::string(text) +
                              "\" is not supported: every service runs in a process of its "
                              "own (use \"own\")");
}

TStartType ParseStartType(std::string_view text) {
  // "boot" and "system" have no value of their own in TStartType and count as automatic.
  if (IsBlank(text) || IsOneOf(text, {"auto", "automatic", "boot", "system"})) {
    return TStartType::kAutomatic;
  }
  if (IsOneOf(text, {"manual", "demand"})) return TStartType::kManual;
  if (SameText(text, "disabled")) return TStartType::kDisabled;
  throw std::invalid_argument("WinService.StartType \"" + std::string(text) +
                              "\" is not one of auto, manual, disabled");
}

std::string MemberText(const TJsonValue& object, std::string_view name) {
  const TJsonValue* member = object.Find(name);
  return member != nullptr ? member->ValueText() : std::string();
}

}  // namespace

void TMVCWinService::setParam(std::string_view sName, std::string_view sDisplayName,
                              std::string_view sServiceType, std::string_view sStartType) {
  // Everything that can be refused is parsed into locals before the first field is written;
  // assigning each field as its text is parsed would leave a half-changed object after a throw.
  std::string name = CheckedName(sName);
  const TServiceType service_type = ParseServiceType(sServiceType);
  const TStartType start_type = ParseStartType(sStartType);
  // Must come before the move below, which gives the name's text away.
  FDisplayName = IsBlank(sDisplayName) ? name : std::string(sDisplayName);
  FSName = std::move(name);
  FServiceType = service_type;
  FStartType = start_type;
}

void TMVCWinService::LoadFromConfig(std::string_view win_service_json) {
  // Blank text keeps this empty object, so each member reads as blank and setParam fills in the
  // defaults.
  TJsonValue object = TJsonValue::Object();
  if (!IsBlank(win_service_json)) {
    std::string error;
    if (!ParseJson(win_service_json, object, &error) || !object.IsObject()) {
      throw std::invalid_argument("WinService is not a JSON object: " + error);
    }
  }
  setParam(MemberText(object, "Name"), MemberText(object, "DisplayName"),
           MemberText(object, "ServiceType"), MemberText(object, "StartType"));
}

bool TWINService::ServiceStart() {
  const std::string port = StartServer();
  if (port == "-1") {
    NotifyServiceManager("STATUS=The server did not start; the log holds the cause.");
    return false;
  }
  // StartServer returns once the listener is bound and listening, so a client
  // that connects after this message is accepted.
  NotifyServiceManager("READY=1\nSTATUS=Listening on port " + port + " (" + ObservabilityStatus() +
                       ")");
  return true;
}

void TWINService::ServiceStop() {
  NotifyServiceManager("STOPPING=1\nSTATUS=Stopping: finishing the requests in flight");
  StopServer();
}

std::string ConfigKeyFromEnvironment() {
  // A variable that is set but empty still wins: the result is then "" and the credential file is
  // not read.
  if (const char* key = std::getenv("QUORLIN_CONFIG_KEY")) return key;
  const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
  if (credentials == nullptr || *credentials == '\0') return {};
  std::ifstream file(std::string(credentials) + "/config-key", std::ios::binary);
  if (!file) return {};
  // The file is read whole, then the loop drops the line breaks at its end: "abc\r\n" gives "abc",
  // while blanks and inner line breaks stay part of the key.
  std::string key((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  return key;
}

}  // namespace quorlin
