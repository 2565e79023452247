#include "http/busy_page.h"

#include <sys/mman.h>

#include <vector>

namespace quorlin {

namespace {

// Enough to take the churn of connections that come and go between busy and
// idle without a mapping each time, small enough not to matter (96 KiB).
constexpr size_t kCachedPages = 8;

struct TPageCache {
  std::vector<char*> pages;

  TPageCache() { pages.reserve(kCachedPages); }
  ~TPageCache() {
    for (char* page : pages) munmap(page, TBusyPage::kSize);
  }
  TPageCache(const TPageCache&) = delete;
  TPageCache& operator=(const TPageCache&) = delete;
};

TPageCache& ThisThreadsCache() {
  thread_local TPageCache cache;
  return cache;
}

}  // namespace

char* TBusyPage::Take() {
  auto& pages = ThisThreadsCache().pages;
  if (!pages.empty()) {
    char* page = pages.back();
    pages.pop_back();
    return page;
  }
  void* page = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return nullptr;
  return static_cast<char*>(page);
}

void TBusyPage::Give(char* page) {
  auto& pages = ThisThreadsCache().pages;
  if (pages.size() < kCachedPages) {
    pages.push_back(page);
  } else {
    munmap(page, kSize);
  }
}

}  // namespace quorlin
