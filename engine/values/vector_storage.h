// Storage helpers of the vector classes: element buffers (allocated within the
// engine's memory limit, engine_support/memory_budget.h) that grow geometrically, size
// checks against the 2^31-1 element limit, and the removal of elements in place.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "engine/values/vector.h"
#include "engine_support/mapped_buffers.h"
#include "engine_support/memory_budget.h"

namespace vlm::vector_storage {

constexpr long long kMaxElements = 2147483647LL;

// size + extra, refused beyond the element limit.
inline long long checkedSize(long long size, long long extra) {
  long long total = size + extra;
  if (total > kMaxElements)
    throw RuntimeException("A vector can hold at most 2147483647 elements; " + std::to_string(total) + " were asked for.");
  return total;
}

// Capacity for at least `minCapacity` elements: doubling, bounded by the limit.
inline INDEX grownCapacity(INDEX capacity, INDEX minCapacity) {
  long long grown = capacity < 8 ? 8 : static_cast<long long>(capacity) * 2;
  if (grown > kMaxElements) grown = kMaxElements;
  return static_cast<INDEX>(grown < minCapacity ? minCapacity : grown);
}

// Asks the kernel to back the whole pages of a large buffer with huge pages, as numpy
// does for its arrays: streaming through tens of megabytes of 4 KiB pages costs more in
// page faults and TLB misses than the arithmetic. Small buffers are left alone, and so
// are the engine's own mappings, which ask for them over the whole mapping already; the
// advice is only a hint and its failure changes nothing.
inline void adviseHugePages(void* data, size_t bytes) {
  if (!data || bytes < 2 * mapped_buffers::kHugePageBytes || mapped_buffers::lengthOf(data)) return;
  const uintptr_t pageMask = ~static_cast<uintptr_t>(4095);
  uintptr_t start = (reinterpret_cast<uintptr_t>(data) + 4095) & pageMask;
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & pageMask;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Asks the kernel to back the whole pages of a buffer that is about to be filled, in
// one call: touching fresh pages one by one costs a page fault each. Only a hint: on a
// kernel without the advice the pages come as they are touched.
inline void populatePages(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t pageMask = ~static_cast<uintptr_t>(4095);
  uintptr_t start = (reinterpret_cast<uintptr_t>(data) + 4095) & pageMask;
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & pageMask;
  if (data && end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

// A vector about to write the bytes [from, to) of its buffer of `room` bytes asks for the
// pages past them ahead, off its thread (askPagesAhead), when the writes reach into a
// new megabyte of a buffer of 2 MB or more: a growing column whose rows come in batches
// then finds the pages of its next batches in place instead of faulting them in one by
// one as it copies the rows (most of an append's time into fresh room). Up to twice the
// batch ahead, at least 2 MB and at most 16 MB: the column's resident memory stays about
// what its rows take.
constexpr size_t kPagesAheadStepBytes = size_t(1) << 20;
constexpr size_t kMaxPagesAheadBytes = size_t(16) << 20;
void askPagesAhead(void* data, size_t from, size_t to) noexcept;

// While one lives on a thread, the pages its appends ask for ahead are asked for when it
// ends: a table appends to every column, whose buffers grow at the same rows, before the
// system backs the room of any (a buffer's growth waits for the system to finish backing
// pages of any buffer of the process). Nested ones wait for the outermost.
class PagesAheadAfterwards {
 public:
  PagesAheadAfterwards() noexcept;
  ~PagesAheadAfterwards();
  PagesAheadAfterwards(const PagesAheadAfterwards&) = delete;
  PagesAheadAfterwards& operator=(const PagesAheadAfterwards&) = delete;

 private:
  bool outermost_;
};
// Whether writesComing(data, from, to, room) asks for nothing.
inline bool noPagesAheadFor(size_t from, size_t to, size_t room) noexcept {
  return room < 2 * kPagesAheadStepBytes || to <= from || to >= room ||
         (from != 0 && (from - 1) / kPagesAheadStepBytes == (to - 1) / kPagesAheadStepBytes);
}
inline void writesComing(void* data, size_t from, size_t to, size_t room) noexcept {
  if (noPagesAheadFor(from, to, room)) return;
  size_t batch = to - from;
  size_t ahead = batch < kPagesAheadStepBytes ? 2 * kPagesAheadStepBytes
                                              : (batch < kMaxPagesAheadBytes / 2 ? 2 * batch : kMaxPagesAheadBytes);
  askPagesAhead(data, to, room - to < ahead ? room : to + ahead);
}

template <class T>
T* allocateZeroed(INDEX count) {
  void* p = memory_budget::allocateZeroed(count > 0 ? static_cast<size_t>(count) : 1, sizeof(T));
  adviseHugePages(p, static_cast<size_t>(count > 0 ? count : 1) * sizeof(T));
  return static_cast<T*>(p);
}

// A buffer of `count` elements that the caller fills in full (copies, gathers): not
// zeroed, and possibly a large buffer released before whose pages are in place.
template <class T>
T* allocateUninitialised(INDEX count) {
  size_t bytes = static_cast<size_t>(count > 0 ? count : 1) * sizeof(T);
  void* p = memory_budget::allocate(bytes);
  adviseHugePages(p, bytes);
  return static_cast<T*>(p);
}

// Moves `size` elements into a buffer of `capacity` elements whose room past them is
// not zeroed: for vectors that write every element before their size covers it (appends
// write what they add, a resize fills its new room). Pages of the new room are first
// touched when rows are written into them, not by a zeroing pass ahead of the rows; a
// large buffer released before (pages in place) serves a growth it fits.
template <class T>
T* grownUninitialised(T* data, INDEX size, INDEX capacity) {
  size_t bytes = static_cast<size_t>(capacity > 0 ? capacity : 1) * sizeof(T);
  void* p = memory_budget::grow(data, bytes, static_cast<size_t>(size > 0 ? size : 0) * sizeof(T));
  adviseHugePages(p, bytes);
  return static_cast<T*>(p);
}

// Moves `size` elements into a buffer of `capacity` elements (the rest zeroed).
template <class T>
T* reallocate(T* data, INDEX size, INDEX capacity) {
  void* p = memory_budget::reallocate(data, static_cast<size_t>(capacity > 0 ? capacity : 1) * sizeof(T));
  adviseHugePages(p, static_cast<size_t>(capacity > 0 ? capacity : 1) * sizeof(T));
  T* out = static_cast<T*>(p);
  if (capacity > size) std::memset(static_cast<void*>(out + size), 0, static_cast<size_t>(capacity - size) * sizeof(T));
  return out;
}

// Copies the bytes of `count` elements of `data`, starting `offset` bytes into the
// first, into `buf` while they fit: `numElement` receives the elements finished and
// `partial` the bytes of the next one already written. Answers the bytes written,
// or -1 for an offset beyond the first element.
template <class T>
int serializeElements(const T* data, INDEX count, char* buf, int bufSize, int offset, int& numElement, int& partial) {
  constexpr int width = static_cast<int>(sizeof(T));
  numElement = 0;
  partial = 0;
  if (count <= 0) return 0;
  if (offset < 0 || offset > width) return -1;
  long long wanted = static_cast<long long>(count) * width - offset;
  int n = static_cast<int>(wanted < bufSize ? wanted : bufSize);
  if (n < 0) n = 0;
  if (n > 0) std::memcpy(buf, reinterpret_cast<const char*>(data) + offset, static_cast<size_t>(n));
  numElement = (offset + n) / width;
  partial = (offset + n) % width;
  return n;
}

// The positions an index vector selects in a vector of `size`: its integers, or the
// true positions of a BOOL mask of the same length. False when a position is outside.
bool readPositions(const Constant& index, INDEX size, std::vector<INDEX>& positions);

// The elements at the positions `indices` lists (a scalar or a vector of positions, in
// any order, repeats allowed) as ascending, disjoint ranges; false when a position is
// outside a vector of `size`.
bool rangesOf(const Constant& indices, INDEX size, std::vector<ElementRange>& ranges);
// The same for `count` positions already ascending and distinct.
void rangesOfSorted(const INDEX* positions, INDEX count, std::vector<ElementRange>& ranges);

// Drops the elements of `ranges` (as Vector::removeRanges takes them) from `data` (of
// `size`), moving the kept ones down in their order; answers the new size. What the
// elements past it hold is left for the caller to drop (moved-from or removed values).
template <class T>
INDEX removeRanges(T* data, INDEX size, const ElementRange* ranges, size_t count) {
  if (count == 0) return size;
  INDEX out = ranges[0].start;
  for (size_t i = 0; i < count; ++i) {
    INDEX from = ranges[i].end, to = i + 1 < count ? ranges[i + 1].start : size;
    if (to <= from) continue;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memmove(static_cast<void*>(data + out), data + from, static_cast<size_t>(to - from) * sizeof(T));
    } else {
      // Each kept element is built anew in the place of the one it replaces (moved out
      // or removed): a move assignment would first trade or free what the place holds.
      static_assert(std::is_nothrow_move_constructible_v<T>);
      for (INDEX at = from, place = out; at < to; ++at, ++place) {
        std::destroy_at(data + place);
        std::construct_at(data + place, std::move(data[at]));
      }
    }
    out += to - from;
  }
  return out;
}

}  // namespace vlm::vector_storage
