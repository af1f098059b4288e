// Row positions given to table operations as an engine value.
#pragma once

#include <vector>

#include "engine/values/constant.h"
#include "engine/values/removed_elements.h"

namespace vlm::row_positions {

// The positions held by `indexes` (an integral scalar or vector), each checked to lie in
// [0, rows). Throws RuntimeException for another type, a null position or one outside
// the table.
std::vector<INDEX> read(const ConstantPtr& indexes, INDEX rows);

// The rows where the BOOL vector `mask` is true (a null is not), as ranges read from the
// mask a block at a time, without a list of their positions. Throws RuntimeException for
// a true element past the table of `rows` rows.
RemovedElements trueRows(const Constant& mask, INDEX rows);

// Whether `value` can be a list of row positions: an integral scalar or vector.
bool isIndexValue(const ConstantPtr& value);

}  // namespace vlm::row_positions
