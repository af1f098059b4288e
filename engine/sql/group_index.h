// Rows split into groups by the values of key columns (group by, context by, joins).
//
// Groups are numbered 0, 1, 2 ... in the order their first row appears, so every
// result built from a GroupIndex has the same row order on every platform. A null key
// is a value like any other: the rows whose key is null form a group of their own.
// Keys are hashed on their typed values (symbol ids, integers, the bits of floating
// values, texts), never through a virtual call per element.
#pragma once

#include <memory>
#include <vector>

#include "engine/ops/elem_type.h"
#include "engine/values/constant.h"
#include "engine_support/memory_budget.h"

namespace vlm::kernels {
class CarriedValues;
}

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
  // A key given as the values of `source` converted to `type` (minute(time)), as a cast
  // converts them.
  struct ConvertedKey {
    ConstantPtr source;
    int type = DT_VOID;
  };
  // Groups by `keys` and then `last`: where the groups are looked up by a pair of keys,
  // the converted values are made a block at a time and never stored whole.
  static GroupIndex build(const std::vector<ConstantPtr>& keys, INDEX rows, const ConvertedKey& last);
  // Groups by one key whose values, where they are hashed on every core, carry the
  // values of `carried` along (see kernels::CarriedValues). When carried takes its sums
  // over, the caller calls forgetRowGroups: the rows' groups were never written.
  static GroupIndex buildCarrying(const ConstantPtr& key, INDEX rows, kernels::CarriedValues& carried);
  // Gives the rows' groups back (or marks them as never made): only the groups' count
  // and first rows are known afterwards; asking for the rows' groups throws.
  void forgetRowGroups();

  INDEX rows() const noexcept { return rows_; }
  INDEX groupCount() const noexcept { return firstRowsReleased_ ? releasedCount_ : static_cast<INDEX>(firstRow_.size()); }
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

    unsigned slotOf(INDEX i) const noexcept {
      const unsigned slot = static_cast<unsigned>(keys[i]) - static_cast<unsigned>(offset);
      return slot < last ? slot : last;
    }
    int groupOf(INDEX i) const noexcept { return groupOfKey[slotOf(i)]; }
    // The slots of rows [begin, end) into out[0 .. end - begin), in vector lanes.
    void slotsOf(INDEX begin, INDEX end, int* out) const noexcept;
  };
  bool keyLookup(KeyLookup& out) const;
  // The key slots of rows grouped by one key through a lookup (see KeyLookup, whose
  // groupOfKey the sweep has no use for): row i's slot is slotOf(i), of last + 1 slots.
  class SlotSweep {
   public:
    virtual ~SlotSweep() = default;
    // Takes the rows by their key slots, before any group is numbered, and writes the
    // first row of each slot into firstRow[0 .. slots.last] (INT_MAX for a slot no row
    // has), unless `firstRowsFound`: the first rows are then there already.
    virtual void sweep(const KeyLookup& slots, int* firstRow, bool firstRowsFound) = 0;
  };
  // Groups by one key of symbol ids or of 32-bit integers of a narrow range, of at most
  // `maxSlots` key slots, over rows enough to look the groups up (as build would): the
  // groups' order comes from the first rows `sweep` finds. False, with nothing done, for
  // any other key.
  static bool buildBySlots(const ConstantPtr& key, INDEX rows, long long maxSlots, SlotSweep& sweep, GroupIndex& out);
  // Many rows grouped by two keys of symbol ids or 32-bit integers of narrow ranges
  // (a table of every pair not much larger than the rows) have their groups looked up
  // too, by the pair of values.
  bool looksUpGroups() const noexcept;
  // The groups of rows [begin, end) into out[0 .. end - begin), looked up or read; safe
  // to call from several threads.
  void groupsOf(INDEX begin, INDEX end, int* out) const;
  // Where the groups are looked up by a pair of keys: each group's values of the two keys
  // read off the table of pairs, with no row: first[g] the first key's (a symbol id or
  // integer) and second[g] the second's (converted, when the index converts it), INT_NULL
  // for a null integer. False, and nothing written, for any other index.
  bool pairKeysOfGroups(int* first, int* second) const;
  // The same as the index's last use: the table is given back before `first` is written
  // (each group's place in it kept in `second` meanwhile), and the groups of the rows
  // can't be asked for afterwards.
  bool pairKeysOfGroupsReleasing(int* first, int* second);
  bool looksUpPairs() const noexcept { return pairs_ != nullptr; }
  // The first row of each group (in ascending order: groups are numbered by it).
  const RowNumbers& firstRows() const;
  // Gives the first rows' storage back once the keys of the groups are made from them
  // (one number per group, beside the result); firstRows() finds them again in one
  // sweep of the rows' groups if they are asked for after all.
  void releaseFirstRows();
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
  // Looks the groups of rows up by the values of `key` (at `values`), their slots from
  // `offset` to `last` numbered in `table`.
  void lookUpBy(const ConstantPtr& key, const int* values, long long offset, unsigned long long last, std::vector<int>&& table);
  bool lookUpPairs(const ConstantPtr& first, const ConstantPtr& second, const ConvertedKey* converted, INDEX rows);
  // The looked-up groups of rows [begin, end) into out[0 .. end - begin).
  void lookUp(INDEX begin, INDEX end, int* out) const;
  // Throws when the index gave its lookups back.
  void checkLookups() const;

  // Groups looked up by the values of two keys: the group of a row whose keys are v and
  // w is table[code(w) * firstBound + firstCode(v)], firstCode(v) the slot of v as for
  // one key (see KeyLookup) and code(w) = w - secondOffset (the null, when the second
  // key has it, nullCode). The later key leads the slot: rows in order of a time
  // bucket look their groups up in a narrow stretch of the table.
  struct PairLookup {
    ConstantPtr firstKey, secondHolder;  // the key vectors (the source converted), kept alive
    const int* first = nullptr;
    int firstOffset = 0, firstBound = 0;
    unsigned firstLast = 0;
    // The second key's own values, or those of `source` converted to `type`.
    const int* second = nullptr;
    const void* source = nullptr;
    ops::ElemType sourceType, type;
    int sourceWidth = 0;
    int secondOffset = 0, nullCode = -1;
    long long secondBound = 0;
    WorkingNumbers table;

    // Sets up the second key (converted to `convertTo` when not 0); false when it is no
    // vector of such values.
    bool secondKey(const ConstantPtr& key, int convertTo, INDEX rows);
    // The range of converted values found from the source's own range; false when the
    // conversion gives no such bound (the values are then converted once to find it).
    bool rangeWithoutConverting(INDEX rows);
    // The second key's values of rows [begin, end) (at most 4,096): in place or
    // converted into `buffer`.
    const int* secondValues(INDEX begin, INDEX end, int* buffer) const;
    int code(int w) const { return w == INT_NULL ? nullCode : w - secondOffset; }
    int firstCode(int v) const {
      const unsigned slot = static_cast<unsigned>(v) - static_cast<unsigned>(firstOffset);
      return static_cast<int>(slot < firstLast ? slot : firstLast);
    }
    void slots(INDEX begin, INDEX end, long long* out) const;
    void slotsAt(const INDEX* rows, INDEX count, long long* out) const;
    void groups(INDEX begin, INDEX end, int* out) const;
  };

  INDEX rows_ = 0;
  mutable RowNumbers groupOfRow_;
  // The group of a row whose key value is v: byValue_[min(v - offset_, last_)] (see
  // KeyLookup).
  ConstantPtr lookupKey_;
  const int* keyValues_ = nullptr;
  int offset_ = 0;
  unsigned last_ = 0;
  std::vector<int> byValue_;
  std::shared_ptr<const PairLookup> pairs_;
  bool lookupsReleased_ = false;  // by pairKeysOfGroupsReleasing
  mutable RowNumbers firstRow_;
  mutable bool firstRowsReleased_ = false;
  INDEX releasedCount_ = 0;
  mutable std::vector<INDEX> order_;
  mutable std::vector<INDEX> starts_;
  mutable std::vector<INDEX> positions_;
};

}  // namespace vlm::sql
