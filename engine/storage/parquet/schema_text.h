// The "vlm.schema" key-value of our Parquet files: the engine type and scale of every
// column and the table's name, so that a file read back gives exactly the engine types
// that were written (MONTH, SYMBOL, INT128 ... have no Parquet type of their own).
//
// The value is text, one item a line:
//   format 1
//   table <table name>
//   column <name> <engine type name> <scale>
#pragma once

#include <string>
#include <vector>

#include "engine/storage/parquet/type_map.h"

namespace vlm::parquet {

inline constexpr char kSchemaKey[] = "vlm.schema";
inline constexpr int kSchemaFormat = 1;

std::string encodeSchemaText(const std::string& tableName, const std::vector<ColumnSpec>& columns);
// Throws RuntimeException for text that is not a schema of a known format.
std::vector<ColumnSpec> decodeSchemaText(const std::string& text, std::string* tableName = nullptr);

}  // namespace vlm::parquet
