#include "route/static_files.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/datetime.h"
#include "common/log.h"
#include "common/text.h"
#include "common/url_codec.h"
#include "config/config.h"
#include "route/answer.h"
#include "session/session.h"
#include "view/page.h"
#include "view/tpl_parser.h"

namespace quorlin {

namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A template file under the web root, rendered for a visitor with a session.
void ServeTemplateFile(const TRequest& request, TResponse& response, const std::string& file) {
  const TConfig& config = request.Config();
  std::string text;
  try {
    const TSession session(request, response);
    text = PageCache().LoadPage(file, config);
    TTplParser().Parser(text, nullptr, "", TTplText::kPage, config);
  } catch (...) {
    response.SetContentType(ContentTypeWithCharset(config, "text/html"));
    response.SetContent(text);
    throw;
  }
  response.SetContentType(ContentTypeWithCharset(config, "text/html"));
  response.SetContent(std::move(text));
  response.SendResponse();
}

// The caching headers of a file answer; false (and "no-cache,no-store") when
// caching is off. Last-Modified is the file's own time when it is known (a
// static file), else now (a template page, rendered afresh each time).
bool SetCachingHeaders(const TConfig& config, TResponse& response,
                       std::optional<TDateTime> modified = std::nullopt) {
  if (config.open_debug || !config.open_cache) {
    response.SetCustomHeader("Cache-Control", "no-cache,no-store");
    return false;
  }
  thread_local TSecondText modified_texts;
  thread_local TSecondText expires_texts;
  const TDateTime now = Now();
  response.SetCustomHeader("Cache-Control", "max-age=" + config.cache_max_age);
  response.SetCustomHeader("Pragma", "public");
  response.SetCustomHeader("Last-Modified", modified ? FormatHttpDate(*modified)
                                                     : modified_texts.Of(now, FormatHttpDate));
  response.SetCustomHeader("Expires", expires_texts.Of(now, [](TDateTime moment) {
    return FormatHttpDate(moment + std::chrono::minutes(1440));
  }));
  return true;
}

// True when a GET or HEAD carries an If-Modified-Since that the file, last
// changed at `modified`, is not newer than. A date we cannot read is ignored.
bool NotModifiedSince(const TRequest& request, TDateTime modified) {
  if (request.Method() != "GET" && request.Method() != "HEAD") return false;
  const std::optional<TDateTime> since =
      ParseHttpDate(TrimText(request.GetFieldByName("If-Modified-Since")));
  return since && modified <= *since;
}

// The extension of the last path segment, without its dot; empty when none.
std::string_view ExtensionOf(std::string_view file) {
  const size_t dot = file.rfind('.');
  const size_t slash = file.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return file.substr(dot + 1);
}

}  // namespace

TStaticFileCache::TBytes TStaticFileCache::Load(const std::string& path, bool keep,
                                                std::time_t* modified) {
  const std::shared_ptr<TEntry> cached = keep ? Find(path) : nullptr;
  const auto now = clock_().time_since_epoch().count();
  const auto trusted_for =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(kTrustedFor).count();
  if (cached && now - cached->checked_at.load(std::memory_order_relaxed) < trusted_for) {
    if (modified != nullptr) *modified = cached->modified.tv_sec;
    return cached->bytes;
  }

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    if (cached) Drop(path);
    return nullptr;
  }
  if (cached && cached->size == info.st_size && SameTime(cached->modified, info.st_mtim)) {
    cached->checked_at.store(now, std::memory_order_relaxed);
    if (modified != nullptr) *modified = cached->modified.tv_sec;
    return cached->bytes;
  }

  std::string bytes;
  if (!ReadWholeFile(path, bytes)) throw std::runtime_error("cannot read " + path);
  auto entry = std::make_shared<TEntry>();
  entry->bytes = std::make_shared<const std::string>(std::move(bytes));
  entry->modified = info.st_mtim;
  entry->size = info.st_size;
  entry->checked_at.store(now, std::memory_order_relaxed);
  // A file that changed while it was read is kept under its old time and size,
  // so the next check reads it again.
  const bool keepable = keep && entry->bytes->size() <= kMaxFileBytes;
  if (keepable) Store(path, entry);
  if (modified != nullptr) *modified = entry->modified.tv_sec;
  return entry->bytes;
}

void TStaticFileCache::Clear() {
  const std::unique_lock guard(lock_);
  entries_.clear();
  total_bytes_ = 0;
}

std::shared_ptr<TStaticFileCache::TEntry> TStaticFileCache::Find(const std::string& path) const {
  const std::shared_lock guard(lock_);
  const auto found = entries_.find(path);
  return found == entries_.end() ? nullptr : found->second;
}

void TStaticFileCache::Store(const std::string& path, std::shared_ptr<TEntry> entry) {
  const size_t size = entry->bytes->size();
  const std::unique_lock guard(lock_);
  const auto found = entries_.find(path);
  if (found != entries_.end()) {
    total_bytes_ -= found->second->bytes->size();
    entries_.erase(found);
  }
  if (total_bytes_ + size > kMaxTotalBytes) {
    entries_.clear();
    total_bytes_ = 0;
  }
  entries_.emplace(path, std::move(entry));
  total_bytes_ += size;
}

void TStaticFileCache::Drop(const std::string& path) {
  const std::unique_lock guard(lock_);
  const auto found = entries_.find(path);
  if (found == entries_.end()) return;
  total_bytes_ -= found->second->bytes->size();
  entries_.erase(found);
}

TStaticFileCache& StaticFileCache() {
  static TStaticFileCache cache;
  return cache;
}

void ServeFile(TRequest& request, TResponse& response, std::string_view path) {
  const TConfig& config = request.Config();
  request.Api().SetRouteLabel("static");
  const std::string file = TTool::PathFmt(config.BasePath + config.WebRoot + std::string(path));
  // Only a file that exists is marked cacheable: a cached 404 would hide a
  // file added later for as long as the cache lasts.
  if (file.ends_with(config.template_type)) {
    if (!IsRegularFile(file)) {
      Error404(response, path);
      return;
    }
    SetCachingHeaders(config, response);
    ServeTemplateFile(request, response, file);
    return;
  }
  try {
    const std::string content_type = GetMimeType(config, ExtensionOf(file));
    std::time_t modified = 0;
    const TStaticFileCache::TBytes bytes =
        content_type.empty() ? nullptr
                             : StaticFileCache().Load(file, !config.open_debug, &modified);
    if (!bytes) {
      Error404(response, path);
      return;
    }
    const TDateTime modified_at = std::chrono::system_clock::from_time_t(modified);
    const bool cacheable = SetCachingHeaders(config, response, modified_at);
    response.SetContentType(content_type);
    if (cacheable && NotModifiedSince(request, modified_at)) {
      response.SetStatusCode(304);  // the server sends no body with it
    } else {
      response.SetSharedContent(bytes);
    }
    response.SendResponse();
  } catch (...) {
    Error404(response, path);
    QueueLog(ExceptionText(std::current_exception()));
  }
}

std::string GetMimeType(const TConfig& config, std::string_view ext) {
  const std::string type = config.MimeTypeOf(ext);
  return type.empty() ? std::string() : ContentTypeWithCharset(config, type);
}

}  // namespace quorlin
