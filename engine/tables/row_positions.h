// Row positions given to table operations as an engine value.
#pragma once

#include <vector>

#include "engine/values/constant.h"

namespace vlm::row_positions {

// The positions held by `indexes` (an integral scalar or vector), each checked to lie in
// [0, rows). Throws RuntimeException for another type, a null position or one outside
// the table.
std::vector<INDEX> read(const ConstantPtr& indexes, INDEX rows);

// Whether `value` can be a list of row positions: an integral scalar or vector.
bool isIndexValue(const ConstantPtr& value);

}  // namespace vlm::row_positions
