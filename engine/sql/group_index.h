// Rows split into groups by the values of key columns (group by, context by, joins).
//
// Groups are numbered 0, 1, 2 ... in the order their first row appears, so every
// result built from a GroupIndex has the same row order on every platform. A null key
// is a value like any other: the rows whose key is null form a group of their own.
// Keys are hashed on their typed values (symbol ids, integers, the bits of floating
// values, texts), never through a virtual call per element.
#pragma once

#include <vector>

#include "engine/values/constant.h"
#include "engine_support/memory_budget.h"

namespace vlm::sql {

// A number per row (groups, codes of key values), written in full when it is made.
using RowNumbers = std::vector<int, memory_budget::UnsetAllocator<int>>;
// The same for working storage of one step, given back to the system at once when
// released (kept, it would stay resident beside the query's result).
using WorkingNumbers = std::vector<int, memory_budget::UnsetAllocator<int, false>>;

class GroupIndex {
 public:
  GroupIndex() = default;
  // Groups `rows` rows by the tuple of values of `keys` (vectors of `rows` elements;
  // a scalar key is the same for every row). Throws RuntimeException for a key type
  // that has no order or hash (ANY, arrays, functions).
  static GroupIndex build(const std::vector<ConstantPtr>& keys, INDEX rows);

  INDEX rows() const noexcept { return rows_; }
  INDEX groupCount() const noexcept { return static_cast<INDEX>(firstRow_.size()); }
  // The group of each row. Many rows grouped by one key of symbol ids or of 32-bit
  // integers of a narrow range have their groups looked up in a table by value
  // (keyLookup) instead of stored: the vector is then made on first use.
  const RowNumbers& groupOfRow() const;
  // When the groups are looked up and not stored: row i's group is
  // groupOfKey[slot], slot = keys[i] - offset as an unsigned number, but at most
  // `last` (the null, below every value, lands there). False otherwise.
  struct KeyLookup {
    const int* keys;
    const int* groupOfKey;
    int offset;
    unsigned last;

    int groupOf(INDEX i) const noexcept {
      const unsigned slot = static_cast<unsigned>(keys[i]) - static_cast<unsigned>(offset);
      return groupOfKey[slot < last ? slot : last];
    }
  };
  bool keyLookup(KeyLookup& out) const;
  // The first row of each group (in ascending order: groups are numbered by it).
  const std::vector<INDEX>& firstRows() const noexcept { return firstRow_; }
  // The rows ordered by group, each group's rows in table order: group g holds
  // order()[starts()[g] .. starts()[g + 1]). Computed on first use.
  const std::vector<INDEX>& order() const;
  const std::vector<INDEX>& starts() const;
  INDEX groupSize(INDEX group) const { return starts()[group + 1] - starts()[group]; }
  // Where each row stands in order(): order()[positions()[i]] == i. Computed on first use.
  const std::vector<INDEX>& positions() const;
  // Orders each group's rows by sort keys (vectors of rows() elements, each ascending
  // or descending; see RowOrder) instead of in table order, stably.
  void sortWithinGroups(const std::vector<ConstantPtr>& keys, const std::vector<bool>& ascending);

 private:
  void computeOrder() const;
  // Sets up the lookup of each row's group for one key, when it serves.
  bool lookUpGroups(const ConstantPtr& key, INDEX rows);
  // The looked-up groups of rows [begin, end) into out[0 .. end - begin).
  void lookUp(INDEX begin, INDEX end, int* out) const;

  INDEX rows_ = 0;
  mutable RowNumbers groupOfRow_;
  // The group of a row whose key value is v: byValue_[min(v - offset_, last_)] (see
  // KeyLookup).
  ConstantPtr lookupKey_;
  const int* keyValues_ = nullptr;
  int offset_ = 0;
  unsigned last_ = 0;
  std::vector<int> byValue_;
  std::vector<INDEX> firstRow_;
  mutable std::vector<INDEX> order_;
  mutable std::vector<INDEX> starts_;
  mutable std::vector<INDEX> positions_;
};

}  // namespace vlm::sql
