// Chunks of book nodes given back by books that were cleared or ended, kept for the books
// made next (a simulator made after another was dropped, a reset book filling again):
// they take memory the process has used already rather than fresh pages, which the
// system clears on first touch (a page fault per 4 KB). At most kKeptBytes are kept in
// all; the rest goes back to the allocator. Safe to use from any thread.
//
// The chunks handed out count against the engine's memory limit as tracked storage
// (memory_budget::adjust: counted, never refused): the owners of the books weigh a change
// against the limit before they make it.
#pragma once

#include <cstddef>

namespace vlm::MatchingEnginePlugin::book_chunk_stash {

constexpr size_t kKeptBytes = 8 << 20;

// A chunk of `bytes` bytes (from std::malloc): a kept one when there is one of that
// size, else a new one; nullptr when memory runs out.
void* take(size_t bytes) noexcept;
// Gives back a chunk `take` handed out, of `bytes` bytes.
void give(void* chunk, size_t bytes) noexcept;

}  // namespace vlm::MatchingEnginePlugin::book_chunk_stash
