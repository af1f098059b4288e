// Columns of the tables that status and listing functions give, built from C++ values.
#pragma once

#include <string>
#include <vector>

#include "engine/values/vector.h"

namespace vlm::storage::result_columns {

VectorPtr texts(const std::vector<std::string>& values);
VectorPtr longs(const std::vector<long long>& values);
VectorPtr ints(const std::vector<int>& values);
VectorPtr bools(const std::vector<bool>& values);
// Epoch milliseconds (LONG_NULL for none) as TIMESTAMP values.
VectorPtr timestamps(const std::vector<long long>& values);

}  // namespace vlm::storage::result_columns
