#include "http/op_slot.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorlin {
namespace {

// An operation fits the slot once at a time; one that finds it taken, or is
// too large for it, goes to the heap, and each is given back where it came
// from (a heap block given to the slot, or the slot to the heap, would crash
// or leak under the sanitizers).
TEST(OpSlot, OneOperationAtATimeTheRestOnTheHeap) {
  TOpSlot slot;
  std::allocator_traits<TOpSlotAllocator<void>>::rebind_alloc<char> bytes(
      TOpSlotAllocator<void>{slot});
  char* first = bytes.allocate(TOpSlot::kSize);
  char* second = bytes.allocate(16);  // the slot is taken
  EXPECT_NE(first, second);
  bytes.deallocate(first, TOpSlot::kSize);
  char* large = bytes.allocate(TOpSlot::kSize + 1);  // free, but too small for it
  char* again = bytes.allocate(8);
  EXPECT_EQ(again, first);  // the slot once more
  bytes.deallocate(second, 16);
  bytes.deallocate(large, TOpSlot::kSize + 1);
  bytes.deallocate(again, 8);
}

TEST(OpSlot, AHandlerInASlotCallsThroughAndNamesItsAllocator) {
  TOpSlot slot;
  int called_with = 0;
  auto handler = InSlot(slot, [&called_with](int value) { called_with = value; });
  handler(7);
  EXPECT_EQ(called_with, 7);
  EXPECT_TRUE(handler.get_allocator() == TOpSlotAllocator<void>(slot));
  TOpSlot other;
  EXPECT_FALSE(handler.get_allocator() == TOpSlotAllocator<void>(other));
}

}  // namespace
}  // namespace quorlin
