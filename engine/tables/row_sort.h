// Stable orders of rows by key columns, without a comparison per pair of rows.
//
// Every key column becomes unsigned codes per row whose numeric order is the order of
// the values: integral and temporal values shifted by their smallest value, floating
// values by their bits, symbols by the rank of their text among the symbol base's
// texts (the base is sorted once), texts by their rank among the column's texts,
// decimals and 16-byte values as two words. The codes of consecutive keys are packed
// into as few 64-bit words as their ranges allow (a symbol and a time of one day fit
// in one), and the rows are sorted by radix sort on those words (radix_sort.h).
//
// Order: nulls first in ascending order (last in descending), NaN after every other
// floating value and -0.0 equal to 0.0, texts byte by byte, 16-byte values as unsigned
// numbers; rows of equal keys keep their original order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/parallel/parallel.h"
#include "engine/values/vector.h"
#include "engine_support/memory_budget.h"

namespace vlm {

class RowSort {
 public:
  explicit RowSort(INDEX rows) : rows_(rows) {}

  // Whether values of `type` have an order that addColumn takes.
  static bool orders(int type);

  // Adds a key column (a vector of `rows` elements) after the keys added before: it
  // orders rows whose earlier keys are equal. Throws RuntimeException naming `name`
  // for a type that has no order (ANY, arrays, functions).
  void addColumn(const ConstantPtr& column, bool ascending, const std::string& name);
  // Adds numbers in [0, bound) as an ascending key: the group of each row, so that
  // one sort orders rows by group and by the keys added after it.
  void addNumbers(const int* numbers, INDEX bound);

  INDEX rows() const noexcept { return rows_; }
  // Whether no key orders anything (every key held one value).
  bool empty() const noexcept { return words_.empty(); }
  // The stable order of all rows.
  std::vector<INDEX> sorted() const;
  // Sorts the positions (rows) in [begin, end) stably.
  void sort(INDEX* begin, INDEX* end) const;

 private:
  // Codes of keys packed into 64-bit words; bits says how many low bits are used.
  struct Word {
    std::vector<uint64_t, memory_budget::UnsetAllocator<uint64_t>> codes;
    int bits = 0;
  };
  // Writes the codes of rows [begin, begin + count) (count at most 2048) whose order
  // as unsigned numbers is the order of the values; false when the column can't give
  // them.
  using CodeBlocks = parallel::FunctionRef<bool(INDEX, INDEX, uint64_t*)>;
  // Adds the codes `codesOf` gives (read twice: once for their range, once to pack them)
  // as the next (less significant) part of the keys, shifted down to their range. With
  // `specialEnds` the codes 0 and all ones keep their places below and above the others
  // without widening the range. On every core when `everyCore`. False when codesOf
  // refused, with nothing added.
  bool addCoded(CodeBlocks codesOf, bool specialEnds, bool ascending, bool everyCore);
  // Adds codes held in an array of rows() elements.
  void addCodes(const uint64_t* codes, bool ascending);

  INDEX rows_;
  std::vector<Word> words_;  // most significant first
};

}  // namespace vlm
