// TThreadSpare: one spare room per thread for a container that short-lived
// objects fill again and again (a request's header list, an answer's head).
// An object that ends gives its container's room to the spare; the next
// object on the same thread takes it instead of allocating, so a busy thread
// reuses one room while idle objects hold none.
//
// Rooms larger than kMaxCapacity elements are freed instead of kept, so one
// large request does not hold its memory for the thread's life. Tag tells
// apart the spares of containers of the same type.
//
// Thread safety: each thread has its own spare; a container may be taken on
// one thread and given back on another.
#pragma once

#include <cstddef>

namespace quorlin {

template <class Container, size_t kMaxCapacity, class Tag = void>
class TThreadSpare {
 public:
  // Gives `container` the spare room when that is larger than its own; the
  // container is empty afterwards.
  static void Take(Container& container) {
    Container& spare = Spare();
    container.clear();
    if (spare.capacity() > container.capacity()) container.swap(spare);
  }

  // Empties `container` and keeps its room as the spare when that is larger
  // than the spare's and not above kMaxCapacity; the container holds no room
  // afterwards.
  static void Give(Container& container) {
    Container& spare = Spare();
    container.clear();
    if (container.capacity() <= kMaxCapacity && container.capacity() > spare.capacity()) {
      container.swap(spare);
    }
    Container().swap(container);
  }

 private:
  static Container& Spare() {
    thread_local Container spare;
    return spare;
  }
};

}  // namespace quorlin
