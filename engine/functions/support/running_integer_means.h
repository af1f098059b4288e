// The running mean of 64-bit integers, four rows at a time on processors with AVX2 and
// FMA: each row's mean is the exact sum over the count rounded once, the same bits as
// roundedQuotient gives, in one pass over the values.
#pragma once

#include "engine/types/data_type.h"

namespace vlm::kernels {

// Steps whole blocks of rows of x (LONG_NULL rows add nothing and count for nothing)
// from the exact running sum `sum` and count `count` (>= 1), writing each row's mean
// into out and leaving sum and count after the last row it steps. Returns the rows
// stepped: it stops before the first block holding a value beyond 2^54 in magnitude,
// before a block that starts with a sum beyond 2^83 or a count beyond 2^40, before the
// last rows short of a block, and at once on other processors. The caller steps those
// rows another way.
INDEX runningIntegerMeans(const long long* x, INDEX n, __int128& sum, long long& count, double* out);

}  // namespace vlm::kernels
