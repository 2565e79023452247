// Files under the web root, answered as they are (a static file) or rendered
// (a template file), with the caching headers of the configuration.
//
// The bytes of small static files under the web root, kept in memory between
// requests. An entry is trusted for one second after its file was last
// checked; after that one stat compares the file's size and modification time
// and the bytes are read again when either changed, so a changed or removed
// file shows within a second (as with the open-file caches of other web
// servers). A file over kMaxFileBytes is read for each request and not kept;
// the whole cache holds at most kMaxTotalBytes and starts afresh when full.
//
// Process-wide (StaticFileCache()); Load and Clear may be called from several
// threads at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/config.h"
#include "http/request.h"
#include "http/response.h"

namespace quorlin {

class TStaticFileCache {
 public:
  static constexpr size_t kMaxFileBytes = 256 * 1024;
  static constexpr size_t kMaxTotalBytes = 64 * 1024 * 1024;
  static constexpr std::chrono::seconds kTrustedFor{1};

  using TBytes = std::shared_ptr<const std::string>;
  // Tells the time the trust period is measured with (tests move it by hand).
  using TClock = std::chrono::steady_clock::time_point (*)();

  explicit TStaticFileCache(TClock clock = &std::chrono::steady_clock::now) : clock_(clock) {}
  TStaticFileCache(const TStaticFileCache&) = delete;
  TStaticFileCache& operator=(const TStaticFileCache&) = delete;

  // The bytes of the regular file at `path`; null when there is no such file.
  // With `keep` false the file is read afresh and nothing is kept. Throws
  // std::runtime_error when the file exists but cannot be read. `modified`,
  // when given, gets the modification time (in seconds) of the bytes returned.
  TBytes Load(const std::string& path, bool keep = true, std::time_t* modified = nullptr);
  void Clear();

 private:
  struct TEntry {
    TBytes bytes;
    timespec modified{};
    off_t size = 0;
    std::atomic<std::chrono::steady_clock::rep> checked_at{0};  // steady clock ticks
  };

  std::shared_ptr<TEntry> Find(const std::string& path) const;
  void Store(const std::string& path, std::shared_ptr<TEntry> entry);
  void Drop(const std::string& path);

  TClock clock_;
  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<TEntry>> entries_;
  size_t total_bytes_ = 0;
};

TStaticFileCache& StaticFileCache();

// Serves the file BasePath + WebRoot + `path` (of the request's configuration): a template file
// rendered, any other file with its MIME type and the caching headers; 404 when it is missing or
// its extension has no MIME type. Small files come from the static file cache (TStaticFileCache
// above) unless open_debug is on, so a changed file is served within a second of the change.
void ServeFile(TRequest& request, TResponse& response, std::string_view path);

// The MIME type of an extension ("css") + "; charset=" + document_charset,
// from `config`; empty when no entry of the MIME table contains the extension.
std::string GetMimeType(const TConfig& config, std::string_view ext);

}  // namespace quorlin
