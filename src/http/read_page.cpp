#include "http/read_page.h"

#include <sys/mman.h>

#include <vector>

namespace quorlin {

namespace {

// Enough to take the churn of connections that come and go between busy and
// idle without a mapping each time, small enough not to matter (256 KiB).
constexpr size_t kCachedPages = 32;

struct TPageCache {
  std::vector<char*> pages;

  TPageCache() { pages.reserve(kCachedPages); }
  ~TPageCache() {
    for (char* page : pages) munmap(page, TReadPage::kSize);
  }
  TPageCache(const TPageCache&) = delete;
  TPageCache& operator=(const TPageCache&) = delete;
};

TPageCache& ThisThreadsCache() {
  thread_local TPageCache cache;
  return cache;
}

}  // namespace

TReadPage& TReadPage::operator=(TReadPage&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    other.data_ = nullptr;
  }
  return *this;
}

TReadPage TReadPage::Take() {
  auto& pages = ThisThreadsCache().pages;
  if (!pages.empty()) {
    char* page = pages.back();
    pages.pop_back();
    return TReadPage(page);
  }
  void* page = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return {};
  return TReadPage(static_cast<char*>(page));
}

void TReadPage::Release() {
  if (data_ == nullptr) return;
  auto& pages = ThisThreadsCache().pages;
  if (pages.size() < kCachedPages) {
    pages.push_back(data_);
  } else {
    munmap(data_, kSize);
  }
  data_ = nullptr;
}

}  // namespace quorlin
