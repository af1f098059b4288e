// The key indexes of a store table. A key is the byte encoding of the values of the
// index's columns in one row; two rows have the same key exactly when those values
// are equal. An index maps each key to every row version that ever held it (live and
// dead versions alike, until a compaction drops the dead ones), so that readers at any
// snapshot find their version; who sees which version is decided by the row's commit
// stamps. The index's storage (entries, keys, postings) counts against the engine's
// memory limit: a growing store meets the limit with a MemoryException like any other
// value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/values/vector.h"
#include "engine_support/counted_text.h"
#include "engine_support/memory_budget.h"

namespace vlm::oltp {

// Appends the encoding of row `row` of `column` to `out`. Fixed-width values are their
// bytes; texts are length-prefixed (so that ("ab","c") and ("a","bc") differ).
void appendKeyPart(const Vector& column, INDEX row, std::string& out);

class KeyIndex {
 public:
  KeyIndex(std::vector<int> columns, bool unique, std::string columnText)
      : columns_(std::move(columns)), unique_(unique), columnText_(std::move(columnText)) {}

  const std::vector<int>& columns() const noexcept { return columns_; }
  bool unique() const noexcept { return unique_; }
  // The column names joined by commas, as messages show the index.
  const std::string& columnText() const noexcept { return columnText_; }

  // The key of a row of the table's columns.
  std::string keyOf(const std::vector<VectorPtr>& tableColumns, INDEX row) const;

  void add(const std::string& key, INDEX row);
  void remove(const std::string& key, INDEX row);
  // Calls `f(row)` for every row version holding `key`.
  template <class F>
  void forEach(const std::string& key, F&& f) const {
    auto it = map_.find(std::string_view(key));
    if (it == map_.end()) return;
    f(it->second.first);
    for (INDEX r : it->second.rest) f(r);
  }
  void clear() { map_.clear(); }
  void reserve(size_t keys) { map_.reserve(keys); }
  size_t keyCount() const noexcept { return map_.size(); }

 private:
  // Most keys have one version: it is kept inline.
  struct Postings {
    INDEX first;
    memory_budget::CountedVector<INDEX> rest;
  };
  using Key = std::basic_string<char, std::char_traits<char>, memory_budget::CountingAllocator<char>>;
  std::vector<int> columns_;
  bool unique_;
  std::string columnText_;
  using Allocator = memory_budget::CountingAllocator<std::pair<const Key, Postings>>;
  std::unordered_map<Key, Postings, CountedTextHash, CountedTextEqual, Allocator> map_;
};

}  // namespace vlm::oltp
