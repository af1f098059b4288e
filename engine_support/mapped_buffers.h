// Large buffers that the engine maps from the system itself (anonymous private
// mappings) rather than taking from the C heap. A mapping grows and shrinks by moving
// page tables (mremap), never by copying its bytes, whatever its size; and it goes back
// to the system exactly when the engine says so, so the memory budget decides which
// released buffers stay resident (engine_support/memory_budget.h keeps a few for the next
// allocation of about their size).
//
// Only memory_budget uses these functions: every buffer mapped here is counted there.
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

// A new mapping of at least `bytes` (rounded up to whole pages), its pages zero until
// written; null when the system refuses. Mappings of 4 MB and more ask for huge pages.
//
// A mapping smaller than a huge page is placed a gap apart from the others made here (in
// a free range of address space found for them, where the system takes the hint), so that the
// system keeps it as a region of its own instead of merging it into its neighbour. Merging a new mapping into a
// region locks that region against page faults meanwhile, and the buffers mapped one
// after another (a stream table's next segments, made ahead in the background) are those
// whose pages other threads are faulting in at that moment. Only while the engine holds
// fewer than kApartMappings mappings: past them they may merge again, so that the system's
// count of regions per process stays well below its limit.
void* map(size_t bytes) noexcept;
constexpr size_t kApartMappings = 8192;

// The length of the mapping that starts at `buffer`; 0 when `buffer` was not mapped here.
size_t lengthOf(const void* buffer) noexcept;

// The mapping at `buffer` resized to hold `bytes` (whole pages): its bytes kept up to the
// smaller length, the room past them zero. It may move (the old address is then no
// longer mapped); its pages move with it, or its bytes when the system can't move them.
// Null when the system refuses; the mapping is then unchanged.
//
// A mapping that grows to 4 MB or more asks for huge pages, and the first whole huge page
// of its new room is backed at once and timed: when the system took longer for it than
// the small pages it replaces would take (slowHugePageNanos), the rest of the room takes
// small pages, and so do the rooms of the growths in the second after, unchecked. A
// virtual machine whose host took back the memory of free blocks supplies a fresh huge
// page several times slower than small pages, which mostly come from memory freed
// lately; a growing column would otherwise pay that for every 2 MB it appends.
void* resize(void* buffer, size_t bytes) noexcept;

// The time past which a huge page of a grown mapping's room counts as slow (by default
// 2 ms, about what 512 small-page faults take); for tests, which force either choice.
// Setting it forgets a slow page found before.
long long slowHugePageNanos() noexcept;
void setSlowHugePageNanos(long long nanos) noexcept;

// Gives the mapping at `buffer` back to the system.
void unmap(void* buffer) noexcept;

}  // namespace vlm::mapped_buffers
