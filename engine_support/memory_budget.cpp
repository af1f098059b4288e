#include "engine_support/memory_budget.h"

#include <malloc.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine_support/exceptions.h"
#include "engine_support/fork_safety.h"
#include "engine_support/mapped_buffers.h"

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
  throw MemoryException("Out of memory: the system refused " + sizeText(countOf(bytes)) + ".");
}

// A request of more bytes than a size holds: refused by the limit when there is one, as
// any other that does not fit, by the system otherwise.
[[noreturn]] void throwPastLargestSize() {
  long long cap = limitBytes.load(std::memory_order_relaxed);
  if (cap > 0) throwOverLimit(LLONG_MAX, usedBytes.load(std::memory_order_relaxed), cap);
  throwSystemRefused(SIZE_MAX);
}

// Bytes counted here and freed to the C heap since it last gave its free memory back
// to the system (see count in the header).
std::atomic<long long> heapFreed{0};

void noteHeapFreed(long long bytes) noexcept {
  if (bytes > 0) heapFreed.fetch_add(bytes, std::memory_order_relaxed);
}

// Has the C heap give its free memory back (one thread at a time; a thread that finds
// another at it goes on).
void trimHeapOnce() noexcept {
  static std::mutex trimming;
  static const bool forkHandled = (fork_safety::guard(trimming), true);
  (void)forkHandled;
  std::unique_lock<std::mutex> lock(trimming, std::try_to_lock);
  if (!lock.owns_lock()) return;
  heapFreed.store(0, std::memory_order_relaxed);
  malloc_trim(0);
}

// Freed heap memory below this share of the limit is left to the heap: a trim walks every
// arena, which only pays when it gives back much.
long long trimSlack(long long cap) noexcept { return std::max(cap / 64, 4LL << 20); }

// The bytes of the large buffers kept for later allocations (RetainedBuffers below), and
// the oldest of them freed until they hold at most `bytes`.
long long keptBytes() noexcept;
void trimKept(long long bytes) noexcept;

// Under a limit, memory that is resident without being in use (buffers kept for later
// allocations, what the heap keeps of the memory freed lately) and the count together
// stay within it: when a count of `inUse` bytes would pass the limit with them, the heap
// gives its free memory back and the oldest kept buffers go.
void makeIdleRoom(long long inUse, long long cap) noexcept {
  if (heapFreed.load(std::memory_order_relaxed) > trimSlack(cap)) trimHeapOnce();
  if (saturatingAdd(inUse, keptBytes()) > cap) trimKept(cap - inUse);
}

// The CountOnly scopes the thread is in.
thread_local int countOnlyDepth = 0;
// The count up to which an Overdraft scope of the thread lets it go (0: none).
thread_local long long overdraftCeiling = 0;
// The Enforced scopes the thread is in.
thread_local int enforcedDepth = 0;
// Under a limit, since the thread's outermost CountOnly scope outside Enforced scopes
// began (its change): the count then, and what the thread counted inside CountOnly
// scopes (the change's own work, also that of the code it called) since.
thread_local long long changeStart = 0;
thread_local long long changeBytes = 0;

// Whether a count that would reach `after`, past the limit `cap`, is refused.
bool refused(long long after, long long cap) noexcept {
  if (countOnlyDepth > 0 || after <= overdraftCeiling) return false;
  // In an Enforced scope the code has the room the limit left when the change that called
  // it began (an eighth of the limit at least: a change may begin past it), beside what
  // the change added itself.
  return enforcedDepth == 0 || after > saturatingAdd(std::max(cap, saturatingAdd(changeStart, cap / 8)), changeBytes);
}

// Counts `bytes` more, unless that passes the limit. Under a limit, a request that the
// count cannot hold beside what is in use (their sum would pass the largest long) is
// refused in any scope, before it is counted: no count could be under the limit.
void reserve(long long bytes) {
  if (bytes <= 0) return;
  long long cap = limitBytes.load(std::memory_order_relaxed);
  if (cap > 0 && bytes > LLONG_MAX - std::max(usedBytes.load(std::memory_order_relaxed), 0LL))
    throwOverLimit(bytes, usedBytes.load(std::memory_order_relaxed), cap);
  long long before = usedBytes.fetch_add(bytes, std::memory_order_relaxed);
  if (cap > 0) {
    long long after = 0;
    const bool wrapped = __builtin_add_overflow(before, bytes, &after);  // others counted meanwhile
    const long long changeBefore = changeBytes;
    if (countOnlyDepth > 0) changeBytes = saturatingAdd(changeBytes, bytes);
    if (!wrapped && saturatingAdd(after, saturatingAdd(heapFreed.load(std::memory_order_relaxed), keptBytes())) > cap)
      makeIdleRoom(after, cap);
    if (wrapped || (after > cap && refused(after, cap))) {
      usedBytes.fetch_sub(bytes, std::memory_order_relaxed);
      changeBytes = changeBefore;
      throwOverLimit(bytes, before, cap);
    }
  }
}

void unreserve(long long bytes) noexcept {
  if (bytes <= 0) return;
  usedBytes.fetch_sub(bytes, std::memory_order_relaxed);
  if (limitBytes.load(std::memory_order_relaxed) > 0 && countOnlyDepth > 0) changeBytes -= bytes;
}

// The bytes a buffer from this file holds: its mapping's length, or what the heap gave.
size_t usableSize(void* buffer) noexcept {
  size_t mapped = mapped_buffers::lengthOf(buffer);
  return mapped ? mapped : malloc_usable_size(buffer);
}

// Gives a buffer from this file back to the system (or to the heap).
void systemFree(void* buffer) noexcept {
  if (mapped_buffers::lengthOf(buffer)) mapped_buffers::unmap(buffer);
  else std::free(buffer);
}

// Gives back a buffer of `usable` bytes no longer counted. A heap buffer's bytes then
// count among those the heap keeps until its next trim; a kept buffer's did not.
void freeUncounted(void* buffer, size_t usable) noexcept {
  if (!mapped_buffers::lengthOf(buffer)) noteHeapFreed(static_cast<long long>(usable));
  systemFree(buffer);
}

// A new buffer of `bytes`: mapped when it is large, from the heap otherwise (and when
// the system refuses a mapping); null when refused.
void* systemAllocate(size_t bytes) noexcept {
  if (mapped_buffers::serves(bytes))
    if (void* buffer = mapped_buffers::map(bytes)) return buffer;
  return std::malloc(bytes);
}

// After the allocator answered: the reservation becomes the size it gave.
void settle(long long reserved, void* buffer) noexcept {
  long long actual = static_cast<long long>(usableSize(buffer));
  usedBytes.fetch_add(actual - reserved, std::memory_order_relaxed);
}

// Large buffers released lately, kept for the next allocation they fit. A column's
// growth, a kernel's result or a stream table's segments cost more in page faults (the
// system zeroing every new page) than in arithmetic; a query run again and again
// allocates buffers of the same sizes, and a kept buffer comes back with its pages
// already in place. At most kSlots buffers are kept, within kRetainedBytes (and within
// the memory limit, counting the buffers in use); they are not counted as in use. The
// bound holds the columns of a table of several hundred megabytes (a large text file
// loaded again, a query over it run again), whose pages the system would otherwise
// supply and zero anew each time. A large allocation that no kept buffer serves first
// trims them to kSteadyBytes: work whose buffers differ from the last ones' does not
// hold both at once.
class RetainedBuffers {
 public:
  static constexpr size_t kMinBytes = mapped_buffers::kMinBytes;
  static constexpr size_t kRetainedBytes = size_t(1024) << 20;
  static constexpr size_t kSteadyBytes = size_t(256) << 20;
  static constexpr int kSlots = 128;

  // The smallest kept buffer of at least `bytes` that wastes little, or null.
  void* take(size_t bytes) {
    if (bytes < kMinBytes) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    int best = -1;
    for (int i = 0; i < count_; ++i) {
      const Slot& s = slots_[i];
      if (s.usable < bytes || s.usable - bytes > bytes / 4 + (size_t(64) << 10)) continue;
      if (best < 0 || s.usable < slots_[best].usable) best = i;
    }
    if (best < 0) return nullptr;
    void* buffer = slots_[best].buffer;
    total_ -= slots_[best].usable;
    for (int i = best + 1; i < count_; ++i) slots_[i - 1] = slots_[i];  // keeps the oldest first
    --count_;
    published();
    return buffer;
  }

  // Keeps a released buffer of `usable` bytes; false when it is not kept (the caller frees it).
  bool keep(void* buffer, size_t usable) {
    if (usable < kMinBytes || usable > kRetainedBytes) return false;
    void* evicted[kSlots];
    int evictions = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      long long cap = limitBytes.load(std::memory_order_relaxed);
      if (cap > 0 && saturatingAdd(saturatingAdd(usedBytes.load(std::memory_order_relaxed),
                                                 heapFreed.load(std::memory_order_relaxed)),
                                   static_cast<long long>(total_ + usable)) > cap)
        return false;
      // The oldest buffers make room.
      int drop = 0;
      size_t total = total_;
      while (drop < count_ && (count_ - drop == kSlots || total + usable > kRetainedBytes)) {
        evicted[evictions++] = slots_[drop].buffer;
        total -= slots_[drop].usable;
        ++drop;
      }
      for (int i = drop; i < count_; ++i) slots_[i - drop] = slots_[i];
      count_ -= drop;
      total_ = total;
      slots_[count_++] = Slot{buffer, usable};
      total_ += usable;
      published();
    }
    for (int i = 0; i < evictions; ++i) systemFree(evicted[i]);
    return true;
  }

  size_t bytes() const noexcept { return totalSeen_.load(std::memory_order_relaxed); }

  // A fork waits for a change of the kept buffers in progress, so that the child
  // inherits them whole (its own to take and free).
  void keepAcrossForks() { fork_safety::guard(mutex_); }

  // Frees the oldest kept buffers until they hold at most `bytes`.
  void trim(size_t bytes) noexcept {
    void* freed[kSlots];
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (n < count_ && total_ > bytes) {
        freed[n] = slots_[n].buffer;
        total_ -= slots_[n].usable;
        ++n;
      }
      for (int i = n; i < count_; ++i) slots_[i - n] = slots_[i];
      count_ -= n;
      published();
    }
    for (int i = 0; i < n; ++i) systemFree(freed[i]);
  }

  // Frees every kept buffer.
  void clear() noexcept {
    void* freed[kSlots];
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < count_; ++i) freed[n++] = slots_[i].buffer;
      count_ = 0;
      total_ = 0;
      published();
    }
    for (int i = 0; i < n; ++i) systemFree(freed[i]);
  }

 private:
  struct Slot {
    void* buffer;
    size_t usable;
  };
  // Called with the lock held whenever total_ changes.
  void published() noexcept { totalSeen_.store(total_, std::memory_order_relaxed); }

  std::mutex mutex_;
  Slot slots_[kSlots] = {};
  int count_ = 0;
  size_t total_ = 0;
  std::atomic<size_t> totalSeen_{0};  // total_, read without the lock
};

RetainedBuffers& retained() {
  static RetainedBuffers* buffers = [] {
    auto* made = new RetainedBuffers();  // never destroyed: releases may come late at exit
    made->keepAcrossForks();
    return made;
  }();
  return *buffers;
}

}  // namespace memory_budget_detail

void releaseRetained() noexcept { memory_budget_detail::retained().clear(); }

long long retainedBytes() noexcept { return static_cast<long long>(memory_budget_detail::retained().bytes()); }

void setLimit(long long bytes) noexcept {
  memory_budget_detail::limitBytes.store(bytes > 0 ? bytes : 0);
  releaseRetained();
}

long long limit() noexcept { return memory_budget_detail::limitBytes.load(); }

long long used() noexcept { return memory_budget_detail::usedBytes.load(); }

namespace memory_budget_detail {

// A buffer no longer counted: kept for a later allocation, or given back.
void discard(void* buffer, size_t usable) noexcept {
  if (!retained().keep(buffer, usable)) freeUncounted(buffer, usable);
}

long long keptBytes() noexcept { return static_cast<long long>(retained().bytes()); }

void trimKept(long long bytes) noexcept { retained().trim(bytes > 0 ? static_cast<size_t>(bytes) : 0); }

// realloc over both kinds of buffer: a mapping is resized by moving pages (no copy); a
// heap buffer that grows large moves into a new mapping, a mapping that shrinks small
// (or that the system will not map anew) moves into the heap. Null when the system
// refuses (the buffer is then unchanged). `pages` chooses the pages of a mapping's room.
void* systemReallocate(void* buffer, size_t usable, size_t bytes, mapped_buffers::RoomPages pages) noexcept {
  bool mapped = mapped_buffers::lengthOf(buffer) != 0;
  if (mapped && mapped_buffers::serves(bytes))
    if (void* moved = mapped_buffers::resize(buffer, bytes, pages)) return moved;  // else into the heap below
  if (!mapped && bytes > usable && mapped_buffers::serves(bytes)) {
    if (void* moved = mapped_buffers::map(bytes, pages)) {
      std::memcpy(moved, buffer, usable);
      std::free(buffer);
      return moved;
    }
  }
  if (!mapped) return std::realloc(buffer, bytes);
  void* moved = std::malloc(bytes);
  if (!moved) return nullptr;
  std::memcpy(moved, buffer, bytes < usable ? bytes : usable);
  mapped_buffers::unmap(buffer);
  return moved;
}

}  // namespace memory_budget_detail

namespace memory_budget_detail {

// Buffers below the size of a mapping or a kept buffer come from the heap alone, and are
// counted once at the size the heap gave: the small buffers of values made and dropped
// all the time (a script's vectors) pay one count each way instead of a reservation,
// its correction and the look-ups of the paths for large buffers.
bool isSmall(size_t bytes) noexcept { return bytes < RetainedBuffers::kMinBytes && !mapped_buffers::serves(bytes); }

void* allocateSmall(size_t count, size_t elementSize, bool zeroed) {
  auto heap = [&] { return zeroed ? std::calloc(count, elementSize) : std::malloc(count * elementSize); };
  void* buffer = heap();
  if (!buffer) {
    releaseRetained();
    buffer = heap();
    if (!buffer) return nullptr;
  }
  try {
    reserve(static_cast<long long>(malloc_usable_size(buffer)));
  } catch (...) {
    std::free(buffer);
    throw;
  }
  return buffer;
}

}  // namespace memory_budget_detail

void* allocateOrNull(size_t bytes) {
  using namespace memory_budget_detail;
  if (bytes == 0) bytes = 1;
  if (isSmall(bytes)) return allocateSmall(bytes, 1, false);
  reserve(countOf(bytes));
  void* buffer = retained().take(bytes);
  if (!buffer && bytes >= RetainedBuffers::kMinBytes) retained().trim(RetainedBuffers::kSteadyBytes);
  if (!buffer) buffer = systemAllocate(bytes);
  if (!buffer) {
    // Kept buffers that fit no request give their memory back before the refusal stands.
    releaseRetained();
    buffer = systemAllocate(bytes);
  }
  if (!buffer) {
    unreserve(countOf(bytes));
    return nullptr;
  }
  settle(countOf(bytes), buffer);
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
  if (count > SIZE_MAX / elementSize) throwPastLargestSize();
  size_t bytes = count * elementSize;
  if (isSmall(bytes)) {
    void* buffer = allocateSmall(count, elementSize, true);
    if (!buffer) throwSystemRefused(bytes);
    return buffer;
  }
  reserve(countOf(bytes));
  // A kept buffer is zeroed here: cheaper than the system zeroing fresh pages as they
  // are first touched. A new mapping's pages are zero already.
  void* buffer = retained().take(bytes);
  if (buffer) std::memset(buffer, 0, bytes);
  else if (bytes >= RetainedBuffers::kMinBytes) retained().trim(RetainedBuffers::kSteadyBytes);
  if (!buffer && mapped_buffers::serves(bytes)) buffer = mapped_buffers::map(bytes);
  if (!buffer) buffer = std::calloc(count, elementSize);
  if (!buffer) {
    unreserve(countOf(bytes));
    throwSystemRefused(bytes);
  }
  settle(countOf(bytes), buffer);
  return buffer;
}

namespace memory_budget_detail {

void* reallocateOrNull(void* buffer, size_t bytes, mapped_buffers::RoomPages pages) {
  if (!buffer) return allocateOrNull(bytes);
  if (bytes == 0) bytes = 1;
  size_t usable = usableSize(buffer);
  long long before = static_cast<long long>(usable);
  long long growth = countOf(bytes) - before;
  reserve(growth);
  if (growth > 0 && bytes >= RetainedBuffers::kMinBytes) retained().trim(RetainedBuffers::kSteadyBytes);
  void* moved = systemReallocate(buffer, usable, bytes, pages);
  if (!moved) {
    unreserve(growth);
    return nullptr;  // the old buffer is still there, still counted
  }
  // The reservation (growth, or nothing when shrinking) becomes the actual change.
  long long after = static_cast<long long>(usableSize(moved));
  usedBytes.fetch_add(after - before - (growth > 0 ? growth : 0), std::memory_order_relaxed);
  return moved;
}

void* reallocate(void* buffer, size_t bytes, mapped_buffers::RoomPages pages) {
  void* moved = reallocateOrNull(buffer, bytes, pages);
  if (!moved) throwSystemRefused(bytes);
  return moved;
}

}  // namespace memory_budget_detail

void* reallocateOrNull(void* buffer, size_t bytes) {
  return memory_budget_detail::reallocateOrNull(buffer, bytes, mapped_buffers::RoomPages::Checked);
}

void* reallocate(void* buffer, size_t bytes) {
  return memory_budget_detail::reallocate(buffer, bytes, mapped_buffers::RoomPages::Checked);
}

void* grow(void* buffer, size_t bytes, size_t keptBytes) {
  using namespace memory_budget_detail;
  if (!buffer) return allocate(bytes);
  // The room takes small pages: its owner asks for them ahead of its writes.
  auto resized = [](void* b, size_t n) { return reallocate(b, n, mapped_buffers::RoomPages::Small); };
  // Small growths (no kept buffer would serve them) go straight to the reallocation,
  // without taking the kept buffers' lock.
  if (bytes < RetainedBuffers::kMinBytes) return resized(buffer, bytes);
  size_t before = usableSize(buffer);
  if (bytes <= before || retained().bytes() < bytes) return resized(buffer, bytes);
  void* kept = retained().take(bytes);
  if (!kept) return resized(buffer, bytes);
  // The kept buffer takes the place of this one: counted is the difference, as for a
  // reallocation (a kept buffer is resident already, within the limit).
  size_t keptUsable = usableSize(kept);
  long long growth = static_cast<long long>(keptUsable) - static_cast<long long>(before);
  try {
    reserve(growth);
  } catch (const MemoryException&) {
    discard(kept, keptUsable);
    return resized(buffer, bytes);  // refused by the limit as a reallocation would be
  }
  std::memcpy(kept, buffer, keptBytes < before ? keptBytes : before);
  discard(buffer, before);
  return kept;
}

namespace memory_budget_detail {

// Uncounts a buffer that is being released; answers its bytes.
size_t uncountReleased(void* buffer) noexcept {
  size_t mapped = mapped_buffers::lengthOf(buffer);
  size_t usable = mapped ? mapped : malloc_usable_size(buffer);
  unreserve(static_cast<long long>(usable));
  return usable;
}

}  // namespace memory_budget_detail

void release(void* buffer) noexcept {
  using namespace memory_budget_detail;
  if (!buffer) return;
  if (!mapped_buffers::lengthOf(buffer)) {
    size_t usable = malloc_usable_size(buffer);
    if (isSmall(usable)) {  // never kept: straight back to the heap
      unreserve(static_cast<long long>(usable));
      noteHeapFreed(static_cast<long long>(usable));
      std::free(buffer);
      return;
    }
  }
  discard(buffer, uncountReleased(buffer));
}

void releaseUnkept(void* buffer) noexcept {
  if (!buffer) return;
  memory_budget_detail::freeUncounted(buffer, memory_budget_detail::uncountReleased(buffer));
}

CountOnly::CountOnly() noexcept {
  using namespace memory_budget_detail;
  if (countOnlyDepth++ == 0 && enforcedDepth == 0) {
    changeStart = used();
    changeBytes = 0;
  }
}

CountOnly::~CountOnly() { --memory_budget_detail::countOnlyDepth; }

Overdraft::Overdraft() noexcept : outer_(memory_budget_detail::overdraftCeiling) {
  long long cap = limit();
  if (cap > 0)
    memory_budget_detail::overdraftCeiling =
        std::max(outer_, saturatingAdd(std::max(cap, used()), std::max(cap / 8, 1LL << 20)));
}

Overdraft::~Overdraft() { memory_budget_detail::overdraftCeiling = outer_; }

Enforced::Enforced() noexcept
    : countOnlyDepth_(memory_budget_detail::countOnlyDepth), overdraftCeiling_(memory_budget_detail::overdraftCeiling) {
  using namespace memory_budget_detail;
  // Outside a change the code has no room past the limit.
  if (enforcedDepth++ == 0 && countOnlyDepth == 0) changeStart = changeBytes = 0;
  countOnlyDepth = 0;
  overdraftCeiling = 0;
}

Enforced::~Enforced() {
  using namespace memory_budget_detail;
  --enforcedDepth;
  countOnlyDepth = countOnlyDepth_;
  overdraftCeiling = overdraftCeiling_;
}

Standing currentStanding() noexcept {
  using namespace memory_budget_detail;
  return Standing{countOnlyDepth, overdraftCeiling, enforcedDepth, changeStart, changeBytes};
}

SharedStanding::SharedStanding(const Standing& standing) noexcept : own_(currentStanding()) {
  using namespace memory_budget_detail;
  countOnlyDepth = standing.countOnlyDepth;
  overdraftCeiling = standing.overdraftCeiling;
  enforcedDepth = standing.enforcedDepth;
  changeStart = standing.changeStart;
  changeBytes = standing.changeBytes;
}

SharedStanding::~SharedStanding() {
  using namespace memory_budget_detail;
  countOnlyDepth = own_.countOnlyDepth;
  overdraftCeiling = own_.overdraftCeiling;
  enforcedDepth = own_.enforcedDepth;
  changeStart = own_.changeStart;
  changeBytes = own_.changeBytes;
}

void trimHeap() noexcept {
  memory_budget_detail::heapFreed.store(0, std::memory_order_relaxed);
  malloc_trim(0);
}

long long heapFreedBytes() noexcept { return memory_budget_detail::heapFreed.load(std::memory_order_relaxed); }

void count(long long bytes) { memory_budget_detail::reserve(bytes); }

void checkHeadroom(long long bytes) {
  if (limit() == 0) return;
  if (bytes < 1) bytes = 1;
  memory_budget_detail::reserve(bytes);
  memory_budget_detail::unreserve(bytes);
}

void uncount(long long bytes) noexcept {
  memory_budget_detail::unreserve(bytes);
  memory_budget_detail::noteHeapFreed(bytes);
}

void adjust(long long delta) noexcept {
  memory_budget_detail::usedBytes.fetch_add(delta, std::memory_order_relaxed);
  memory_budget_detail::noteHeapFreed(-delta);
}

void* allocateCounted(size_t bytes) {
  // Large storage (the elements of a long STRING vector) is a buffer as above: mapped,
  // kept when released, taken again with its pages in place.
  if (bytes >= memory_budget_detail::RetainedBuffers::kMinBytes) return allocate(bytes);
  memory_budget_detail::reserve(static_cast<long long>(bytes));
  try {
    return ::operator new(bytes);
  } catch (const std::bad_alloc&) {
    memory_budget_detail::unreserve(static_cast<long long>(bytes));
    memory_budget_detail::throwSystemRefused(bytes);
  }
}

void releaseCounted(void* storage, size_t bytes) noexcept {
  if (bytes >= memory_budget_detail::RetainedBuffers::kMinBytes) return release(storage);
  ::operator delete(storage);
  memory_budget_detail::unreserve(static_cast<long long>(bytes));
  memory_budget_detail::noteHeapFreed(static_cast<long long>(bytes));
}

}  // namespace vlm::memory_budget
