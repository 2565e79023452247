#include "route/static_files.h"

#include <sys/stat.h>

#include <mutex>
#include <stdexcept>

#include "view/page.h"

namespace quorlin {

namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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

}  // namespace quorlin
