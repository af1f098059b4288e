#include "engine/values/scalar_pool.h"

#include <new>

namespace vlm::scalar_pool {

namespace scalar_pool_detail {

struct FreeBlock {
  FreeBlock* next;
};

// Plain data, so that it stays usable while the thread's other objects are being
// destroyed: after the thread's cleanup ran, `closed` sends every block straight
// back to the general allocator.
struct FreeList {
  FreeBlock* head;
  int count;
  bool cleanupRegistered;
  bool closed;
};
thread_local FreeList freeList{nullptr, 0, false, false};

// Returns the thread's blocks to the general allocator when the thread ends.
struct Cleanup {
  ~Cleanup() {
    FreeList& list = freeList;
    list.closed = true;
    while (FreeBlock* b = list.head) {
      list.head = b->next;
      ::operator delete(static_cast<void*>(b));
    }
    list.count = 0;
  }
  void arm() noexcept {}
};
thread_local Cleanup cleanup;

}  // namespace scalar_pool_detail

void* allocate(std::size_t size) {
  using namespace scalar_pool_detail;
  FreeList& list = freeList;
  if (size <= kBlockSize && list.head) {
    FreeBlock* b = list.head;
    list.head = b->next;
    --list.count;
    return b;
  }
  return ::operator new(size <= kBlockSize ? kBlockSize : size);
}

void release(void* block, std::size_t size) noexcept {
  using namespace scalar_pool_detail;
  if (!block) return;
  FreeList& list = freeList;
  if (!kPooling || size > kBlockSize || list.closed || list.count >= kMaxFreeBlocks) {
    ::operator delete(block);
    return;
  }
  if (!list.cleanupRegistered) {
    // The first block kept on this thread: make sure the list is emptied at its end.
    list.cleanupRegistered = true;
    cleanup.arm();
  }
  auto* b = static_cast<FreeBlock*>(block);
  b->next = list.head;
  list.head = b;
  ++list.count;
}

int freeBlocksOfThisThread() noexcept { return scalar_pool_detail::freeList.count; }

}  // namespace vlm::scalar_pool
