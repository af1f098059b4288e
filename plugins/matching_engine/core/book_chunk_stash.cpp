/*
 * Recycles malloc chunks through one process-wide list under a mutex. take looks for an exact size
 * before it calls malloc, and give keeps a chunk while the total fits, else frees it. The memory
 * budget counts only chunks in use: give subtracts the bytes even when it keeps the chunk, and
 * take adds them back.
 */
#include "plugins/matching_engine/core/book_chunk_stash.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "engine_support/memory_budget.h"

namespace vlm::MatchingEnginePlugin::book_chunk_stash {

namespace {

struct Stash {
  std::mutex mutex;
  std::vector<std::pair<void*, size_t>> chunks;  // (chunk, bytes)
  size_t bytes = 0;
};

// Never destroyed: books ended during the process's exit may still give chunks back.
Stash& stash() {
  static Stash* s = new Stash;
  return *s;
}

}  // namespace

void* take(size_t bytes) noexcept {
  Stash& s = stash();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (size_t i = s.chunks.size(); i-- > 0;) {
      if (s.chunks[i].second != bytes) continue;
      void* chunk = s.chunks[i].first;
      // The last entry fills the gap, so removal shifts nothing; the list's order carries no
      // meaning.
      s.chunks[i] = s.chunks.back();
      s.chunks.pop_back();
      s.bytes -= bytes;
      memory_budget::adjust(memory_budget::heapBlockBytes(bytes));
      return chunk;
    }
  }
  void* chunk = std::malloc(bytes);
  if (chunk) memory_budget::adjust(memory_budget::heapBlockBytes(bytes));
  return chunk;
}

void give(void* chunk, size_t bytes) noexcept {
  memory_budget::adjust(-memory_budget::heapBlockBytes(bytes));
  Stash& s = stash();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // With 8,000,000 bytes kept, a chunk of 500,000 would pass the limit of 8,388,608 and is
    // freed.
    if (s.bytes + bytes <= kKeptBytes) {
      try {
        s.chunks.emplace_back(chunk, bytes);
        s.bytes += bytes;
        return;
      } catch (...) {
        // No room to note it: released below.
      }
    }
  }
  std::free(chunk);
}

}  // namespace vlm::MatchingEnginePlugin::book_chunk_stash
