// Distinct values of an array numbered in the order they first appear, through an
// open-addressing hash table: the shared step behind distinct, groups, mode, nunique
// and grouping by hashed keys. Large arrays are numbered on every core (by parts of
// the hashes, then merged), with the numbers of one sweep. Equal keys follow keyEqual
// (NaN equals NaN, -0.0 equals 0.0). Keys are numbers, views of texts, or the texts of
// a STRING vector in place (CountedText).
#pragma once

#include <string_view>
#include <vector>

#include "engine/types/data_type.h"
#include "engine_support/memory_budget.h"

namespace vlm::kernels {

// ids[i] receives the number of the distinct value of keys[i] (0, 1, ... in order of
// first appearance); firsts (when given) the position where each value first appears.
// Returns the number of distinct values.
template <class K>
INDEX numberDistinct(const K* keys, INDEX n, int* ids, std::vector<INDEX>* firsts = nullptr);
// The same, the first positions into storage counted against the memory limit (a
// grouping's first rows, kept beside its result).
using FirstRows = std::vector<INDEX, memory_budget::UnsetAllocator<INDEX>>;
template <class K>
INDEX numberDistinct(const K* keys, INDEX n, int* ids, FirstRows& firsts);

// Values of the rows summed by key while the keys are numbered on every core by parts
// of their hashes: each part adds up its own keys' values in ascending order of the
// rows (the order of one sweep), and the sums are handed over under the keys' numbers
// once these are known, with no number per row at all. The calls come from several
// threads, each for its own part.
class CarriedValues {
 public:
  virtual ~CarriedValues() = default;
  // The number of parts of the hashes (parts are numbered 0 .. kParts - 1).
  static constexpr INDEX kParts = 256;
  // Part `part` holds `keys` keys; rows[0 .. count) are its rows in
  // ascending order, numbers[j] the part's number (0 .. keys - 1) of rows[j]'s key.
  virtual void addPart(INDEX part, const INDEX* rows, const int* numbers, INDEX count, INDEX keys) = 0;
  // There are `count` keys: true takes the sums over; false leaves the rows' numbers to
  // be written as without carried values.
  virtual bool start(INDEX count) = 0;
  // After start: the part's keys j in [from, to) have the numbers numbers[j] (ascending
  // in j). Called for stretches of the numbers in turn, each stretch from every part.
  virtual void handOver(INDEX part, const INDEX* numbers, INDEX from, INDEX to) = 0;
};

// numberDistinct with values carried: where the keys are numbered by parts on every core
// and carried.start takes the sums over, ids is not written (the sums are); otherwise
// as above. Returns the number of distinct values.
template <class K>
INDEX numberDistinct(const K* keys, INDEX n, int* ids, FirstRows& firsts, CarriedValues& carried);

}  // namespace vlm::kernels
