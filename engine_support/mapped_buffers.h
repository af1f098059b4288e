// Large buffers that the engine maps from the system itself (anonymous private
// mappings) rather than taking from the C heap. A mapping grows and shrinks by moving
// page tables (mremap), never by copying its bytes, whatever its size; and it goes back
// to the system exactly when the engine says so, so the memory budget decides which
// released buffers stay resident (engine_support/memory_budget.h keeps a few for the next
// allocation of about their size).
//
// Only memory_budget maps, resizes and unmaps here: every buffer mapped here is counted
// there. The vectors ask for the pages of their growing buffers ahead of their appends.
// Each mapping is known by its start (page-aligned) in a table guarded by a mutex;
// lengthOf answers 0 for any pointer that did not come from map, so the budget can tell
// its mapped buffers from its heap buffers.
#pragma once

#include <cstddef>

namespace vlm::mapped_buffers {

// Buffers of at least this many bytes are mapped (the segments of stream-table columns,
// growing columns); smaller ones come from the C heap.
constexpr size_t kMinBytes = size_t(256) << 10;

// The size of the system's huge pages: a mapping's whole, aligned ranges of this size may
// each be backed by one page instead of 512 small ones.
constexpr size_t kHugePageBytes = size_t(2) << 20;

// Whether a buffer of `bytes` is to be mapped here. Never under the address sanitizer,
// which watches only the heap's buffers for reads past their end or after their release.
bool serves(size_t bytes) noexcept;

// How the pages of a mapping, or of the room a resize grows it by, are chosen.
enum class RoomPages {
  // Huge pages for mappings of 4 MB and more; a grown room checks first that the system
  // supplies them fast (see resize).
  Checked,
  // Small pages: the owner asks for the pages ahead of its writes, off its thread
  // (claimPagesAhead). A huge page gains it nothing then, and one the system is slow to
  // supply holds the address space's lock (and the owner's next resize) for milliseconds
  // while it is backed.
  Small,
};

// A new mapping of at least `bytes` (rounded up to whole pages), its pages zero until
// written; null when the system refuses. Mappings of 4 MB and more ask for huge pages,
// unless `pages` is Small.
//
// A mapping smaller than a huge page is placed a gap apart from the others made here (in
// a free range of address space found for them, where the system takes the hint), so that the
// system keeps it as a region of its own instead of merging it into its neighbour. Merging a new mapping into a
// region locks that region against page faults meanwhile, and the buffers mapped one
// after another (a stream table's next segments, made ahead in the background) are those
// whose pages other threads are faulting in at that moment. Only while the engine holds
// fewer than kApartMappings mappings: past them they may merge again, so that the system's
// count of regions per process stays well below its limit. Not under a limit on the
// process's address space (finding a free range takes some for a moment).
void* map(size_t bytes, RoomPages pages = RoomPages::Checked) noexcept;
constexpr size_t kApartMappings = 8192;

// The length of the mapping that starts at `buffer`; 0 when `buffer` was not mapped here.
size_t lengthOf(const void* buffer) noexcept;

// The mapping at `buffer` resized to hold `bytes` (whole pages): its bytes kept up to the
// smaller length, the room past them zero. It may move (the old address is then no
// longer mapped); its pages move with it, or its bytes when the system can't move them.
// Null when the system refuses; the mapping is then unchanged.
//
// With `pages` Small, the mapping takes small pages from then on (its owner backs the room
// ahead). Otherwise a mapping that grows to 4 MB or more asks for huge pages, and the
// first whole huge page of its new room is backed at once and timed: when the system took
// longer for it than the small pages it replaces would take (slowHugePageNanos), the rest
// of the room takes small pages, and so do the rooms of the growths in the second after,
// unchecked. A
// virtual machine whose host took back the memory of free blocks supplies a fresh huge
// page several times slower than small pages, which mostly come from memory freed
// lately; a growing column would otherwise pay that for every 2 MB it appends.
void* resize(void* buffer, size_t bytes, RoomPages pages = RoomPages::Checked) noexcept;

// Has the pages of the mapping at `buffer` that are not backed yet come as small pages
// (nothing when `buffer` is not the start of a mapping made here): for a buffer that its
// owner fills whole right after making it, from several threads at once (a column read
// from files). Unlike a growing buffer's room, there is no first page to time before the
// writes: each thread faults in its own part at once, and a host that took back the
// memory of free blocks supplies the fresh huge pages of a cold process many times slower
// than small ones (tens of milliseconds for a column of 80 MB).
void takeSmallPages(void* buffer) noexcept;

// The time past which a huge page of a grown mapping's room counts as slow (by default
// 2 ms, about what 512 small-page faults take); for tests, which force either choice.
// Setting it forgets a slow page found before.
long long slowHugePageNanos() noexcept;
void setSlowHugePageNanos(long long nanos) noexcept;

// Pages of a mapping asked for ahead of the writes that will reach them: the bytes
// [from, to) of the mapping `id` that starts at `start`; empty when `start` is null.
struct PagesAhead {
  const void* start = nullptr;
  unsigned long long id = 0;
  size_t from = 0;
  size_t to = 0;
};

// Claims the whole pages of [from, to) (in bytes from `buffer`, within its length) that
// were not claimed before, for backPagesAhead. Empty when there are none, or when
// `buffer` is not the start of a mapping made here (a heap buffer, another owner's).
PagesAhead claimPagesAhead(const void* buffer, size_t from, size_t to) noexcept;

// Has the system back the pages of a claim (their bytes untouched: their owner may write
// into them meanwhile), a piece at a time: for another thread than the owner's, which then
// finds them in place instead of faulting them in one by one as it writes. Stops early
// when the mapping was resized in place to below the range; does nothing when it moved or
// was unmapped before the backing began. A resize or unmap of the mapping waits for the
// piece under way (a fraction of a millisecond), so a range that moved or went is never
// backed. Only a hint: nothing is reported.
void backPagesAhead(const PagesAhead& claim) noexcept;

// Gives the mapping at `buffer` back to the system.
void unmap(void* buffer) noexcept;

}  // namespace vlm::mapped_buffers
