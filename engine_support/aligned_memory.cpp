#include "engine_support/aligned_memory.h"

#include <cstdint>
#include <cstring>

#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm {

// The block starts at the first multiple of the alignment past a pointer-sized slot that
// keeps the address the budget gave, for the release.
void* alignedAllocate(size_t bytes, size_t alignment, bool zeroed) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
    throw RuntimeException("An alignment must be a power of two of at least " + std::to_string(sizeof(void*)) +
                           " bytes, not " + std::to_string(alignment) + ".");
  if (bytes > SIZE_MAX - alignment - sizeof(void*))
    throw MemoryException("Can't allocate " + std::to_string(bytes) + " bytes.");
  void* raw = memory_budget::allocate(alignedBytes(bytes, alignment));
  uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + alignment - 1) & ~(uintptr_t(alignment) - 1);
  void* block = reinterpret_cast<void*>(start);
  static_cast<void**>(block)[-1] = raw;
  if (zeroed) std::memset(block, 0, bytes);
  return block;
}

void alignedRelease(void* block) noexcept {
  if (block) memory_budget::release(static_cast<void**>(block)[-1]);
}

}  // namespace vlm
