#include "engine_support/memory_budget.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_support/exceptions.h"

namespace vlm::memory_budget {

namespace memory_budget_detail {

std::atomic<long long> limitBytes{0};
std::atomic<long long> usedBytes{0};

std::string sizeText(long long bytes) {
  char text[64];
  if (bytes >= (1LL << 30))
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / (1LL << 30));
  else if (bytes >= (1LL << 20))
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1LL << 20));
  else
    std::snprintf(text, sizeof text, "%lld bytes", bytes);
  return text;
}

[[noreturn]] void throwOverLimit(long long wanted, long long inUse, long long cap) {
  throw MemoryException("Out of memory: " + sizeText(wanted) + " more would take the engine past its memory limit of " +
                        sizeText(cap) + " (start-up option -maxMemSize); " + sizeText(inUse) + " are in use.");
}

[[noreturn]] void throwSystemRefused(size_t bytes) {
  throw MemoryException("Out of memory: the system refused " + sizeText(static_cast<long long>(bytes)) + ".");
}

// Counts `bytes` more, unless that passes the limit.
void reserve(long long bytes) {
  if (bytes <= 0) return;
  long long before = usedBytes.fetch_add(bytes, std::memory_order_relaxed);
  long long cap = limitBytes.load(std::memory_order_relaxed);
  if (cap > 0 && before + bytes > cap) {
    usedBytes.fetch_sub(bytes, std::memory_order_relaxed);
    throwOverLimit(bytes, before, cap);
  }
}

void unreserve(long long bytes) noexcept {
  if (bytes > 0) usedBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

// After the allocator answered: the reservation becomes the size it gave.
void settle(long long reserved, const void* buffer) noexcept {
  long long actual = static_cast<long long>(malloc_usable_size(const_cast<void*>(buffer)));
  usedBytes.fetch_add(actual - reserved, std::memory_order_relaxed);
}

}  // namespace memory_budget_detail

void setLimit(long long bytes) noexcept { memory_budget_detail::limitBytes.store(bytes > 0 ? bytes : 0); }

long long limit() noexcept { return memory_budget_detail::limitBytes.load(); }

long long used() noexcept { return memory_budget_detail::usedBytes.load(); }

void* allocateOrNull(size_t bytes) {
  using namespace memory_budget_detail;
  if (bytes == 0) bytes = 1;
  reserve(static_cast<long long>(bytes));
  void* buffer = std::malloc(bytes);
  if (!buffer) {
    unreserve(static_cast<long long>(bytes));
    return nullptr;
  }
  settle(static_cast<long long>(bytes), buffer);
  return buffer;
}

void* allocate(size_t bytes) {
  void* buffer = allocateOrNull(bytes);
  if (!buffer) memory_budget_detail::throwSystemRefused(bytes);
  return buffer;
}

void* allocateZeroed(size_t count, size_t elementSize) {
  using namespace memory_budget_detail;
  if (count == 0 || elementSize == 0) count = elementSize = 1;
  if (count > SIZE_MAX / elementSize) throwSystemRefused(SIZE_MAX);
  size_t bytes = count * elementSize;
  reserve(static_cast<long long>(bytes));
  void* buffer = std::calloc(count, elementSize);
  if (!buffer) {
    unreserve(static_cast<long long>(bytes));
    throwSystemRefused(bytes);
  }
  settle(static_cast<long long>(bytes), buffer);
  return buffer;
}

void* reallocateOrNull(void* buffer, size_t bytes) {
  using namespace memory_budget_detail;
  if (!buffer) return allocateOrNull(bytes);
  if (bytes == 0) bytes = 1;
  long long before = static_cast<long long>(malloc_usable_size(buffer));
  long long growth = static_cast<long long>(bytes) - before;
  reserve(growth);
  void* moved = std::realloc(buffer, bytes);
  if (!moved) {
    unreserve(growth);
    return nullptr;  // the old buffer is still there, still counted
  }
  // The reservation (growth, or nothing when shrinking) becomes the actual change.
  long long after = static_cast<long long>(malloc_usable_size(moved));
  usedBytes.fetch_add(after - before - (growth > 0 ? growth : 0), std::memory_order_relaxed);
  return moved;
}

void* reallocate(void* buffer, size_t bytes) {
  void* moved = reallocateOrNull(buffer, bytes);
  if (!moved) memory_budget_detail::throwSystemRefused(bytes);
  return moved;
}

void release(void* buffer) noexcept {
  if (!buffer) return;
  memory_budget_detail::unreserve(static_cast<long long>(malloc_usable_size(buffer)));
  std::free(buffer);
}

void* allocateCounted(size_t bytes) {
  memory_budget_detail::reserve(static_cast<long long>(bytes));
  try {
    return ::operator new(bytes);
  } catch (const std::bad_alloc&) {
    memory_budget_detail::unreserve(static_cast<long long>(bytes));
    memory_budget_detail::throwSystemRefused(bytes);
  }
}

void releaseCounted(void* storage, size_t bytes) noexcept {
  ::operator delete(storage);
  memory_budget_detail::unreserve(static_cast<long long>(bytes));
}

}  // namespace vlm::memory_budget
