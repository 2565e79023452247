// The operator's commands: what the control-panel window and the console
// prompt do to the running system, written once for both. Nothing here knows
// a GUI type; a front end calls these and shows the results its own way.
//
// Thread safety: the server commands (StartServerCommand, StopServer,
// ServerStatus) and the configuration commands run on the front end's main
// thread only, like StartServer/StopServer. ReadTodayLog may run on any
// thread (the window reads the log on a thread of its own). The cache and
// session commands may run while requests are served: each goes through the
// store's own operations, which take that store's lock (the session store
// takes its values lock before its timeouts lock), so requests see the map
// before or after a command, never half-way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

class TTextCache;

// ---- Server ----

// The text a failed start shows where the port would be.
inline constexpr std::string_view kStartFailed = "-1";

// The port text of the running server, or "0" when none runs.
std::string ServerStatus();

// What the server answers and records of itself, from the configuration:
// "health /healthz, ready /readyz, metrics off, access log on" (a path, or
// "off" where the setting is empty or off).
std::string ObservabilityStatus();

// The address a browser opens for the server listening on `port`:
// "http://localhost:<port>" followed by "/" + App + "/" when the configuration's
// App (trimmed) is not empty.
std::string BrowserUrl(std::string_view port);

// ---- Route table ----

// The route table, one line per route key with its controller and actions
// and the methods each answers (TRoute::Describe); fixed once the host has
// registered the routes.
std::vector<std::string> RouteLines();

// ---- Log ----

struct TLogReading {
  bool loaded = false;
  // The day's log with LF line ends when loaded; otherwise the reason:
  // "日志功能未开启", or the file's path followed by "未找到日志文件".
  std::string text;
};

// Writes the queued lines, then reads the log file of the current date (its
// folder is created when missing).
TLogReading ReadTodayLog();

// ---- Page cache and SQL-file cache ----

enum class TCacheKind { kPages, kSqlFiles };

// The process-wide cache of that kind.
TTextCache& CacheOf(TCacheKind kind);

// ---- Sessions (through the session store, in memory or Redis mode) ----

// The store's listing: "[n] KEY:<id> TimeOut:<expiry>" per session.
std::vector<std::string> SessionLines();

// The id of a listing line: its second blank-separated part without the
// "KEY:" prefix; "" for a line of another form.
std::string SessionIdOfLine(std::string_view line);

// Removes the session `id` (its record too, in Redis mode). False when the
// store held no session at all.
bool RemoveSession(const std::string& id);

// Removes every session: this server's list and, in Redis mode, every session
// record in Redis, whichever server wrote it, so that every visitor is signed
// out. Returns how many went (TSessionPool::RemoveAll).
size_t ClearSessions();

// ---- Configuration files ----

// The text of config.json (or mime.json) as stored, without a leading UTF-8
// byte-order mark; "" when the file cannot be read. With a configuration
// password, config.json's settings text deciphered (config/config_cipher.h);
// "" when it does not decipher (the reason is logged).
std::string ConfigFileText();
std::string MimeFileText();

struct TConfigApplied {
  bool applied = false;
  // The file's AppTitle when it applied ("" when it has none).
  std::string app_title;
};

// Applies config.json to the live configuration at once (readers see the
// old or the new configuration whole), and has the running server read its
// HTTPS certificate and key again. On failure the reasons are in the log.
TConfigApplied ReloadConfig();

// Writes `text` to config.json as UTF-8 with a byte-order mark (with a
// configuration password: sealed under it, config/config_cipher.h), then
// applies it as ReloadConfig does. Throws std::runtime_error when the file
// cannot be written (nothing is applied then).
TConfigApplied SaveConfigText(std::string_view text);

// Writes `text` to mime.json as UTF-8 with a byte-order mark; the table is
// read again at the next server start. Throws std::runtime_error when the
// file cannot be written.
void SaveMimeText(std::string_view text);

// ---- Where the operator's external pages are ----

// The full path of a file of the project's documentation (README.md,
// ARCHITECTURE.md), which the window's documentation buttons open. Its folder
// is the first of the program's folder, that folder's parent and the resource
// base's parent that holds README.md; else the program's folder.
std::string DocumentationPath(std::string_view relative_path);

}  // namespace quorlin
