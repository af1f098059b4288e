// Conversion between temporal types over raw arrays, by the rules raw_convert.h states:
// points in time convert between units rounding toward the past, give their time of day
// or their calendar month; a month is its first day; times of day convert between units.
#pragma once

#include "engine/ops/elem_type.h"

namespace vlm::ops {

// Converts `n` raw values of the temporal type `from` at `src` into `to` at `dst` (nulls
// stay null; a count the target cannot hold is its null). A time of day does not convert
// to a point in time or a month: IncompatibleTypeException. `src` and `dst` may be the
// same array when both types have the same width.
void convertTemporalRaw(int from, const void* src, int to, void* dst, INDEX n);

}  // namespace vlm::ops
