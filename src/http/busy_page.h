// The memory of a busy connection: what only a request in flight needs (its
// parser, its answer, its timer) at the front of one anonymous mapping, and
// the connection's read buffer after it. A connection takes a page when bytes
// of a request arrive and keeps it while its client is busy; one that stays
// idle gives it back and waits with nothing but itself, so idle kept-alive
// clients cost no request state and no read memory.
//
// Pages are mappings, not allocator blocks: a part of a page is charged to
// the process only once it is written, and pages given back beyond a small
// per-thread cache are returned to the system at once (an allocator heap
// would keep them after a burst of connections went idle). A busy client
// keeps its page, so serving requests takes and gives back none.
//
// Thread safety: a page and a TOnBusyPage are used by one thread at a time.
// Each thread keeps its own cache; a page may be given back on another
// thread than the one that took it.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace quorlin {

class TBusyPage {
 public:
  // The state at the front, then the read buffer (on a page boundary).
  static constexpr size_t kStateSize = 4096;
  static constexpr size_t kReadSize = 8192;
  static constexpr size_t kSize = kStateSize + kReadSize;

  // A page from this thread's cache or a new mapping; null when the system
  // refuses a mapping.
  static char* Take();
  // Gives `page` (from Take) back.
  static void Give(char* page);
};

// A T made at the front of a busy page, with the page's read buffer; holds
// nothing until Emplace, and nothing again after Reset.
template <class T>
class TOnBusyPage {
 public:
  static_assert(sizeof(T) <= TBusyPage::kStateSize && alignof(T) <= 4096);

  TOnBusyPage() = default;
  ~TOnBusyPage() { Reset(); }
  TOnBusyPage(const TOnBusyPage&) = delete;
  TOnBusyPage& operator=(const TOnBusyPage&) = delete;

  // Makes a T on a page taken for it; false, holding nothing, when no page
  // can be had.
  template <class... Args>
  bool Emplace(Args&&... args) {
    Reset();
    char* page = TBusyPage::Take();
    if (page == nullptr) return false;
    try {
      value_ = ::new (page) T(std::forward<Args>(args)...);
    } catch (...) {
      TBusyPage::Give(page);
      throw;
    }
    return true;
  }

  // Ends the T and gives its page back.
  void Reset() {
    if (value_ == nullptr) return;
    T* value = std::exchange(value_, nullptr);
    value->~T();
    TBusyPage::Give(reinterpret_cast<char*>(value));
  }

  explicit operator bool() const { return value_ != nullptr; }
  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }
  // TBusyPage::kReadSize bytes; only while the page is held.
  char* ReadBuffer() const { return reinterpret_cast<char*>(value_) + TBusyPage::kStateSize; }

 private:
  T* value_ = nullptr;
};

}  // namespace quorlin
