// Template files, error pages and SQL template files are text files under the
// resource base path. TPage loads one such file; TPageCache and TSQLCache keep
// the text of template files and SQL files in memory.
//
// A TPage belongs to one thread. TPageCache and TSQLCache are process-wide and
// may be used from several threads at once: each guards its map with its own
// lock, and files are read outside the lock (two threads loading the same file
// at once both read it; the later store wins). While the configuration's
// open_debug switch is on, the page cache neither answers from memory nor
// stores, and the SQL cache always rereads the file.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "config/config.h"

namespace quorlin {

// Every line of `bytes` (CR LF, LF or CR ended) followed by CR LF; empty stays empty.
std::string WithCrLfLineEnds(std::string_view bytes);

// `text` with &, <, >, " and ' written as HTML entities.
std::string HtmlEscape(std::string_view text);
// Appends HtmlEscape(text) to `out` without a string of its own.
void AppendHtmlEscaped(std::string& out, std::string_view text);

// The built-in 404 page around `msg` (which is written HTML-escaped).
std::string BuiltIn404Page(std::string_view msg);

// True when `path` names an existing regular file.
bool IsRegularFile(const std::string& path);

class TPage {
 public:
  // Loads `file`; never fails: a missing or unreadable file gives an empty page
  // (an unreadable one also queues "<name>文件加载失败" for the log). A leading
  // UTF-8 byte-order mark is skipped; line ends become CR LF, and a last line
  // without a line end gets one.
  explicit TPage(std::string_view file);

  // The page text; a non-empty `msg` first replaces every "#{message}" in the
  // page (the page keeps the substituted text).
  std::string Text(std::string_view msg = {});
  // The page text, or the built-in 404 page around `msg` when the text is blank.
  std::string Error404(std::string_view msg) const;
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// A map from cache key to file text behind one lock: the part the page cache
// and the SQL cache share, including the control-panel operations.
class TTextCache {
 public:
  TTextCache() = default;
  TTextCache(const TTextCache&) = delete;
  TTextCache& operator=(const TTextCache&) = delete;

  // The keys, in ascending order.
  std::vector<std::string> Keys() const;
  // Removes one entry; true when the key was present.
  bool Remove(const std::string& key);
  void Clear();

 protected:
  ~TTextCache() = default;
  std::optional<std::string> Find(const std::string& key) const;
  // Inserts or replaces the entry of `key`.
  void Store(const std::string& key, std::string text);

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> texts_;
};

// Template texts keyed by their path below the web root.
class TPageCache : public TTextCache {
 public:
  // The text of the template file at the full path `file`; empty when the file
  // does not exist. The cache key is `file` without BasePath + WebRoot; with
  // open_debug on nothing is kept (both from `config`, the snapshot the caller
  // answers under).
  std::string LoadPage(const std::string& file, const TConfig& config = Config());
};

// SQL template texts keyed by the name under which they were asked for (a path
// relative to BasePath).
class TSQLCache : public TTextCache {
 public:
  // The text of BasePath + `key`; empty when the file does not exist. With
  // open_debug on the file is read afresh (both from `config`).
  std::string LoadPage(const std::string& key, const TConfig& config = Config());
};

// The process-wide caches (created on first use; the host creates them in its
// start-up order).
TPageCache& PageCache();
TSQLCache& SQLCache();

}  // namespace quorlin
