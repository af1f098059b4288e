// Checks of the tables a simulator reads and writes.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::MatchingEnginePlugin {

// Checks the columns of inserted data: column `positions[i]` must be of the data
// category `categories[i]` (SYMBOL and STRING are both LITERAL), an array vector exactly
// when `arrayFlags[i]` (a missing flag is false), and, for DENARY columns when `scale` is
// not negative, of that scale. Position -1 is skipped. RuntimeException
// "column <i> of the inserted data must be <CATEGORY>[ array vector][ with scale <s>]".
// (Lists rather than vectors: the checks run on every insert and build nothing.)
void checkColumnsType(const TablePtr& table, std::initializer_list<int> positions, std::initializer_list<int> categories,
                      std::initializer_list<bool> arrayFlags, int scale);

// Checks an output table: exactly `types.size()` columns of exactly those type codes
// (an array type is the element code + 64; decimal scales are not compared).
// IllegalArgumentException of "createMatchEngine": "<tableName> must have <n> columns"
// or "<tableName> column <i> must be <TYPE>".
void checkTableStructure(const TablePtr& table, const std::vector<int>& types, const std::string& tableName);

}  // namespace vlm::MatchingEnginePlugin
