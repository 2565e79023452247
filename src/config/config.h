// The process-wide configuration: defaults, then Resources/config.json (the
// settings, optionally enciphered: config/config_cipher.h) and
// Resources/mime.json (content types by file extension) under the resource
// base path.
//
// A TConfig is a plain value. The process publishes it as immutable snapshots:
// the host loads a new value (LoadConfig) or changes a copy of the current one
// (EditConfig) and publishes it whole; Config() gives the snapshot current at
// the call. A reader that needs several settings that belong together binds
// `const TConfig& config = Config();` once.
//
// Thread safety: Config() may be called from any thread at any time and never
// blocks; the snapshot it returns is never changed and stays valid for the
// life of the process (every published snapshot is kept: a few kilobytes per
// publication, which happens at server starts and configuration edits).
// Publishing (PublishConfig, EditConfig, LoadConfig) is serialised by one
// lock; two publishers do not lose each other's changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
  // SignInFailuresPerUser counts one user name from one address; the soft
  // limit counts the name from every address together, and past it only a
  // sign-in with a fresh verification code is checked.
  int32_t SignInFailuresPerUser = 5;
  int32_t SignInFailuresPerUserSoft = 20;
  int32_t SignInFailuresPerAddress = 50;
  int32_t SignInFailureWindowMinutes = 15;
  // Whether visitors may register themselves (/user/Reg), and how many
  // registrations one client address may make within an hour.
  bool AllowRegister = true;
  int32_t RegistrationsPerAddress = 5;
  // The largest form or JSON body of a back-office action, in bytes.
  int32_t MaxBodySize = 64 * 1024;
  // The id of the administrator role: it holds every right, also those no
  // role holds yet (a new page's route, a new model), and so is the one that
  // can grant them first. 0: no role is the administrator.
  int32_t AdministratorRole = 1;
};

// The Server.Https object: HTTPS served by the server itself. When enabled,
// the server listens on Port with TLS and keeps Server.Port for plain HTTP,
// which either serves or redirects (308) to the HTTPS address.
struct THttpsParams {
  bool Enabled = false;
  std::string Port = "443";
  // PEM files; a relative path is under the resource base. The chain file
  // holds the server's certificate first, then its intermediates.
  std::string CertificateChainFile;
  std::string KeyFile;
  // What plain HTTP on Server.Port does: "redirect" (308 to HTTPS) or "serve".
  std::string PlainHttp = "redirect";
  // A TLS handshake not complete within this time closes its connection.
  int64_t HandshakeTimeoutSeconds = 10;
};

// Whether `key` (BackOffice.TokenKey) may sign and verify tokens and the keys
// derived from it: not blank and not a placeholder that shipped in an earlier
// configuration file.
bool IsUsableTokenKey(std::string_view key);

// Server.MaxFields when config.json does not set it.
inline constexpr int64_t kDefaultMaxFields = 10000;
// Server.MaxBodyMemory when config.json does not set it: 256 MiB.
inline constexpr int64_t kDefaultMaxBodyMemory = 256LL * 1024 * 1024;
// Server.MaxConnectionsPerAddress when config.json does not set it.
inline constexpr int64_t kDefaultMaxConnectionsPerAddress = 256;
// Server.MinUploadRate (bytes per second) and Server.MinUploadGraceSeconds
// when config.json does not set them.
inline constexpr int64_t kDefaultMinUploadRate = 1024;
inline constexpr int64_t kDefaultMinUploadGraceSeconds = 10;
// Server.DatabaseWorkers when config.json does not set it, and the most it may
// be (a larger value is taken as this).
inline constexpr int32_t kDefaultDatabaseWorkers = 16;
inline constexpr int64_t kMostDatabaseWorkers = 1024;
// Server.ReadyTimeout (milliseconds) when config.json does not set it.
inline constexpr int64_t kDefaultReadyTimeout = 500;

class TConfig {
 public:
  // Loading, on a value that is not published yet.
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

  // `path` as the server opens it: a relative path is under BasePath.
  std::string ResourcePath(const std::string& path) const;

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
  // Server.DatabaseWorkers: threads that run the actions of controllers that
  // declare they use the database, so that the I/O threads go on serving
  // while those wait on it; 0: such actions run on the I/O threads.
  int32_t DatabaseWorkers = kDefaultDatabaseWorkers;
  int64_t MaxBodySize = 0;    // Server.MaxBodySize, bytes
  int64_t MaxFields = 0;      // Server.MaxFields: fields per list of one request
  int64_t MaxBodyMemory = 0;  // Server.MaxBodyMemory: request bodies held at once, bytes
  // Server.MaxConnectionsPerAddress: open connections of one client address; 0: no cap.
  int64_t MaxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;
  // Server.MinUploadRate (bytes/s, 0: none) after Server.MinUploadGraceSeconds.
  int64_t MinUploadRate = kDefaultMinUploadRate;
  int64_t MinUploadGraceSeconds = kDefaultMinUploadGraceSeconds;
  // Server.TrustedProxies: addresses whose X-Forwarded-Proto and
  // X-Forwarded-For are believed.
  std::vector<std::string> TrustedProxies;
  THttpsParams Https;
  // The paths the server answers itself, before the pipeline (empty: not
  // answered): Server.HealthPath, Server.ReadyPath (within Server.ReadyTimeout
  // milliseconds) and, when Server.Metrics is on, Server.MetricsPath to the
  // addresses of Server.MetricsAllow (empty: any address).
  std::string HealthPath = "/healthz";
  std::string ReadyPath = "/readyz";
  int64_t ReadyTimeout = kDefaultReadyTimeout;
  bool Metrics = false;
  std::string MetricsPath = "/metrics";
  std::vector<std::string> MetricsAllow;
  // Server.AccessLog: one line per request (http/access_log.h).
  bool AccessLog = false;
  bool SessionToRedis = false;
  TRedisParams redis;
  std::string go_url;
  std::string py_url;
  bool auto_start = false;
  // Config.auto_migrate: pending migrations are applied at each server start
  // (db/migrations.h); unset: on for SQLite, off for the other databases,
  // where the server then refuses to start until quorlin --migrate has run.
  std::optional<bool> auto_migrate;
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
  // Live sessions kept at most; past it the sessions that expire first go.
  int32_t session_limit = 100000;
  // Milliseconds a database statement waits for its server to come back (a
  // restart) before it fails; 0: no waiting.
  int32_t db_reconnect_wait = 2000;
  std::string suffix;
  bool JsonToLower = false;
  std::string leftFmt;
  std::string rightFmt;
  // Template references are HTML-escaped unless written "|raw" (pages only,
  // never SQL templates); off: they write their values as they are.
  bool template_autoescape = false;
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
  std::vector<std::pair<std::string, std::string>> MIME;
};

// The current configuration snapshot (a default TConfig until the first
// publication). The reference stays valid for the life of the process.
const TConfig& Config();

// Makes `config` the current snapshot.
void PublishConfig(TConfig config);

// Publishes a copy of the current snapshot after `change` has changed it.
void EditConfig(const std::function<void(TConfig&)>& change);

// Loads config.json and mime.json (initParams) into a copy of the current
// snapshot, which keeps its BasePath and password_key, and publishes it when
// config.json loaded; then switches the log queue by open_log. On failure the
// current snapshot stays and the reasons are in the log. Returns whether it loaded.
bool LoadConfig();

// Applies config.json (read_config, without defaults and without mime.json)
// to a copy of the current snapshot and publishes it when the file loaded, so
// an edited file takes effect at once. Returns the parsed file, or null when
// it did not load (the current snapshot stays; the reasons are in the log).
IJObject ApplyConfigFile();

}  // namespace quorlin
