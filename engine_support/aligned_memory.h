// Memory aligned to a cache line (or any power of two), counted against the engine's
// memory limit like the engine's other buffers (engine_support/memory_budget.h): for
// structures whose parts must not share cache lines between threads (per-thread
// counters, the slot arrays of lock-free maps).
#pragma once

#include <cstddef>

namespace vlm {

constexpr size_t CACHE_LINE_SIZE = 64;

// The bytes alignedAllocate(bytes, alignment) takes from the budget: the block and room
// to reach the alignment.
constexpr size_t alignedBytes(size_t bytes, size_t alignment = CACHE_LINE_SIZE) noexcept {
  return bytes + alignment - 1 + sizeof(void*);
}
// `bytes` bytes starting at a multiple of `alignment` (a power of two); zeroed when
// asked. Throws MemoryException when the limit or the system refuses; never null.
void* alignedAllocate(size_t bytes, size_t alignment = CACHE_LINE_SIZE, bool zeroed = false);
// Frees what alignedAllocate gave (null is ignored).
void alignedRelease(void* block) noexcept;

}  // namespace vlm
