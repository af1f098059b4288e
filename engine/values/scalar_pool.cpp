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
};
struct FreeLists {
  FreeList numbers;  // blocks of kBlockSize
  FreeList texts;    // blocks of kTextBlockSize
  bool cleanupRegistered;
  bool closed;
};
thread_local FreeLists freeLists{{nullptr, 0}, {nullptr, 0}, false, false};

void emptyList(FreeList& list) noexcept {
  while (FreeBlock* b = list.head) {
    list.head = b->next;
    ::operator delete(static_cast<void*>(b));
  }
  list.count = 0;
}

// Returns the thread's blocks to the general allocator when the thread ends.
struct Cleanup {
  ~Cleanup() {
    FreeLists& lists = freeLists;
    lists.closed = true;
    emptyList(lists.numbers);
    emptyList(lists.texts);
  }
  void arm() noexcept {}
};
thread_local Cleanup cleanup;

// A block of `blockSize` for a request of `size`: from the list when the request fits
// and a block is there, else from the general allocator.
void* take(FreeList FreeLists::*which, std::size_t blockSize, std::size_t size) {
  FreeList& list = freeLists.*which;
  if (size <= blockSize && list.head) {
    FreeBlock* b = list.head;
    list.head = b->next;
    --list.count;
    return b;
  }
  return ::operator new(size <= blockSize ? blockSize : size);
}

void give(FreeList FreeLists::*which, std::size_t blockSize, void* block, std::size_t size) noexcept {
  if (!block) return;
  FreeLists& lists = freeLists;
  FreeList& list = lists.*which;
  if (!kPooling || size > blockSize || lists.closed || list.count >= kMaxFreeBlocks) {
    ::operator delete(block);
    return;
  }
  if (!lists.cleanupRegistered) {
    // The first block kept on this thread: make sure the lists are emptied at its end.
    lists.cleanupRegistered = true;
    cleanup.arm();
  }
  auto* b = static_cast<FreeBlock*>(block);
  b->next = list.head;
  list.head = b;
  ++list.count;
}

}  // namespace scalar_pool_detail

using scalar_pool_detail::FreeLists;

void* allocate(std::size_t size) { return scalar_pool_detail::take(&FreeLists::numbers, kBlockSize, size); }

void release(void* block, std::size_t size) noexcept {
  scalar_pool_detail::give(&FreeLists::numbers, kBlockSize, block, size);
}

void* allocateText(std::size_t size) { return scalar_pool_detail::take(&FreeLists::texts, kTextBlockSize, size); }

void releaseText(void* block, std::size_t size) noexcept {
  scalar_pool_detail::give(&FreeLists::texts, kTextBlockSize, block, size);
}

int freeBlocksOfThisThread() noexcept { return scalar_pool_detail::freeLists.numbers.count; }

}  // namespace vlm::scalar_pool
