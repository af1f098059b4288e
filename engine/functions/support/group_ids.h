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

}  // namespace vlm::kernels
