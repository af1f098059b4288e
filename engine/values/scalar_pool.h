// Memory of the small number scalars (BOOL ... DOUBLE and the temporal scalars that
// derive from them): scripts make and drop one such object for almost every value
// they compute, so each thread keeps a short list of freed blocks and reuses them
// instead of going through the general allocator every time.
//
// A block freed on another thread than the one that made it simply joins that
// thread's list. Each list is bounded, and a thread's blocks are returned to the
// general allocator when the thread ends.
#pragma once

#include <cstddef>

namespace vlm::scalar_pool {

// Blocks of this size (and smaller requests) come from the pool.
constexpr std::size_t kBlockSize = 32;
// Freed blocks a thread keeps at most.
constexpr int kMaxFreeBlocks = 4096;
// Under the address sanitizer every block goes back to the general allocator at
// once, so that a scalar used after it was freed is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif

void* allocate(std::size_t size);
void release(void* block, std::size_t size) noexcept;

// The text scalars (STRING, SYMBOL, BLOB: an object with its text inline when short)
// made as often, from a list of their own of blocks of this size: keys built by
// joining texts (`"h:" + sym`), texts read out of vectors and messages.
constexpr std::size_t kTextBlockSize = 64;
void* allocateText(std::size_t size);
void releaseText(void* block, std::size_t size) noexcept;

// Freed number blocks (of kBlockSize) the calling thread holds now (for tests).
int freeBlocksOfThisThread() noexcept;

}  // namespace vlm::scalar_pool
