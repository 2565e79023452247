/*
 * Turns text files into strings with uniform line ends and keeps them in memory for later
 * requests. A cache lookup derives a key, asks the locked map and, on a miss, lets TPage read and
 * normalize the file before the result is stored. A path that is no regular file gives an empty
 * text and leaves no entry, so the next request looks at the disk again. The escaping helpers
 * serve the built-in error page, which stands in when a page's own text is blank.
 */
#include "view/page.h"

#include <array>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/log.h"
#include "common/text_lists.h"
#include "common/url_codec.h"
#include "config/config.h"
#include "metrics/metrics.h"

namespace quorlin {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

std::string WithCrLfLineEnds(std::string_view bytes) {
  std::string out;
  // Each bare LF or CR grows by one byte, so the extra 1/32 suffices for lines averaging 32 bytes
  // or more: 3200 bytes reserve room for 100 added ones.
  out.reserve(bytes.size() + bytes.size() / 32);
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      out.append(bytes.substr(i)).append("\r\n");
      break;
    }
    out.append(bytes.substr(i, end - i)).append("\r\n");
    // CR LF is skipped as one line end, so "a\r\n\nb" gives three lines: "a", an empty one and
    // "b". The bounds test comes before the look at the next byte because a CR may be the last
    // one.
    i = end + ((bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ? 2 : 1);
  }
  return out;
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  // The entity of each byte that needs one; runs of the others are copied whole.
  static constexpr auto kEntities = [] {
    std::array<std::string_view, 256> entities{};
    entities['&'] = "&amp;";
    entities['<'] = "&lt;";
    entities['>'] = "&gt;";
    entities['"'] = "&quot;";
    entities['\''] = "&#39;";
    return entities;
  }();
  // `run` is where the bytes not yet copied begin. For "a<b", i = 1 appends "a" and "&lt;" and
  // sets run to 2; the append after the loop adds "b".
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 on would be negative indexes without the cast. Their
    // entries are empty, so UTF-8 sequences pass unchanged.
    const std::string_view entity = kEntities[static_cast<unsigned char>(text[i])];
    if (entity.empty()) continue;
    out.append(text.substr(run, i - run)).append(entity);
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendHtmlEscaped(out, text);
  return out;
}

std::string BuiltIn404Page(std::string_view msg) {
  return "<html><body><div style=\"text-align: left;\"><div><h1>Error 404</h1></div><hr><div>[ " +
         HtmlEscape(msg) + " ] Not Find Page</div></div></body></html>";
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts; any stat failure gives false.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

TPage::TPage(std::string_view file) {
  const std::string name = TTool::PathFmt(file);
  if (TrimText(name).empty() || !IsRegularFile(name)) return;
  std::string bytes;
  if (!ReadWholeFile(name, bytes)) {
    QueueLog(name + "文件加载失败");
    return;
  }
  std::string_view content(bytes);
  if (content.starts_with(kUtf8Bom)) content.remove_prefix(kUtf8Bom.size());
  text_ = WithCrLfLineEnds(content);
}

std::string TPage::Text(std::string_view msg) {
  if (!msg.empty()) text_ = ReplaceAllText(text_, "#{message}", msg);
  return text_;
}

std::string TPage::Error404(std::string_view msg) const {
  return TrimText(text_).empty() ? BuiltIn404Page(msg) : text_;
}

std::vector<std::string> TTextCache::Keys() const {
  const std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> keys;
  keys.reserve(texts_.size());
  for (const auto& entry : texts_) keys.push_back(entry.first);
  return keys;
}

bool TTextCache::Remove(const std::string& key) {
  const std::lock_guard<std::mutex> guard(lock_);
  return texts_.erase(key) > 0;
}

void TTextCache::Clear() {
  const std::lock_guard<std::mutex> guard(lock_);
  texts_.clear();
}

std::optional<std::string> TTextCache::Find(const std::string& key) const {
  const std::lock_guard<std::mutex> guard(lock_);
  const auto found = texts_.find(key);
  if (found == texts_.end()) return std::nullopt;
  // The copy is made while the lock is held, so a later Remove or Clear cannot affect the caller's
  // text.
  return found->second;
}

void TTextCache::Store(const std::string& key, std::string text) {
  const std::lock_guard<std::mutex> guard(lock_);
  texts_.insert_or_assign(key, std::move(text));
}

namespace {

// Hits and misses of a cache that is consulted (not in debug mode).
struct TCacheCounts {
  TCounter& hits;
  TCounter& misses;
};

TCacheCounts& PageCacheCounts() {
  // The counters are looked up once, at the first call; later calls reuse the references.
  static TCacheCounts counts{
      MetricsRegistry().Counter("quorlin_page_cache_hits_total", "Template pages from the cache."),
      MetricsRegistry().Counter("quorlin_page_cache_misses_total",
                                "Template pages not in the cache, read from their file.")};
  return counts;
}

TCacheCounts& SQLCacheCounts() {
  static TCacheCounts counts{
      MetricsRegistry().Counter("quorlin_sql_cache_hits_total", "SQL files from the cache."),
      MetricsRegistry().Counter("quorlin_sql_cache_misses_total",
                                "SQL files not in the cache, read from their file.")};
  return counts;
}

}  // namespace

std::string TPageCache::LoadPage(const std::string& file, const TConfig& config) {
  const bool debug = config.open_debug;
  // With BasePath "/srv/" and WebRoot "web", "/srv/web/a.html" gets the key "/a.html", which is
  // also what Remove expects.
  const std::string key = ReplaceAllText(file, config.BasePath + config.WebRoot, "");
  if (!debug) {
    if (std::optional<std::string> cached = Find(key)) {
      PageCacheCounts().hits.Add();
      return *std::move(cached);
    }
    PageCacheCounts().misses.Add();
  }
  if (!IsRegularFile(TTool::PathFmt(file))) return {};
  std::string text = TPage(file).Text();
  // Nothing compares the entry with the file later: an edit shows only after Remove, Clear or with
  // open_debug on.
  if (!debug) Store(key, text);
  return text;
}

std::string TSQLCache::LoadPage(const std::string& key, const TConfig& config) {
  if (!config.open_debug) {
    if (std::optional<std::string> cached = Find(key)) {
      SQLCacheCounts().hits.Add();
      return *std::move(cached);
    }
    SQLCacheCounts().misses.Add();
  }
  const std::string path = TTool::PathFmt(config.BasePath + key);
  if (!IsRegularFile(path)) return {};
  std::string text = TPage(path).Text();
  // Unlike the page cache, this stores with open_debug on too, so the text last read then is the
  // one served once the switch is off.
  Store(key, text);
  return text;
}

TPageCache& PageCache() {
  static TPageCache cache;
  return cache;
}

TSQLCache& SQLCache() {
  static TSQLCache cache;
  return cache;
}

}  // namespace quorlin
