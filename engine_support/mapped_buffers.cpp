#include "engine_support/mapped_buffers.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "engine_support/fork_safety.h"

namespace vlm::mapped_buffers {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

size_t pageBytes() noexcept {
  static const size_t bytes = [] {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t(4096);
  }();
  return bytes;
}

size_t wholePages(size_t bytes) noexcept {
  size_t page = pageBytes();
  return (bytes + page - 1) / page * page;
}

// The mappings made here, by start. An address leaves the table before the system takes
// its mapping away (and enters it after the system gave it), so a mapping that another
// thread gets at the same address in between is never confused with ours. An entry taken
// out around a resize goes back as the same node, which needs no allocation.
//
// Pages asked for ahead of the writes (backPagesAhead) are backed a piece at a time on
// another thread, each piece while its entry is marked busy: taking an entry out (before
// a resize or an unmap) waits for the piece under way and stops the pieces after it, so
// the system is never asked for pages of a range that has moved or gone.
class Mappings {
 public:
  struct Mapping {
    size_t length = 0;
    size_t asked = 0;             // pages below this were asked for ahead of the writes
    unsigned long long id = 0;    // the mapping's, kept across resizes
    bool huge = false;            // asked for huge pages
    int busy = 0;                 // pieces of its pages being backed
    bool leaving = false;         // being taken out: no new piece starts
  };
  using Entry = std::unordered_map<uintptr_t, Mapping>::node_type;

  // The table is whole in the child of a fork, which has none of the threads that were
  // backing pieces or taking entries out there.
  Mappings() { fork_safety::guardInnermost(mutex_); }
  void forgetOtherThreads() noexcept {
    for (auto& [start, m] : mappings_) {
      m.busy = 0;
      m.leaving = false;
    }
  }

  void add(const void* start, size_t length, bool huge) {
    std::lock_guard<std::mutex> lock(mutex_);
    Mapping& m = mappings_[key(start)];
    m = Mapping{};
    m.length = length;
    m.id = ++lastId_;
    m.huge = huge;
    count_.store(mappings_.size(), std::memory_order_relaxed);
  }
  Entry take(const void* start) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = mappings_.find(key(start));
    if (found == mappings_.end()) return Entry();
    Mapping& m = found->second;
    m.leaving = true;
    backed_.wait(lock, [&] { return m.busy == 0; });
    m.leaving = false;
    Entry entry = mappings_.extract(found);
    count_.store(mappings_.size(), std::memory_order_relaxed);
    return entry;
  }
  void put(Entry entry) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    mappings_.insert(std::move(entry));
    count_.store(mappings_.size(), std::memory_order_relaxed);
  }
  // The mappings in the table (read without the lock: a hint for placement only).
  size_t count() const noexcept { return count_.load(std::memory_order_relaxed); }
  size_t lengthOf(const void* start) noexcept {
    // Mappings start on a page; the heap's buffers seldom do, and are not looked up.
    if (!start || key(start) % pageBytes() != 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = mappings_.find(key(start));
    return found == mappings_.end() ? 0 : found->second.length;
  }

  // The pages of [from, to) of the mapping at `start` not asked for before, now asked
  // for; an empty claim when there are none or `start` is not a mapping of ours.
  PagesAhead claim(const void* start, size_t from, size_t to) noexcept {
    PagesAhead out;
    if (!start || key(start) % pageBytes() != 0) return out;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = mappings_.find(key(start));
    if (found == mappings_.end()) return out;
    Mapping& m = found->second;
    from = std::max(wholePages(from), m.asked);
    to = std::min(wholePages(to), m.length);
    if (from >= to) return out;
    m.asked = to;
    out.start = start;
    out.id = m.id;
    out.from = from;
    out.to = to;
    return out;
  }

  // Marks the mapping of `claim` busy for the piece [from, to) and answers true, unless it
  // has moved, gone, shrunk below the piece or is being taken out.
  bool beginPiece(const PagesAhead& claim, size_t to) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = mappings_.find(key(claim.start));
    if (found == mappings_.end()) return false;
    Mapping& m = found->second;
    if (m.id != claim.id || m.leaving || m.length < to) return false;
    ++m.busy;
    return true;
  }
  void endPiece(const PagesAhead& claim) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    // Still there: an entry is not taken out while it is busy.
    Mapping& m = mappings_.find(key(claim.start))->second;
    if (--m.busy == 0 && m.leaving) backed_.notify_all();
  }

  // Notes that the mapping at `start` asks for small pages from now on.
  void noteSmallPages(const void* start) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = mappings_.find(key(start));
    if (found != mappings_.end()) found->second.huge = false;
  }

  static uintptr_t key(const void* start) noexcept { return reinterpret_cast<uintptr_t>(start); }

 private:
  std::mutex mutex_;
  std::condition_variable backed_;
  std::unordered_map<uintptr_t, Mapping> mappings_;
  std::atomic<size_t> count_{0};
  unsigned long long lastId_ = 0;
};

Mappings& mappings() {
  static Mappings* table = new Mappings();  // never destroyed: buffers may be released late at exit
  static const bool forkHandled = (fork_safety::atChild([] { table->forgetOtherThreads(); }), true);
  (void)forkHandled;
  return *table;
}

// Adds a mapping to the table; when even that fails, the mapping goes back and the
// caller sees a refusal.
void* registered(void* start, size_t length, bool huge) noexcept {
  try {
    mappings().add(start, length, huge);
    return start;
  } catch (...) {
    munmap(start, length);
    return nullptr;
  }
}

}  // namespace

bool serves(size_t bytes) noexcept { return !kSanitized && bytes >= kMinBytes; }

namespace {

constexpr size_t kHugePageAdviceBytes = size_t(4) << 20;

// Asks for huge pages over a whole large mapping, as numpy does for its arrays: streaming
// through tens of megabytes of small pages costs more in page faults and TLB misses than
// the arithmetic. Over the whole mapping, so that the system keeps it as one region
// (advice over part of it would split it, and a split region can't be resized in place).
// Whether the mapping asks for them now.
bool adviseHugePages(void* start, size_t length) noexcept {
  return length >= kHugePageAdviceBytes && madvise(start, length, MADV_HUGEPAGE) == 0;
}

std::atomic<long long> slowHugePage{2'000'000};
// When a huge page of a grown room was last found slow (steady clock, nanoseconds; 0 for
// not since the threshold was set), and how long the rooms after it take small pages
// without a new check.
std::atomic<long long> lastSlowHugePage{0};
constexpr long long kSlowHugePagesLastNanos = 1'000'000'000;

long long steadyNanos() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The pages of the room [from, to) that a mapping of 4 MB or more grew by. It asks for huge
// pages and backs the first whole huge page of the room at once, timing it; when that was
// slow, the mapping takes small pages from now on, and so do the rooms of the next second's
// growths, without a check of their own (the columns of one table grow together). Advice
// over the whole mapping, which stays one region; pages already backed keep their size.
// The page backed stays zero; a growing buffer writes its room from the start, so backing
// it now costs little that its first writes would not. Only hints: a failure changes nothing.
// Whether the mapping asks for huge pages afterwards (`huge`: whether it did before).
bool advisePagesForRoom(void* start, size_t from, size_t to, bool huge) noexcept {
  if (to < kHugePageAdviceBytes) return huge;
  long long slowAt = lastSlowHugePage.load(std::memory_order_relaxed);
  if (slowAt != 0 && steadyNanos() - slowAt < kSlowHugePagesLastNanos) {
    madvise(start, to, MADV_NOHUGEPAGE);
    return false;
  }
  huge = adviseHugePages(start, to);
#ifdef MADV_POPULATE_WRITE
  uintptr_t base = reinterpret_cast<uintptr_t>(start);
  uintptr_t page = (base + from + kHugePageBytes - 1) & ~static_cast<uintptr_t>(kHugePageBytes - 1);
  if (page + kHugePageBytes > base + to) return huge;
  long long began = steadyNanos();
  if (madvise(reinterpret_cast<void*>(page), kHugePageBytes, MADV_POPULATE_WRITE) != 0) return huge;
  long long ended = steadyNanos();
  if (ended - began <= slowHugePage.load(std::memory_order_relaxed)) return huge;
  lastSlowHugePage.store(ended, std::memory_order_relaxed);
  return madvise(start, to, MADV_NOHUGEPAGE) != 0 && huge;
#else
  (void)from;
  return huge;
#endif
}

// Small mappings (see map) are placed one above the other, a gap apart, from the bottom of
// a free range of address space found for them: the system places its own mappings at
// the top of the free ranges, so the two meet only when the range is used up. The gap
// keeps the system from merging neighbours; it and the range cost address space only.
constexpr size_t kApartGapBytes = size_t(64) << 10;
constexpr size_t kApartRangeBytes = size_t(256) << 20;

class ApartPlacement {
 public:
  ApartPlacement() { fork_safety::guardInnermost(mutex_); }

  // Where to ask the system to place a mapping of `length`, or 0 (its own choice).
  uintptr_t hint(size_t length) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ + length > end_ && !findRange()) return 0;
    uintptr_t at = next_;
    next_ += length + kApartGapBytes;
    return at;
  }
  // After the system placed a mapping asked for at `hint` elsewhere: someone else maps in
  // the range, so the next mapping looks for a new one.
  void refused() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = end_;
  }

 private:
  // A free range: the system's own choice for a reservation of its size, given back at once.
  // None under a limit on the process's address space: the reservation counts against it
  // while it lasts, and another thread's mapping made meanwhile would be refused.
  bool findRange() noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
    void* range = mmap(nullptr, kApartRangeBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) return false;
    munmap(range, kApartRangeBytes);
    // A gap inside either end too: the range may border mappings of others.
    next_ = reinterpret_cast<uintptr_t>(range) + kApartGapBytes;
    end_ = reinterpret_cast<uintptr_t>(range) + kApartRangeBytes - kApartGapBytes;
    return true;
  }

  std::mutex mutex_;
  uintptr_t next_ = 0;  // where the next mapping goes
  uintptr_t end_ = 0;   // the end of the range
};

ApartPlacement& apartPlacement() {
  static ApartPlacement* placement = new ApartPlacement();  // never destroyed, as mappings()
  return *placement;
}

// The pages of the room of a mapping whose owner asks for them ahead (RoomPages::Small):
// small pages, the mapping's advice for huge ones taken back. Whether it still asks for
// huge pages afterwards (only when taking the advice back failed).
bool smallPagesForRoom(void* start, size_t to, bool huge) noexcept {
  return huge && madvise(start, to, MADV_NOHUGEPAGE) != 0;
}

// A new mapping of `length` bytes, asking for huge pages when it is large and `pages`
// allows them; null when the system refuses. `huge` receives whether it asks for them.
void* newMapping(size_t length, RoomPages pages, bool& huge) noexcept {
  huge = false;
  bool apart = length < kHugePageBytes && mappings().count() < kApartMappings;
  void* start = nullptr;
  for (int tries = apart ? 2 : 1; tries > 0; --tries) {
    uintptr_t hint = apart ? apartPlacement().hint(length) : 0;
    // A hint only: the system places the mapping elsewhere when the range is taken.
    start = mmap(reinterpret_cast<void*>(hint), length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) return nullptr;
    if (!hint || reinterpret_cast<uintptr_t>(start) == hint) break;
    // Others map in the range: once more in a new one (else where the system chose).
    apartPlacement().refused();
    if (tries > 1) munmap(start, length);
  }
  if (pages == RoomPages::Checked) huge = adviseHugePages(start, length);
  return start;
}

}  // namespace

void* map(size_t bytes, RoomPages pages) noexcept {
  size_t length = wholePages(bytes ? bytes : 1);
  bool huge;
  void* start = newMapping(length, pages, huge);
  return start ? registered(start, length, huge) : nullptr;
}

size_t lengthOf(const void* buffer) noexcept { return mappings().lengthOf(buffer); }

void* resize(void* buffer, size_t bytes, RoomPages pages) noexcept {
  size_t from = lengthOf(buffer);
  size_t to = wholePages(bytes ? bytes : 1);
  if (!from) return nullptr;
  if (to == from) return buffer;
  Mappings::Entry entry = mappings().take(buffer);
  bool& huge = entry.mapped().huge;
  void* moved = mremap(buffer, from, to, MREMAP_MAYMOVE);
  if (moved != MAP_FAILED) {
    if (to > from)
      huge = pages == RoomPages::Small ? smallPagesForRoom(moved, to, huge) : advisePagesForRoom(moved, from, to, huge);
  } else {
    // The system could not move the pages (a region it keeps in pieces): the bytes move.
    moved = newMapping(to, pages, huge);
    if (!moved) {
      mappings().put(std::move(entry));
      return nullptr;
    }
    std::memcpy(moved, buffer, from < to ? from : to);
    munmap(buffer, from);
  }
  entry.key() = Mappings::key(moved);
  entry.mapped().length = to;
  // Pages asked for past a shrunk end are asked for again when the mapping grows back.
  entry.mapped().asked = std::min(entry.mapped().asked, to);
  mappings().put(std::move(entry));
  return moved;
}

long long slowHugePageNanos() noexcept { return slowHugePage.load(std::memory_order_relaxed); }

void setSlowHugePageNanos(long long nanos) noexcept {
  slowHugePage.store(nanos, std::memory_order_relaxed);
  lastSlowHugePage.store(0, std::memory_order_relaxed);
}

void takeSmallPages(void* buffer) noexcept {
  size_t length = lengthOf(buffer);
  if (length && madvise(buffer, length, MADV_NOHUGEPAGE) == 0) mappings().noteSmallPages(buffer);
}

PagesAhead claimPagesAhead(const void* buffer, size_t from, size_t to) noexcept {
  return mappings().claim(buffer, from, to);
}

void backPagesAhead(const PagesAhead& claim) noexcept {
#ifdef MADV_POPULATE_WRITE
  // A piece at a time: the system holds the address space's lock while it backs a range,
  // and other threads' mappings (and a resize of this one) wait for it meanwhile.
  constexpr size_t kPieceBytes = size_t(256) << 10;
  for (size_t at = claim.from; at < claim.to;) {
    size_t end = std::min(claim.to, at + kPieceBytes);
    if (!mappings().beginPiece(claim, end)) return;
    // Never writes the bytes: the owner may write rows into the range meanwhile.
    int failed = madvise(static_cast<char*>(const_cast<void*>(claim.start)) + at, end - at, MADV_POPULATE_WRITE);
    mappings().endPiece(claim);
    if (failed != 0) return;  // only a hint: the writes fault the pages in themselves
    at = end;
  }
#else
  (void)claim;
#endif
}

void unmap(void* buffer) noexcept {
  size_t length = lengthOf(buffer);
  if (!length) return;
  mappings().take(buffer);
  munmap(buffer, length);
}

}  // namespace vlm::mapped_buffers
