// The engine's memory limit (start-up option -maxMemSize).
//
// The element buffers of vectors, matrices and table columns, the buffers kernels
// write their results into and the buffers of serialised values are allocated here;
// the bytes of long texts (engine_support/counted_text.h), the hash tables of
// dictionaries, sets, symbol bases and of the grouping kernels are counted here.
// Each allocation is counted (by the size the system allocator gives it) and released
// here again; with a limit set, an allocation that would take the count past the limit
// fails with MemoryException before anything is allocated, so the run that asked for
// it fails with an out-of-memory error and the process goes on. Without a limit the
// count is kept all the same.
//
// Large buffers (engine_support/mapped_buffers.h) are mapped from the system by the
// engine itself: they grow by moving pages, not bytes, and go back to the system only
// when the kept buffers below do not hold them. Smaller ones come from the C heap.
//
// Every buffer allocated here must be released here (and only those): a vector that
// adopts a buffer frees it with release().
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vlm::memory_budget {

// Byte counts that stop at the largest long instead of wrapping around: for sizes worked
// out from counts that may lie far past any memory (a window count times a window's
// bytes, the rows of a file times a text's length). For counts of at least 0. A request
// of the largest long is refused by the limit like any other that does not fit.
constexpr long long saturatingAdd(long long a, long long b) noexcept {
  long long sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? LLONG_MAX : sum;
}
constexpr long long saturatingMultiply(long long a, long long b) noexcept {
  long long product = 0;
  return __builtin_mul_overflow(a, b, &product) ? LLONG_MAX : product;
}
// A size in bytes as a count: past the largest long, the largest long.
constexpr long long countOf(size_t bytes) noexcept {
  return bytes > static_cast<size_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(bytes);
}

// The limit in bytes; 0 removes it.
void setLimit(long long bytes) noexcept;
long long limit() noexcept;
// Bytes held by the buffers allocated here and not yet released.
long long used() noexcept;

// malloc, calloc and realloc that count the buffer and respect the limit. They throw
// MemoryException (never return null) when the limit or the system refuses.
void* allocate(size_t bytes);
void* allocateZeroed(size_t count, size_t elementSize);
void* reallocate(void* buffer, size_t bytes);
// reallocate for a buffer that grows, of which only the first `keptBytes` matter: a
// large buffer released before that fits takes them (its pages are in place, where a
// reallocation would have the system supply and zero fresh ones) and the old buffer is
// released; otherwise a reallocation, whose room takes small pages (its owner asks for
// them ahead of its writes, engine_support/mapped_buffers.h). The room past `keptBytes`
// is not zeroed.
void* grow(void* buffer, size_t bytes, size_t keptBytes);
// The same, but null (and nothing counted) when the system refuses; the limit still
// throws. For callers that report a refusal of the system in their own words.
void* allocateOrNull(size_t bytes);
void* reallocateOrNull(void* buffer, size_t bytes);
// free of a buffer from the functions above (null is ignored). Large buffers released
// lately are kept, a bounded number and bytes, for the next allocation of about their
// size (not counted as in use, and within the limit), so that a query run again or a
// stream table's next segment finds its pages in place.
void release(void* buffer) noexcept;
// release of a buffer that is not kept: for the working storage of one step of a
// query, which no later allocation of the same query would take again and which would
// otherwise stay resident beside the query's result.
void releaseUnkept(void* buffer) noexcept;
// Bytes of the kept buffers; frees them.
long long retainedBytes() noexcept;
void releaseRetained() noexcept;

// Counts `bytes` held elsewhere (the buffer of a long text) against the limit; throws
// MemoryException, counting nothing, when that would pass the limit. uncount gives
// them back; adjust corrects the count by `delta` without checking the limit (after
// an allocator chose a size a little different from the one counted beforehand).
// The bytes counted this way live in the C heap, which keeps what is freed for its next
// allocations instead of giving it back to the system, in per-thread arenas that other
// threads do not take from. So that the memory freed there cannot take the process
// past the limit beside the buffers counted later, under a limit the heap gives its
// free memory back to the system (malloc_trim) before a count would pass the limit
// with what was freed since the last time.
void count(long long bytes);
void uncount(long long bytes) noexcept;
void adjust(long long delta) noexcept;

// The bytes the C heap takes for an allocation of `bytes`: with its header, rounded up
// to its granule, at least its smallest block (glibc's heap on 64-bit systems; blocks
// of 128 KiB and more are mapped by whole pages). Past the largest long, the largest long.
constexpr long long heapBlockBytes(size_t bytes) noexcept {
  if (bytes > static_cast<size_t>(LLONG_MAX) - 4096 - 16) return LLONG_MAX;
  const size_t block = (bytes + 8 + 15) & ~size_t(15);
  if (block >= (size_t(128) << 10)) return static_cast<long long>((bytes + 16 + 4095) & ~size_t(4095));
  return static_cast<long long>(block < 32 ? 32 : block);
}

// Gives the C heap's free memory back to the system now (for tests and for mem()).
void trimHeap() noexcept;
// Bytes counted here and freed to the C heap since it last gave its free memory back.
long long heapFreedBytes() noexcept;

// Throws MemoryException, counting nothing, when `bytes` more (at least one) would take
// the count past the limit: for the owners of tracked storage (below), which check
// before they change it. Without a limit it checks nothing.
void checkHeadroom(long long bytes);

// While an object of this class lives, the limit counts what the calling thread
// allocates and counts but does not refuse it (the system still may): for a change made
// of many allocations that was weighed as a whole before it began (checkHeadroom) and
// that a refusal halfway would leave torn, such as a batch of quotations a backtest
// engine takes in. The count can then pass the limit by what the change adds; the next
// change is refused up front. Scopes nest.
class CountOnly {
 public:
  CountOnly() noexcept;
  ~CountOnly();
  CountOnly(const CountOnly&) = delete;
  CountOnly& operator=(const CountOnly&) = delete;
};

// While an object of this class lives, the calling thread may take the count past the
// limit, by at most a share of the limit (an eighth) beyond the larger of the limit and
// the count when the scope began: for reading the state of something whose changes were
// weighed as a whole and may have taken the count past the limit (CountOnly), so that its
// small results stay readable while a large one is still refused. Without a limit it
// changes nothing.
class Overdraft {
 public:
  Overdraft() noexcept;
  ~Overdraft();
  Overdraft(const Overdraft&) = delete;
  Overdraft& operator=(const Overdraft&) = delete;

 private:
  long long outer_;
};

// While an object of this class lives, the limit refuses the calling thread's allocations
// again inside CountOnly and Overdraft scopes: for code that such a change calls but that
// is not part of it, such as a strategy's callbacks, whose own values must not take the
// count past the limit. What the change itself added (in CountOnly scopes of the thread,
// also those of engine functions the code calls, which belong to the change) does not
// count against the code: it has the room the limit left when the change began (an
// eighth of the limit at least, as a change may begin past it) beside what the change
// added. Scopes nest.
class Enforced {
 public:
  Enforced() noexcept;
  ~Enforced();
  Enforced(const Enforced&) = delete;
  Enforced& operator=(const Enforced&) = delete;

 private:
  int countOnlyDepth_;
  long long overdraftCeiling_;
};

// The calling thread's standing towards the limit (its CountOnly, Overdraft and Enforced
// scopes), which a thread that does part of its work takes over (SharedStanding): the
// morsels of a parallel loop are as refusable as the run that started the loop, no more
// and no less.
struct Standing {
  int countOnlyDepth = 0;
  long long overdraftCeiling = 0;
  int enforcedDepth = 0;
  long long changeStart = 0;
  long long changeBytes = 0;
};
Standing currentStanding() noexcept;

// While an object of this class lives, the calling thread has `standing` (taken from
// another thread by currentStanding), and its own again afterwards.
class SharedStanding {
 public:
  explicit SharedStanding(const Standing& standing) noexcept;
  ~SharedStanding();
  SharedStanding(const SharedStanding&) = delete;
  SharedStanding& operator=(const SharedStanding&) = delete;

 private:
  Standing own_;
};

// A standard allocator whose storage is counted but never refused by the limit: for
// state that grows while it changes (the windows a stream engine keeps per key, a
// simulator's order book), where a refusal halfway through a change would leave the
// state torn. Its owners refuse a change up front instead (checkHeadroom), so the
// count can pass the limit by at most what one change adds, and the next change is
// refused.
// The bytes a tracked allocation of `bytes` counts: with the heap's own bookkeeping, which
// matters for the many small allocations of per-key state.
constexpr long long trackedBytes(size_t bytes) noexcept { return static_cast<long long>(bytes) + 16; }

template <class T>
struct TrackingAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = TrackingAllocator<U>;
  };
  TrackingAllocator() noexcept = default;
  template <class U>
  TrackingAllocator(const TrackingAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    T* p = static_cast<T*>(::operator new(n * sizeof(T)));
    adjust(trackedBytes(n * sizeof(T)));
    return p;
  }
  void deallocate(T* p, size_t n) noexcept {
    adjust(-trackedBytes(n * sizeof(T)));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const TrackingAllocator<U>&) const noexcept { return true; }
};

// A std::vector whose storage is tracked as above.
template <class T>
using TrackedVector = std::vector<T, TrackingAllocator<T>>;

// Room in `v` for `n` elements, grown geometrically; refused up front (checkHeadroom)
// when the new storage would not fit under the limit.
template <class T>
void reserveChecked(TrackedVector<T>& v, size_t n) {
  if (n <= v.capacity()) return;
  size_t room = std::max(n, v.capacity() * 2);
  checkHeadroom(saturatingMultiply(countOf(room), static_cast<long long>(sizeof(T))));
  v.reserve(room);
}

// Bytes that something holds outside the buffers above (the per-key state of a stream
// engine, the rows of a store, a growing read buffer), counted against the limit for
// as long as this object counts them. Not thread-safe: its owner serialises the calls.
class CountedShare {
 public:
  CountedShare() noexcept = default;
  CountedShare(const CountedShare&) = delete;
  CountedShare& operator=(const CountedShare&) = delete;
  ~CountedShare() { uncount(bytes_); }

  // Counts `bytes` more; throws MemoryException, counting nothing, past the limit.
  void add(long long bytes) {
    if (bytes <= 0) return;
    count(bytes);
    bytes_ += bytes;
  }
  // Gives back up to what is counted.
  void remove(long long bytes) noexcept {
    if (bytes > bytes_) bytes = bytes_;
    if (bytes <= 0) return;
    uncount(bytes);
    bytes_ -= bytes;
  }
  // Counts exactly `bytes` from now on (growth checked as add, shrinkage as remove).
  void resize(long long bytes) {
    if (bytes > bytes_) add(bytes - bytes_);
    else remove(bytes_ - bytes);
  }
  long long bytes() const noexcept { return bytes_; }

 private:
  long long bytes_ = 0;
};

// Storage of standard containers (operator new; large storage as allocate and release
// above), counted as above; `bytes` must be the same at both ends.
void* allocateCounted(size_t bytes);
void releaseCounted(void* storage, size_t bytes) noexcept;

// A standard allocator whose allocations count against the limit. With
// `ExtraPerElement`, each element of the storage counts that many bytes more: for the
// small objects held elsewhere that the elements point to.
template <class T, size_t ExtraPerElement = 0>
struct CountingAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = CountingAllocator<U, ExtraPerElement>;
  };
  CountingAllocator() noexcept = default;
  template <class U>
  CountingAllocator(const CountingAllocator<U, ExtraPerElement>&) noexcept {}
  T* allocate(size_t n) {
    if constexpr (ExtraPerElement == 0) {
      return static_cast<T*>(allocateCounted(n * sizeof(T)));
    } else {
      const long long extra = saturatingMultiply(countOf(n), static_cast<long long>(ExtraPerElement));
      count(extra);
      try {
        return static_cast<T*>(allocateCounted(n * sizeof(T)));
      } catch (...) {
        uncount(extra);
        throw;
      }
    }
  }
  void deallocate(T* p, size_t n) noexcept {
    releaseCounted(p, n * sizeof(T));
    if constexpr (ExtraPerElement != 0) uncount(saturatingMultiply(countOf(n), static_cast<long long>(ExtraPerElement)));
  }
  template <class U>
  bool operator==(const CountingAllocator<U, ExtraPerElement>&) const noexcept { return true; }
};

// A std::vector whose storage counts against the limit.
template <class T>
using CountedVector = std::vector<T, CountingAllocator<T>>;

// A standard allocator over allocate and release (a large buffer released before is
// taken again, with its pages in place) whose containers leave the new elements of a
// resize default-initialised (unset, for numbers): for buffers of row numbers or codes
// that are written in full right after. With Keep false the storage is given back at
// once when released (releaseUnkept).
template <class T, bool Keep = true>
struct UnsetAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U, Keep>;
  };
  UnsetAllocator() noexcept = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U, Keep>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(memory_budget::allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t) noexcept {
    if constexpr (Keep) release(p);
    else releaseUnkept(p);
  }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const UnsetAllocator<U, Keep>&) const noexcept { return true; }
};

// An uninitialised array of `count` trivially copyable elements, counted against the
// limit: the scratch space of kernels (sort buffers, row numbers) that would
// otherwise pay for zeroing memory they overwrite anyway.
template <class T>
class ScratchArray {
 public:
  ScratchArray() noexcept = default;
  explicit ScratchArray(size_t count)
      : data_(count ? static_cast<T*>(allocate(count * sizeof(T))) : nullptr), size_(count) {}
  ScratchArray(ScratchArray&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  ScratchArray& operator=(ScratchArray&& other) noexcept {
    if (this != &other) {
      release(data_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ~ScratchArray() { release(data_); }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vlm::memory_budget
