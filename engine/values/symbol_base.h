// A symbol pool: texts numbered 0, 1, 2 ... in the order they were first seen; id 0
// is the empty text. SYMBOL vectors store ids and share one pool, so a column of
// repeated texts costs four bytes an element. Texts never move once added, so the
// references and views handed out stay valid for the pool's life. Safe to use from
// several threads.
#pragma once

#include <deque>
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
  SymbolBase(const SymbolBase&) = delete;
  SymbolBase& operator=(const SymbolBase&) = delete;

  // Id of `text`, or -1 when the pool does not hold it.
  int find(std::string_view text) const;
  // Id of `text`, added when absent.
  int findOrInsert(std::string_view text);
  // Text of `id` (the empty text for an id outside the pool).
  const std::string& getSymbol(int id) const;
  // The same for `count` texts or ids at once, under one lock: the ids of the texts
  // (added where new), and the texts of the ids (an unknown id gives the null text).
  void findOrInsert(const std::string_view* texts, int count, int* ids);
  void getSymbols(const int* ids, int count, std::string_view* texts) const;
  int size() const;

 private:
  // Adds a text known to be absent; the caller holds the lock exclusively.
  int insertLocked(std::string_view text);

  mutable std::shared_mutex mutex_;
  // Texts and the hash index count against the engine's memory limit.
  std::deque<CountedText, memory_budget::CountingAllocator<CountedText>> symbols_;
  std::unordered_map<std::string_view, int, std::hash<std::string_view>, std::equal_to<std::string_view>,
                     memory_budget::CountingAllocator<std::pair<const std::string_view, int>>>
      ids_;
};

}  // namespace vlm
