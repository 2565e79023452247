// The read buffer of a busy connection. A connection that has just answered
// a request waits for the next one with a read posted into a TReadPage, so
// that the reactor reads the request as soon as it arrives (a bare wait for
// readability would cost the reactor one more system call per request to
// re-arm the socket). A connection that stays idle gives its page back and
// waits without a buffer, so idle kept-alive clients cost no read memory.
//
// Pages are anonymous mappings of kSize bytes: a page is charged to the
// process only once bytes are read into it, and pages given back beyond a
// small per-thread cache are returned to the system at once (an allocator
// heap would keep them after a burst of connections went idle).
//
// Thread safety: a TReadPage is used by one thread at a time. Each thread
// keeps its own cache; a page may be given back on another thread than the
// one that took it.
#pragma once

#include <cstddef>

namespace quorlin {

class TReadPage {
 public:
  static constexpr size_t kSize = 8192;

  TReadPage() = default;  // holds no page
  ~TReadPage() { Release(); }
  TReadPage(TReadPage&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  TReadPage& operator=(TReadPage&& other) noexcept;
  TReadPage(const TReadPage&) = delete;
  TReadPage& operator=(const TReadPage&) = delete;

  // A page from this thread's cache or a new mapping; a page that holds
  // nothing when the system refuses a mapping (callers then read without it).
  static TReadPage Take();

  explicit operator bool() const { return data_ != nullptr; }
  char* data() const { return data_; }
  // Gives the page back; the page then holds nothing.
  void Release();

 private:
  explicit TReadPage(char* data) : data_(data) {}

  char* data_ = nullptr;
};

}  // namespace quorlin
