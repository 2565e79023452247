// TOpSlot: room for one pending operation of a connection, taken by the
// operation that Asio allocates for a handler wrapped by InSlot (through the
// handler's associated allocator). A connection that waits with a read posted
// keeps that operation for as long as it waits: made in the allocator's heap,
// it would sit among the blocks of other connections and leave a hole there
// when it ends. An operation that finds the slot taken, or too small, is made
// on the heap as usual.
//
// Asio gives an operation's memory back before it calls the handler, so the
// slot is free again once the handler runs, and the owner of the slot must
// outlive every operation in it.
//
// Thread safety: a slot belongs to one connection and is used on its
// executor only.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace quorlin {

class TOpSlot {
 public:
  static constexpr size_t kSize = 192;

  TOpSlot() = default;
  TOpSlot(const TOpSlot&) = delete;
  TOpSlot& operator=(const TOpSlot&) = delete;

  void* Allocate(size_t size) {
    if (!used_ && size <= kSize) {
      used_ = true;
      return bytes_;
    }
    return ::operator new(size);
  }
  void Deallocate(void* memory) {
    if (memory == bytes_) {
      used_ = false;
    } else {
      ::operator delete(memory);
    }
  }

 private:
  alignas(std::max_align_t) unsigned char bytes_[kSize];
  bool used_ = false;
};

template <class T>
class TOpSlotAllocator {
 public:
  using value_type = T;

  explicit TOpSlotAllocator(TOpSlot& slot) noexcept : slot_(&slot) {}
  template <class U>
  TOpSlotAllocator(const TOpSlotAllocator<U>& other) noexcept : slot_(other.slot_) {}

  T* allocate(size_t count) { return static_cast<T*>(slot_->Allocate(count * sizeof(T))); }
  void deallocate(T* memory, size_t) noexcept { slot_->Deallocate(memory); }

  template <class U>
  bool operator==(const TOpSlotAllocator<U>& other) const noexcept {
    return slot_ == other.slot_;
  }

 private:
  template <class>
  friend class TOpSlotAllocator;
  TOpSlot* slot_;
};

// A handler whose operation is made in `slot`.
template <class Handler>
class TInSlot {
 public:
  using allocator_type = TOpSlotAllocator<void>;

  TInSlot(TOpSlot& slot, Handler handler) : handler_(std::move(handler)), slot_(&slot) {}

  allocator_type get_allocator() const noexcept { return allocator_type(*slot_); }

  template <class... Args>
  void operator()(Args&&... args) {
    handler_(std::forward<Args>(args)...);
  }

 private:
  Handler handler_;
  TOpSlot* slot_;
};

template <class Handler>
TInSlot<std::decay_t<Handler>> InSlot(TOpSlot& slot, Handler&& handler) {
  return TInSlot<std::decay_t<Handler>>(slot, std::forward<Handler>(handler));
}

}  // namespace quorlin
