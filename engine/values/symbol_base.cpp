/*
 * Numbers texts in order of arrival and finds them both ways. The hash index leads from a text to
 * its id, and arithmetic on an id leads to its place in a list of doubling chunks. Lookups by text
 * share the lock and adding takes it alone, while reads by id rely only on the published count.
 */
#include "engine/values/symbol_base.h"

#include <bit>
#include <climits>
#include <mutex>
#include <new>

namespace vlm {

namespace symbol_base_detail {

// The chunk of `id` and its place in it.
inline void locate(int id, int firstChunk, int& chunk, int& offset) {
  // With a first chunk of 16, id 50 gives q = 50 / 16 + 1 = 4, whose bit width 3 means chunk 2;
  // that chunk starts at id 16 * 3 = 48, so the offset is 2.
  unsigned q = static_cast<unsigned>(id) / static_cast<unsigned>(firstChunk) + 1;
  chunk = static_cast<int>(std::bit_width(q)) - 1;
  offset = id - firstChunk * ((1 << chunk) - 1);
}

inline size_t chunkLength(int chunk, int firstChunk) { return static_cast<size_t>(firstChunk) << chunk; }

}  // namespace symbol_base_detail

SymbolBase::SymbolBase() {
  // No lock is needed, as no other thread can reach the object yet. The fallbacks to slot(0) below
  // rely on this entry.
  insertLocked(std::string_view());  // id 0, the empty text
}

SymbolBase::~SymbolBase() {
  int n = count_.load(std::memory_order_relaxed);
  for (int id = 0; id < n; ++id) slot(id).~CountedText();
  for (int k = 0; k < kChunks; ++k)
    if (chunks_[k])
      memory_budget::releaseCounted(chunks_[k], symbol_base_detail::chunkLength(k, kFirstChunk) * sizeof(CountedText));
}

CountedText& SymbolBase::slot(int id) const {
  int chunk, offset;
  symbol_base_detail::locate(id, kFirstChunk, chunk, offset);
  return chunks_[chunk][offset];
}

int SymbolBase::find(std::string_view text) const {
  std::shared_lock lock(mutex_);
  auto it = ids_.find(text);
  return it == ids_.end() ? -1 : it->second;
}

int SymbolBase::findOrInsert(std::string_view text) {
  {
    std::shared_lock lock(mutex_);
    auto it = ids_.find(text);
    if (it != ids_.end()) return it->second;
  }
  std::unique_lock lock(mutex_);
  // Looked up again because another writer may have added the text between the two locks.
  auto it = ids_.find(text);
  return it != ids_.end() ? it->second : insertLocked(text);
}

int SymbolBase::insertLocked(std::string_view text) {
  int id = count_.load(std::memory_order_relaxed);
  if (id == INT_MAX) throw RuntimeException("A symbol base can hold at most 2147483647 symbols.");
  int chunk, offset;
  symbol_base_detail::locate(id, kFirstChunk, chunk, offset);
  // A chunk left without texts by a failed insert is kept and used by the next one.
  if (!chunks_[chunk])
    chunks_[chunk] = static_cast<CountedText*>(
        memory_budget::allocateCounted(symbol_base_detail::chunkLength(chunk, kFirstChunk) * sizeof(CountedText)));
  CountedText* added = new (chunks_[chunk] + offset) CountedText(text);
  try {
    // The key views the stored copy, not the caller's text, which may be gone later.
    ids_.emplace(std::string_view(*added), id);
  } catch (...) {
    added->~CountedText();  // out of memory: the base stays as it was
    throw;
  }
  count_.store(id + 1, std::memory_order_release);
  return id;
}

void SymbolBase::findOrInsert(const std::string_view* texts, int count, int* ids) {
  // Known texts, the common case, are looked up under the shared lock, so that other
  // writers looking texts up go on meanwhile.
  bool missing = false;
  {
    std::shared_lock lock(mutex_);
    for (int i = 0; i < count; ++i) {
      auto it = ids_.find(texts[i]);
      ids[i] = it != ids_.end() ? it->second : -1;
      missing |= ids[i] < 0;
    }
  }
  if (!missing) return;
  std::unique_lock lock(mutex_);
  for (int i = 0; i < count; ++i) {
    if (ids[i] >= 0) continue;
    auto it = ids_.find(texts[i]);  // another writer may have added it meanwhile
    ids[i] = it != ids_.end() ? it->second : insertLocked(texts[i]);
  }
}

void SymbolBase::getSymbols(const int* ids, int count, std::string_view* texts) const {
  const unsigned n = static_cast<unsigned>(size());
  const CountedText& null = slot(0);
  // The unsigned comparison also turns away negative ids: -1 becomes 4294967295.
  for (int i = 0; i < count; ++i) texts[i] = static_cast<unsigned>(ids[i]) < n ? slot(ids[i]) : null;
}

const std::string& SymbolBase::getSymbol(int id) const {
  if (static_cast<unsigned>(id) >= static_cast<unsigned>(size())) return slot(0).str();
  return slot(id).str();
}

}  // namespace vlm
