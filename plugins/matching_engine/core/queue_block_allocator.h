// The allocator of a handler's queues of waiting orders and cancels (std::deque). A deque
// takes its elements in blocks of one size, getting a new block every few orders at the
// back and giving one back every few orders at the front; the pool keeps released blocks
// (up to 64 KB of them: a table of a few hundred orders that wait for the next bar) and
// hands them out again, so that orders passing through a queue do not go through the
// general allocator. Blocks of another size (the deque's map) are passed on.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace vlm::MatchingEnginePlugin {

class QueueBlockPool {
 public:
  QueueBlockPool() = default;
  QueueBlockPool(const QueueBlockPool&) = delete;
  QueueBlockPool& operator=(const QueueBlockPool&) = delete;
  ~QueueBlockPool() { release(); }

  void* take(size_t bytes) {
    if (bytes == bytes_ && !free_.empty()) {
      void* block = free_.back();
      free_.pop_back();
      return block;
    }
    return ::operator new(bytes);
  }
  void give(void* block, size_t bytes) noexcept {
    // The kept blocks follow the size given back last: the deque's element blocks, which
    // come back far more often than its map.
    if (bytes != bytes_) {
      release();
      bytes_ = bytes;
      try {
        free_.reserve(kKeptBytes / bytes_ + 1);
      } catch (...) {
        // No room to keep blocks: they are released as they come back.
      }
    }
    if (free_.size() * bytes >= kKeptBytes || free_.size() == free_.capacity()) {
      ::operator delete(block);
      return;
    }
    free_.push_back(block);  // within the reserved capacity: never throws
  }

 private:
  static constexpr size_t kKeptBytes = 64 * 1024;
  void release() noexcept {
    for (void* block : free_) ::operator delete(block);
    free_.clear();
  }

  std::vector<void*> free_;
  size_t bytes_ = 0;
};

template <class T>
struct QueueBlockAllocator {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks come from the plain operator new");
  using value_type = T;
  std::shared_ptr<QueueBlockPool> pool;
  QueueBlockAllocator() : pool(std::make_shared<QueueBlockPool>()) {}
  template <class U>
  QueueBlockAllocator(const QueueBlockAllocator<U>& other) noexcept : pool(other.pool) {}
  T* allocate(size_t n) { return static_cast<T*>(pool->take(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { pool->give(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const QueueBlockAllocator<U>& other) const noexcept {
    return pool == other.pool;
  }
  template <class U>
  bool operator!=(const QueueBlockAllocator<U>& other) const noexcept {
    return pool != other.pool;
  }
};

}  // namespace vlm::MatchingEnginePlugin
