// The process-wide configuration: defaults, then Resources/config.json (the
// settings, optionally DES-enciphered) and Resources/mime.json (content types by
// file extension) under the resource base path.
//
// Thread safety: initParams runs while no request is served (start-up and each
// server start); every other thread only reads the fields. The MIME table has
// its own lock for readers that walk it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace quorlin {

struct TCorss_Origin {
  std::string Allow_Origin;
  std::string Allow_Headers;
  std::string Allow_Method;
  bool Allow_Credentials = false;
};

struct TRedisParams {
  std::string Host;
  int32_t Port = 0;
  std::string PassWrod;
  int32_t InitSize = 0;
  int32_t TimeOut = 0;
  int32_t ReadTimeOut = 0;
};

// The BackOffice object: settings of the back-office application.
struct TBackOfficeParams {
  std::string TokenKey;
  std::string TokenIssuer;
  std::string InitialPassword;
  // Failed sign-ins allowed within the window, per user name and per client
  // address, before further attempts are refused until the window passes.
  int32_t SignInFailuresPerUser = 5;
  int32_t SignInFailuresPerAddress = 50;
  int32_t SignInFailureWindowMinutes = 15;
};

class TConfig {
 public:
  TConfig() = default;
  TConfig(const TConfig&) = delete;
  TConfig& operator=(const TConfig&) = delete;

  // Defaults, then config.json, then mime.json. True when config.json loaded.
  bool initParams();
  // Reads, deciphers (when a key is set), parses and applies config.json; null on failure.
  IJObject read_config();
  // Rebuilds the MIME table from mime.json; null on failure (entries read so far stay).
  IJArray read_mime();
  // Applies the members of a parsed config.json; throws on a malformed member.
  void setParams(const IJObject& json);
  bool isOver() const { return over; }
  void setPassword(std::string_view password) { password_key = password; }
  // Permission of the first configured prefix that starts `path`; true when none.
  bool check_directory_permission(std::string_view path) const;

  // Content type for a file extension (".css" or "css"); empty when unknown.
  std::string MimeTypeOf(std::string_view extension) const;
  // A copy of the MIME table, in file order.
  std::vector<std::pair<std::string, std::string>> MimeEntries() const;

  // Set by the host.
  std::string BasePath;
  std::string password_key;
  std::string config_path;
  std::string mime_path;

  // From config.json.
  std::string AppTitle;
  std::string Port;
  std::string Compress;
  int32_t HTTPQueueLength = 0;
  int32_t ThreadCount = 0;
  int64_t MaxBodySize = 0;  // Server.MaxBodySize, bytes
  bool SessionToRedis = false;
  TRedisParams redis;
  std::string go_url;
  std::string py_url;
  bool auto_start = false;
  std::string App;
  std::string WebRoot;
  std::string template_;  // "template" is a keyword
  std::string template_type;
  std::string document_charset;
  bool open_log = false;
  bool open_cache = false;
  bool open_debug = false;
  bool show_sql = false;
  std::string sessoin_name;
  std::string cache_max_age;
  int32_t session_timer = 0;
  std::string suffix;
  bool JsonToLower = false;
  std::string leftFmt;
  std::string rightFmt;
  TCorss_Origin Corss_Origin;
  std::string DBConfig;
  std::string WinServiceConfig;
  TBackOfficeParams BackOffice;
  // Prefix to permission, in configuration order.
  std::vector<std::pair<std::string, bool>> directory_permission;

  // Fixed by initParams.
  std::string Error404;
  std::string Error500;
  bool session_start = false;

 private:
  void SetDefaults();

  bool over = false;
  mutable std::recursive_mutex mime_lock_;
  std::vector<std::pair<std::string, std::string>> MIME;
};

// The process-wide configuration (created on first use; the host creates it second).
TConfig& Config();

}  // namespace quorlin
