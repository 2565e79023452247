/*
 * Turns operator requests into calls on the process-wide configuration, log thread, caches,
 * session store and route table, and returns plain values or text for a front end to show. It
 * keeps no state of its own: each call asks the owning object afresh. The configuration commands
 * form a chain, in which saving stores the text first and then takes the same path as a reload, so
 * the live settings come from the file just written.
 */
#include "app/panel_commands.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/mvc_app.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config.h"
#include "config/config_cipher.h"
#include "config/config_edit.h"
#include "route/route.h"
#include "session/session_pool.h"
#include "view/page.h"

namespace quorlin {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kSessionKeyPrefix = "KEY:";

// An unreadable file and an empty one both come back as "", so callers cannot tell them apart.
std::string FileTextWithoutBom(const std::string& path) {
  std::string text;
  if (!ReadWholeFile(path, text)) return {};
  if (text.starts_with(kUtf8Bom)) text.erase(0, kUtf8Bom.size());
  return text;
}

// A null `json` means the file did not apply; AppTitle is read only past that check.
TConfigApplied Applied(const IJObject& json) {
  TConfigApplied result;
  result.applied = json != nullptr;
  if (result.applied) result.app_title = json->GetS("AppTitle");
  return result;
}

}  // namespace

std::string ServerStatus() {
  return ServerRunning() ? Config().Port : "0";
}

std::string ObservabilityStatus() {
  const TConfig& config = Config();
  const auto path = [](const std::string& setting, bool on) {
    return on && !setting.empty() ? setting : std::string("off");
  };
  return "health " + path(config.HealthPath, true) + ", ready " + path(config.ReadyPath, true) +
         ", metrics " + path(config.MetricsPath, config.Metrics) + ", access log " +
         (config.AccessLog ? "on" : "off");
}

std::string BrowserUrl(std::string_view port) {
  std::string url = "http://localhost:" + std::string(port);
  const std::string_view app = TrimText(Config().App);
  if (!app.empty()) url += "/" + std::string(app) + "/";
  return url;
}

std::vector<std::string> RouteLines() {
  return Route().Describe();
}

TLogReading ReadTodayLog() {
  if (!Config().open_log) return {false, "日志功能未开启"};
  // Lines still queued would be absent from the file, so they are written out before it is read.
  LogThread().Flush();
  std::error_code ignored;
  std::filesystem::create_directories(TLogThread::Directory(), ignored);
  const std::string path = TLogThread::TodayFile();
  std::string text;
  if (!std::filesystem::is_regular_file(path, ignored) || !ReadWholeFile(path, text)) {
    return {false, path + "未找到日志文件"};
  }
  // Dropping every CR turns CRLF line ends into the LF ends that TLogReading promises.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return {true, std::move(text)};
}

TTextCache& CacheOf(TCacheKind kind) {
  if (kind == TCacheKind::kPages) return PageCache();
  return SQLCache();
}

std::vector<std::string> SessionLines() {
  std::vector<std::string> lines;
  SessionPool().getAllSession(lines);
  return lines;
}

// For "[3] KEY:ab12 TimeOut:x" the first blank is at 3, the second part is "KEY:ab12", and "ab12"
// is returned. Without a second blank, the part runs to the end of the line.
std::string SessionIdOfLine(std::string_view line) {
  const size_t first_blank = line.find(' ');
  if (first_blank == std::string_view::npos) return {};
  std::string_view second = line.substr(first_blank + 1);
  second = second.substr(0, second.find(' '));
  if (!second.starts_with(kSessionKeyPrefix)) return {};
  return std::string(second.substr(kSessionKeyPrefix.size()));
}

bool RemoveSession(const std::string& id) {
  return SessionPool().deleteSession(id);
}

size_t ClearSessions() {
  return SessionPool().RemoveAll();
}

std::string ConfigFileText() {
  const TConfig& config = Config();
  std::string text = FileTextWithoutBom(config.config_path);
  // Without a password the stored text is already the settings text, and an empty text has nothing
  // to decipher.
  if (IsBlank(config.password_key) || text.empty()) return text;
  try {
    return OpenConfigText(text, config.password_key);
  } catch (const std::exception& error) {
    QueueLog(std::string("config.json无法解密: ") + error.what());
    return {};
  }
}

std::string MimeFileText() {
  return FileTextWithoutBom(Config().mime_path);
}

TConfigApplied ReloadConfig() {
  TConfigApplied applied = Applied(ApplyConfigFile());
  // Certificates are read again only after the new settings are in force; a failed apply leaves
  // the server's certificates alone.
  if (applied.applied) ReloadServerCertificates();
  return applied;
}

TConfigApplied SaveConfigText(std::string_view text) {
  const TConfig& config = Config();
  StoreConfigFileText(config.config_path, text, config.password_key);
  return ReloadConfig();
}

void SaveMimeText(std::string_view text) {
  StoreSettingsText(Config().mime_path, text);
}

std::string DocumentationPath(std::string_view relative_path) {
  const std::filesystem::path program = AppPath();
  const std::filesystem::path base = Config().BasePath;
  std::filesystem::path folder = program;
  // On a path ending with "/", the first parent_path() only removes the slash: "/opt/q/bin/" gives
  // "/opt/q/bin", then "/opt/q". The order sets the preference, as the first folder holding
  // README.md ends the search.
  for (const std::filesystem::path& candidate :
       {program, program.parent_path().parent_path(), base.parent_path().parent_path()}) {
    std::error_code ignored;
    if (!candidate.empty() && std::filesystem::is_regular_file(candidate / "README.md", ignored)) {
      folder = candidate;
      break;
    }
  }
  return (folder / relative_path).lexically_normal().string();
}

}  // namespace quorlin
