// Vectors of possibly different types laid end to end in one vector of the type they
// share: unionAll of tables, the key columns of joins, rows that join both sides.
#pragma once

#include <string>
#include <vector>

#include "engine/values/vector.h"

namespace vlm::sql {

// The type that values of the given vectors meet in, with its scale: their type when
// they agree; the widest integer for integers; DOUBLE for integers and floating values;
// STRING for STRING and SYMBOL; the largest scale for decimals of one type; a VOID part
// takes any type. Throws IncompatibleTypeException naming `what` otherwise.
int commonColumnType(const std::vector<ConstantPtr>& parts, int& scale, const std::string& what);

// A new vector of the parts one after another, in their common type. Throws when a
// value does not convert exactly.
VectorPtr concatColumns(const std::vector<ConstantPtr>& parts, const std::string& what);

}  // namespace vlm::sql
