// Dense thread ids and cache-line aligned memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "engine_support/aligned_memory.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"
#include "engine_support/thread_id.h"

namespace vlm {
namespace {

TEST(ThreadId, EachThreadKeepsItsOwnDenseId) {
  int mine = Thread::getID();
  EXPECT_EQ(Thread::getID(), mine);
  // Threads made one after another take consecutive ids: 32 of them fill 32 slots.
  std::vector<int> ids;
  // Each thread is joined before the next one starts, so `ids` needs no lock.
  for (int i = 0; i < 32; ++i) {
    std::thread t([&] {
      int first = Thread::getID();
      // A thread whose id changed between two calls records -1, which fails the range check below.
      ids.push_back(first == Thread::getID() ? first : -1);
    });
    t.join();
  }
  std::set<int> slots;
  for (int id : ids) {
    EXPECT_GE(id, 0);
    EXPECT_NE(id, mine);
    // Consecutive ids cover every remainder of 32 wherever they start: 5 to 36 gives 5 to 31, then
    // 0 to 4.
    slots.insert(id & 31);
  }
  EXPECT_EQ(slots.size(), 32u);
}

TEST(AlignedMemory, BlocksStartOnTheAlignmentAndAreCounted) {
  for (size_t alignment : {size_t(8), size_t(64), size_t(4096)}) {
    for (size_t bytes : {size_t(1), size_t(2048), size_t(100000)}) {
      SCOPED_TRACE(std::to_string(alignment) + " " + std::to_string(bytes));
      long long before = memory_budget::used();
      auto* block = static_cast<unsigned char*>(alignedAllocate(bytes, alignment, true));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
      // At least, not exactly: the count may include what the alignment adds to the block.
      EXPECT_GE(memory_budget::used(), before + static_cast<long long>(bytes));
      for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(block[i], 0);
      block[bytes - 1] = 1;  // all of it is writable
      alignedRelease(block);
      EXPECT_EQ(memory_budget::used(), before);
    }
  }
  alignedRelease(nullptr);
  // 48 is not a power of two.
  EXPECT_THROW(alignedAllocate(16, 48), RuntimeException);
  // Adding room for alignment to a size this close to SIZE_MAX could wrap round to a tiny request,
  // so it must be refused.
  EXPECT_THROW(alignedAllocate(SIZE_MAX - 8), MemoryException);
}

}  // namespace
}  // namespace vlm
