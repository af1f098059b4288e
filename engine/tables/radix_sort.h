// Stable least-significant-digit radix sort of (key, row) pairs: the kernel under every
// sort of rows (order by, isort, sort, sortBy!, context by csort, joins that need rows
// by key and time). Keys are unsigned integers whose order is the wanted order (see
// row_sort.h for how column values become such keys); no comparison callback runs.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/types/data_type.h"

namespace vlm::radix {

// Sorts keys[0, n) ascending, moving rows[i] with keys[i]; pairs of equal keys keep
// their order. Only the low `bits` bits of the keys may be non-zero (0 to 64). Already
// ordered keys cost one pass of reading.
void sortPairs(uint64_t* keys, INDEX* rows, INDEX n, int bits);
void sortPairs(uint32_t* keys, INDEX* rows, INDEX n, int bits);

// The number of bits needed to hold `maxValue`.
int bitWidth(uint64_t maxValue) noexcept;

}  // namespace vlm::radix
