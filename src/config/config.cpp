/*
 * Reads the JSON settings file and the MIME table into a TConfig and publishes finished copies to
 * the whole process. A load copies the current snapshot, resets it to the defaults, lays the
 * file's values over them and publishes the result only if the settings file was accepted. Writers
 * take turns behind one lock, while readers just load an atomic pointer, so a published TConfig is
 * replaced and not changed in place. BasePath must be set before a load, because the defaults
 * build both file paths from it.
 */
#include "config/config.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/url_codec.h"
#include "config/config_cipher.h"

namespace quorlin {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr int64_t kDefaultMaxBodySize = 64LL * 1024 * 1024;

// The file's bytes without a leading UTF-8 byte-order mark; false when it
// cannot be read.
bool ReadSettingsFile(const std::string& path, std::string& text) {
  if (!ReadWholeFile(path, text)) return false;
  if (text.starts_with(kUtf8Bom)) text.erase(0, kUtf8Bom.size());
  return true;
}

// Member access on a parsed config.json, each reading the member's value text.
class Section {
 public:
  // The object is borrowed and dereferenced unchecked, so it must be non-null and outlive the
  // Section. The name is a prefix with its dot: "Server." and "Https" give "Server.Https" in an
  // error message.
  Section(const TJsonValue* object, std::string name) : object_(object), name_(std::move(name)) {}

  bool Has(std::string_view key) const { return object_->Find(key) != nullptr; }

  // The member as an object section; throws when present but not an object.
  const TJsonValue* Object(std::string_view key) const {
    const TJsonValue* value = object_->Find(key);
    if (value != nullptr && !value->IsObject()) {
      throw std::runtime_error(name_ + std::string(key) + " 必须是JSON对象");
    }
    return value;
  }

  // An absent member and an empty one both give ""; callers that must tell them apart ask Has
  // first.
  std::string Text(std::string_view key) const {
    const TJsonValue* value = object_->Find(key);
    return value == nullptr ? std::string() : value->ValueText();
  }

  // The whole text must be one number that fits 32 bits: "80x" fails because parsing stops at the
  // x, and "2147483648" fails as out of range. An absent member throws too, so optional settings
  // are guarded by Has.
  int32_t Integer(std::string_view key) const {
    const std::string text = Text(key);
    int32_t result = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, result);
    if (ec != std::errc() || ptr != end || text.empty()) {
      throw std::runtime_error("'" + text + "' is not a valid integer value");
    }
    return result;
  }

  // Only the exact text "true" counts; other text such as "True" or "1" reads as false without an
  // error.
  bool Bool(std::string_view key) const { return Text(key) == "true"; }

  // Like the two readers below, this leaves the field alone when the key is absent, which is how
  // defaults survive. A key that is present but empty does overwrite the field.
  void ReadString(std::string_view key, std::string& field) const {
    if (Has(key)) field = Text(key);
  }
  void ReadInteger(std::string_view key, int32_t& field) const {
    if (Has(key)) field = Integer(key);
  }
  void ReadBool(std::string_view key, bool& field) const {
    if (Has(key)) field = Bool(key);
  }

 private:
  const TJsonValue* object_;
  std::string name_;
};

// A directory prefix in its stored form: "/" + path with "/" separators + "/".
std::string DirectoryPrefix(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  // "static\img" becomes "/static/img/" and an empty path becomes "/". The closing slash keeps a
  // prefix "/admin/" from matching "/administrator". The front slash is added first, so back()
  // below has a character to read.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() != '/') path.push_back('/');
  return path;
}

// Keys that shipped in earlier configuration files: anyone can read them.
constexpr std::array<std::string_view, 1> kRetiredTokenKeys = {"qr7k2"};

}  // namespace

// To retire another key, add it to kRetiredTokenKeys and raise the array's size with it.
bool IsUsableTokenKey(std::string_view key) {
  return !IsBlank(key) && std::ranges::find(kRetiredTokenKeys, key) == kRetiredTokenKeys.end();
}

// Fields not set here, such as AppTitle, Compress, redis and DBConfig, keep what the copied
// snapshot held, so a reloaded file that leaves them out does not clear them. BasePath is read
// here and never reset.
void TConfig::SetDefaults() {
  show_sql = false;
  App.clear();
  Port = "8001";
  WebRoot = "WebRoot";
  ThreadCount = 10;
  DatabaseWorkers = kDefaultDatabaseWorkers;
  MaxBodySize = kDefaultMaxBodySize;
  MaxFields = kDefaultMaxFields;
  MaxBodyMemory = kDefaultMaxBodyMemory;
  MaxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;
  MinUploadRate = kDefaultMinUploadRate;
  MinUploadGraceSeconds = kDefaultMinUploadGraceSeconds;
  TrustedProxies.clear();
  Https = THttpsParams{};
  HealthPath = "/healthz";
  ReadyPath = "/readyz";
  ReadyTimeout = kDefaultReadyTimeout;
  Metrics = false;
  MetricsPath = "/metrics";
  MetricsAllow.clear();
  AccessLog = false;
  document_charset = "utf-8";
  open_log = true;
  session_start = true;
  open_cache = true;
  open_debug = true;
  cache_max_age = "31536000";
  template_ = "view";
  template_type = ".html";
  Error404 = "404";
  Error500 = "500";
  go_url = "http://localhost:9999/";
  py_url = "http://localhost:8888/";
  leftFmt = "#{";
  rightFmt = "}";
  template_autoescape = false;
  config_path = BasePath + "Resources/config.json";
  mime_path = BasePath + "Resources/mime.json";
  HTTPQueueLength = 1000;
  session_timer = 30;
  session_limit = 100000;
  db_reconnect_wait = 2000;
  suffix = ".html";
  sessoin_name = "__guid_session";
  JsonToLower = false;
  BackOffice = TBackOfficeParams{};
}

// The parts are joined without adding a separator, so BasePath must end with one. An empty path
// stays empty instead of turning into the base directory.
std::string TConfig::ResourcePath(const std::string& path) const {
  if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
  return BasePath + path;
}

// The result depends on the settings file alone: a MIME table that fails to load is logged but
// does not fail the load. The flag is cleared first because a copied snapshot can carry true from
// an earlier load.
bool TConfig::initParams() {
  SetDefaults();
  over = false;
  if (read_config() != nullptr) read_mime();
  return over;
}

// Does not reset anything, so keys missing from the file keep the values this object already has.
// A failure while applying the settings can leave the object partly changed; Load and Apply
// therefore work on a copy and drop it on nullptr.
IJObject TConfig::read_config() {
  config_path = TTool::PathFmt(config_path);
  std::string text;
  if (!std::filesystem::is_regular_file(config_path) || !ReadSettingsFile(config_path, text)) {
    WriteLogNow(config_path + "配置文件不存在");
    return nullptr;
  }
  try {
    // With a blank password_key the file's text is parsed as it stands.
    if (!IsBlank(password_key)) {
      text = OpenConfigText(text, password_key);
    }
    IJObject json = NewJObject(text);
    // The failed object carries no explanation here, so the text is parsed a second time just to
    // get the reason for the log.
    if (json->O() == nullptr) {
      std::string reason;
      TJsonValue ignored;
      ParseJson(text, ignored, &reason);
      throw std::runtime_error("config.json: " + reason);
    }
    setParams(json);
    // Reached only when setParams did not throw, so true means every check in it passed.
    over = true;
    return json;
  } catch (const std::exception& e) {
    WriteLogNow(e.what());
  }
  WriteLogNow(config_path + "配置文件加载失败");
  return nullptr;
}

// Assigns section by section and throws at the first bad value, with the earlier assignments
// already made. Values are read over whatever the fields hold, so the caller decides whether the
// base is the defaults or the current settings.
void TConfig::setParams(const IJObject& json) {
  const Section root(json->O(), "");
  root.ReadString("AppTitle", AppTitle);

  if (const TJsonValue* server = root.Object("Server")) {
    const Section s(server, "Server.");
    s.ReadString("Port", Port);
    s.ReadString("Compress", Compress);
    s.ReadInteger("HTTPQueueLength", HTTPQueueLength);
    s.ReadInteger("ChildThreadCount", ThreadCount);
    // The 64-bit counterpart of ReadInteger with a lower bound. Zero is refused for MaxBodySize,
    // whose least is 1, but accepted for MaxConnectionsPerAddress, whose least is 0. The setting
    // is assigned only after the check.
    const auto read_at_least = [&](const char* name, int64_t& setting, int64_t least) {
      if (!s.Has(name)) return;
      const std::string text = s.Text(name);
      int64_t value = 0;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || ptr != text.data() + text.size() || value < least) {
        throw std::runtime_error("'" + text + "' is not a valid integer value");
      }
      setting = value;
    };
    read_at_least("MaxBodySize", MaxBodySize, 1);
    read_at_least("MaxFields", MaxFields, 1);
    read_at_least("MaxBodyMemory", MaxBodyMemory, 1);
    read_at_least("MaxConnectionsPerAddress", MaxConnectionsPerAddress, 0);
    read_at_least("MinUploadRate", MinUploadRate, 0);
    read_at_least("MinUploadGraceSeconds", MinUploadGraceSeconds, 0);
    // Read as 64 bits and capped before narrowing. Narrowed first, 4294967297 would wrap to 1;
    // this way it becomes kMostDatabaseWorkers. Too many workers are cut down, while a negative
    // count is an error.
    int64_t database_workers = DatabaseWorkers;
    read_at_least("DatabaseWorkers", database_workers, 0);
    DatabaseWorkers =
        static_cast<int32_t>(std::min<int64_t>(database_workers, kMostDatabaseWorkers));
    const auto read_addresses = [&](const char* name, std::vector<std::string>& setting) {
      const TJsonValue* addresses = server->Find(name);
      if (addresses == nullptr) return;
      if (!addresses->IsArray()) {
        throw std::runtime_error("Server." + std::string(name) + " 必须是JSON数组");
      }
      // A list in the file replaces the earlier one instead of adding to it, and an empty array
      // empties it. An absent key returned above and keeps the old list.
      setting.clear();
      for (const TJsonValue& address : addresses->items()) {
        setting.push_back(std::string(TrimText(address.ValueText())));
      }
    };
    read_addresses("TrustedProxies", TrustedProxies);
    read_addresses("MetricsAllow", MetricsAllow);
    // A path the server answers itself is a whole path without a query, so
    // that it can only ever match one path exactly.
    const auto read_own_path = [&](const char* name, std::string& setting) {
      if (!s.Has(name)) return;
      std::string path(TrimText(s.Text(name)));
      // Blank text is accepted and stored as an empty path. "healthz" and "/ready?x=1" both throw.
      if (!path.empty() &&
          (!path.starts_with('/') || path.find_first_of("?# ") != std::string::npos)) {
        throw std::runtime_error("Server." + std::string(name) + " '" + path +
                                 "' is not a path starting with /");
      }
      setting = std::move(path);
    };
    read_own_path("HealthPath", HealthPath);
    read_own_path("ReadyPath", ReadyPath);
    read_own_path("MetricsPath", MetricsPath);
    read_at_least("ReadyTimeout", ReadyTimeout, 1);
    s.ReadBool("Metrics", Metrics);
    s.ReadBool("AccessLog", AccessLog);
    if (const TJsonValue* https_object = s.Object("Https")) {
      const Section h(https_object, "Server.Https.");
      // Starts from fresh defaults, so a key left out of the section does not inherit the previous
      // value.
      THttpsParams https;
      h.ReadBool("Enabled", https.Enabled);
      h.ReadString("Port", https.Port);
      h.ReadString("CertificateChainFile", https.CertificateChainFile);
      h.ReadString("KeyFile", https.KeyFile);
      h.ReadString("PlainHttp", https.PlainHttp);
      https.PlainHttp = LowerCase(TrimText(https.PlainHttp));
      // Checked even when Enabled is false, so a wrong word stops the load before HTTPS is ever
      // switched on.
      if (https.PlainHttp != "redirect" && https.PlainHttp != "serve") {
        throw std::runtime_error("Server.Https.PlainHttp must be \"redirect\" or \"serve\"");
      }
      if (h.Has("HandshakeTimeoutSeconds")) {
        https.HandshakeTimeoutSeconds = h.Integer("HandshakeTimeoutSeconds");
        if (https.HandshakeTimeoutSeconds < 1) {
          throw std::runtime_error("Server.Https.HandshakeTimeoutSeconds must be at least 1");
        }
      }
      // Assigned whole after the last check, so Https never holds half of a section.
      Https = https;
    }
  }

  if (const TJsonValue* redis_object = root.Object("Redis")) {
    const Section r(redis_object, "Redis.");
    r.ReadBool("SessionToRedis", SessionToRedis);
    // Unlike most settings, absent Redis keys fall back to the defaults of TRedisParams, not to
    // the values in force.
    TRedisParams params;
    params.Host = r.Text("Host");
    if (r.Has("Port")) params.Port = r.Integer("Port");
    params.PassWrod = r.Text("PassWord");
    if (r.Has("InitSize")) params.InitSize = r.Integer("InitSize");
    if (r.Has("TimeOut")) params.TimeOut = r.Integer("TimeOut");
    if (r.Has("ReadTimeOut")) params.ReadTimeOut = r.Integer("ReadTimeOut");
    redis = params;
  } else {
    // SetDefaults does not touch this flag, so without this line removing the section would leave
    // an earlier true standing.
    SessionToRedis = false;
  }

  const TJsonValue* config_object = root.Object("Config");
  // The one section that must be present; the other top-level sections may be left out. The
  // directory list below reads config_object without another null check.
  if (config_object == nullptr) throw std::runtime_error("Config 参数不存在");
  const Section c(config_object, "Config.");
  c.ReadString("go_url", go_url);
  c.ReadString("py_url", py_url);
  c.ReadBool("auto_start", auto_start);
  // Absent or null: decided by the kind of the default database.
  auto_migrate.reset();
  // Three outcomes: unset for an absent, blank or null value, true for "true", and false for
  // anything else.
  if (const std::string text = c.Text("auto_migrate"); !IsBlank(text) && text != "null") {
    auto_migrate = c.Bool("auto_migrate");
  }
  c.ReadString("APP", App);
  c.ReadString("WebRoot", WebRoot);
  c.ReadString("template", template_);
  c.ReadString("template_type", template_type);
  c.ReadString("document_charset", document_charset);
  c.ReadBool("open_log", open_log);
  // Switches the log queue at once, before the remaining settings are checked and before anything
  // is published.
  LogThread().SetQueueEnabled(open_log);
  c.ReadBool("open_cache", open_cache);
  c.ReadBool("open_debug", open_debug);
  c.ReadBool("show_sql", show_sql);
  c.ReadString("sessoin_name", sessoin_name);
  c.ReadString("cache_max_age", cache_max_age);
  c.ReadInteger("session_timer", session_timer);
  c.ReadInteger("session_limit", session_limit);
  // Checked after the optional read, so the value is tested whether it came from the file or was
  // already there.
  if (session_limit < 1) throw std::runtime_error("Config.session_limit 必须大于0");
  c.ReadInteger("db_reconnect_wait", db_reconnect_wait);
  if (db_reconnect_wait < 0) throw std::runtime_error("Config.db_reconnect_wait 不能小于0");
  c.ReadString("suffix", suffix);
  if (c.Has("JsonToLower")) JsonToLower = TextToBoolWord(c.Text("JsonToLower"));
  c.ReadString("leftFmt", leftFmt);
  c.ReadString("rightFmt", rightFmt);
  c.ReadBool("template_autoescape", template_autoescape);

  // Reset first, so that dropping the section from the file also drops the earlier rules.
  Corss_Origin = TCorss_Origin{};
  if (const TJsonValue* cors = c.Object("Corss_Origin")) {
    const Section o(cors, "Config.Corss_Origin.");
    // A section must name all four keys. Otherwise a forgotten one would quietly read as empty
    // text, or as false for Allow_Credentials.
    for (const char* key : {"Allow_Origin", "Allow_Headers", "Allow_Method", "Allow_Credentials"}) {
      if (!o.Has(key)) throw std::runtime_error(std::string("Corss_Origin 缺少 ") + key);
    }
    Corss_Origin.Allow_Origin = o.Text("Allow_Origin");
    Corss_Origin.Allow_Headers = o.Text("Allow_Headers");
    Corss_Origin.Allow_Method = o.Text("Allow_Method");
    Corss_Origin.Allow_Credentials = o.Bool("Allow_Credentials");
  }

  // This section and WinService are kept as JSON text and not interpreted here; when absent, the
  // earlier text stays.
  if (const TJsonValue* db = root.Object("DBConfig")) DBConfig = db->ToJson();
  if (const TJsonValue* service = root.Object("WinService")) WinServiceConfig = service->ToJson();
  if (const TJsonValue* office = root.Object("BackOffice")) {
    const Section b(office, "BackOffice.");
    b.ReadString("TokenKey", BackOffice.TokenKey);
    b.ReadString("TokenIssuer", BackOffice.TokenIssuer);
    b.ReadString("InitialPassword", BackOffice.InitialPassword);
    // Pairs each key with the field it fills, so one loop reads and checks them all. The check
    // also runs for absent keys, which means the defaults in TBackOfficeParams must be at least 1
    // too.
    for (const auto& [key, field] :
         {std::pair{"SignInFailuresPerUser", &BackOffice.SignInFailuresPerUser},
          std::pair{"SignInFailuresPerUserSoft", &BackOffice.SignInFailuresPerUserSoft},
          std::pair{"SignInFailuresPerAddress", &BackOffice.SignInFailuresPerAddress},
          std::pair{"SignInFailureWindowMinutes", &BackOffice.SignInFailureWindowMinutes},
          std::pair{"RegistrationsPerAddress", &BackOffice.RegistrationsPerAddress},
          std::pair{"MaxBodySize", &BackOffice.MaxBodySize}}) {
      b.ReadInteger(key, *field);
      if (*field < 1) throw std::runtime_error("BackOffice." + std::string(key) + " 必须大于0");
    }
    b.ReadBool("AllowRegister", BackOffice.AllowRegister);
    // Read outside the loop because it has no lower bound.
    b.ReadInteger("AdministratorRole", BackOffice.AdministratorRole);
  }

  directory_permission.clear();
  if (const TJsonValue* directory = config_object->Find("directory")) {
    if (!directory->IsArray()) throw std::runtime_error("Config.directory 必须是JSON数组");
    for (const TJsonValue& entry : directory->items()) {
      const TJsonValue* path = entry.IsObject() ? entry.Find("path") : nullptr;
      const TJsonValue* permission = entry.IsObject() ? entry.Find("permission") : nullptr;
      std::string prefix = path != nullptr ? DirectoryPrefix(path->ValueText()) : std::string();
      // Compared in stored form, so "admin" and "/admin/" count as the same directory.
      const bool duplicate =
          std::any_of(directory_permission.begin(), directory_permission.end(),
                      [&prefix](const auto& known) { return known.first == prefix; });
      if (path == nullptr || permission == nullptr || duplicate) {
        QueueLog("directory参数错误,服务启动失败");
        break;
      }
      // The order of the file is kept, since check_directory_permission lets the first matching
      // prefix decide. The word is lower-cased first, so "True" grants permission here although
      // Section::Bool would read it as false.
      directory_permission.emplace_back(std::move(prefix),
                                        LowerCase(permission->ValueText()) == "true");
    }
  }
}

IJArray TConfig::read_mime() {
  mime_path = TTool::PathFmt(mime_path);
  std::string text;
  if (!std::filesystem::is_regular_file(mime_path) || !ReadSettingsFile(mime_path, text)) {
    WriteLogNow(mime_path + "配置文件不存在");
    return nullptr;
  }
  // Cleared only once the file has been read, so a missing file leaves the earlier table in use.
  MIME.clear();
  const std::string_view trimmed = TrimText(text);
  // A blank file is a valid empty table; nullptr is kept for failures.
  if (trimmed.empty()) return NewJArray("[]");
  IJArray json = NewJArray(trimmed);
  bool failed = json->A() == nullptr;
  if (!failed) {
    for (const TJsonValue& entry : json->A()->items()) {
      const TJsonValue* extensions = entry.IsObject() ? entry.Find("Extensions") : nullptr;
      const TJsonValue* mime_type = entry.IsObject() ? entry.Find("MimeType") : nullptr;
      if (extensions == nullptr || mime_type == nullptr) {
        failed = true;
        break;
      }
      std::string key = extensions->ValueText();
      // Only whole Extensions texts are compared, so two entries may still share one extension
      // inside longer texts.
      const bool duplicate = std::any_of(MIME.begin(), MIME.end(),
                                         [&key](const auto& known) { return known.first == key; });
      if (duplicate) {
        failed = true;
        break;
      }
      MIME.emplace_back(std::move(key), mime_type->ValueText());
    }
  }
  if (failed) {
    WriteLogNow(mime_path + "配置文件加载失败");
    return nullptr;
  }
  return json;
}

// The first matching prefix decides, so a narrower directory must be listed before a wider one:
// after "/", an entry "/static/" is never reached. "/static/a.css" matches "/static/", but
// "/static" is one character short and does not. A path without a match is allowed.
bool TConfig::check_directory_permission(std::string_view path) const {
  for (const auto& [prefix, permission] : directory_permission) {
    if (path.substr(0, prefix.size()) == prefix) return permission;
  }
  return true;
}

std::string TConfig::MimeTypeOf(std::string_view extension) const {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  // An empty search text would be found in every entry, so it must return before the loop.
  if (extension.empty()) return {};
  for (const auto& [extensions, mime_type] : MIME) {
    // Looks for the extension anywhere in the entry's text, so one entry can serve several: ".js"
    // is searched as "js" and found in "js;mjs". The search is case-sensitive, and where several
    // entries contain the text the earlier one wins.
    if (extensions.find(extension) != std::string::npos) return mime_type;
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> TConfig::MimeEntries() const {
  return MIME;
}

namespace {

// Every snapshot ever published, and the current one. Readers only load the
// pointer; a snapshot is never freed while the process runs, so a reader
// holding an older one is never left with a dangling reference.
class TPublishedConfigs {
 public:
  // Publishes an initial TConfig so that current_ is non-null before the first call of Current.
  TPublishedConfigs() { Publish(TConfig{}); }

  // The acquire load pairs with the release store in PublishLocked: a reader that sees the new
  // pointer also sees the finished contents behind it.
  const TConfig& Current() const { return *current_.load(std::memory_order_acquire); }

  void Publish(TConfig config) {
    const std::lock_guard guard(publish_lock_);
    PublishLocked(std::move(config));
  }

  // Copy, change and publish happen under one lock, so two edits at once cannot lose each other's
  // work. The change must not publish, edit or load settings itself, because the mutex is not
  // recursive. If it throws, the current snapshot stays.
  void Edit(const std::function<void(TConfig&)>& change) {
    const std::lock_guard guard(publish_lock_);
    TConfig copy = Current();
    change(copy);
    PublishLocked(std::move(copy));
  }

  // The copy brings along BasePath and password_key, which the load needs. The lock is held while
  // the files are read, so other writers wait, but readers do not.
  bool Load() {
    const std::lock_guard guard(publish_lock_);
    TConfig loaded = Current();
    if (!loaded.initParams()) return false;
    PublishLocked(std::move(loaded));
    return true;
  }

  // Differs from Load in skipping SetDefaults and the MIME table: keys missing from the file keep
  // their current values, and MIME entries carry over unchanged.
  IJObject Apply() {
    const std::lock_guard guard(publish_lock_);
    TConfig applied = Current();
    IJObject json = applied.read_config();
    if (json != nullptr) PublishLocked(std::move(applied));
    return json;
  }

 private:
  void PublishLocked(TConfig config) {
    // The vector may move its pointers as it grows, but each TConfig stays at its address, so
    // references already handed out remain valid. Every publish keeps one more copy in memory
    // until the process ends.
    kept_.push_back(std::make_unique<const TConfig>(std::move(config)));
    current_.store(kept_.back().get(), std::memory_order_release);
  }

  std::mutex publish_lock_;
  std::vector<std::unique_ptr<const TConfig>> kept_;
  std::atomic<const TConfig*> current_{nullptr};
};

TPublishedConfigs& Published() {
  // Built on first use, which C++ makes thread-safe, so Config works even from the initialisers of
  // other static objects.
  static TPublishedConfigs published;
  return published;
}

}  // namespace

// Two calls may return different snapshots if a publish falls between them. Code that needs values
// which belong together should take one reference and read them all from it.
const TConfig& Config() {
  return Published().Current();
}

void PublishConfig(TConfig config) {
  Published().Publish(std::move(config));
}

void EditConfig(const std::function<void(TConfig&)>& change) {
  Published().Edit(change);
}

bool LoadConfig() {
  if (!Published().Load()) return false;
  LogThread().SetQueueEnabled(Config().open_log);
  return true;
}

IJObject ApplyConfigFile() {
  IJObject json = Published().Apply();
  // Also runs when the file was refused: setParams may already have switched the queue to the
  // refused value, and this puts back the published one.
  LogThread().SetQueueEnabled(Config().open_log);
  return json;
}

}  // namespace quorlin
