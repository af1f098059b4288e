// A symbol pool: texts numbered 0, 1, 2 ... in the order they were first seen; id 0
// is the empty text. SYMBOL vectors store ids and share one pool, so a column of
// repeated texts costs four bytes an element. Texts never move once added, so the
// references and views handed out stay valid for the pool's life. Safe to use from
// several threads: texts are read by id without any lock (readers of a table never
// wait for a writer adding texts); looking texts up and adding them take the pool's
// lock.
#pragma once

#include <atomic>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/values/constant.h"
#include "engine_support/counted_text.h"

namespace vlm {

class SymbolBase {
 public:
  SymbolBase();
  ~SymbolBase();
  SymbolBase(const SymbolBase&) = delete;
  SymbolBase& operator=(const SymbolBase&) = delete;

  // Id of `text`, or -1 when the pool does not hold it.
  int find(std::string_view text) const;
  // Id of `text`, added when absent.
  int findOrInsert(std::string_view text);
  // Text of `id` (the empty text for an id outside the pool).
  const std::string& getSymbol(int id) const;
  // The same for `count` texts or ids at once: the ids of the texts (added where new;
  // the pool is locked exclusively only when some are), and the texts of the ids (an
  // unknown id gives the null text).
  void findOrInsert(const std::string_view* texts, int count, int* ids);
  void getSymbols(const int* ids, int count, std::string_view* texts) const;
  int size() const { return count_.load(std::memory_order_acquire); }

 private:
  // The texts live in chunks that are never moved or freed while the pool lives: chunk
  // k holds ids [kFirstChunk * (2^k - 1), kFirstChunk * (2^(k+1) - 1)), so a pool of n
  // texts has about log2(n / kFirstChunk) chunks.
  static constexpr int kFirstChunk = 16;
  static constexpr int kChunks = 28;  // room for every id below 2^31
  // The slot of `id` (any id below the chunks' room).
  CountedText& slot(int id) const;
  // Adds a text known to be absent; the caller holds the lock exclusively.
  int insertLocked(std::string_view text);

  mutable std::shared_mutex mutex_;  // guards ids_ and the adding of texts
  CountedText* chunks_[kChunks] = {};
  // Texts [0, count_) are in place; a text is published (count_ stored with release)
  // only once it is written and its chunk allocated, so a reader that loads the count
  // (acquire) may read every text below it without the lock.
  std::atomic<int> count_{0};
  // The hash index counts against the engine's memory limit, as do the chunks.
  std::unordered_map<std::string_view, int, std::hash<std::string_view>, std::equal_to<std::string_view>,
                     memory_budget::CountingAllocator<std::pair<const std::string_view, int>>>
      ids_;
};

}  // namespace vlm
