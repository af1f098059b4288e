// loadTextEx: a delimited text file appended to a database table a piece at a time, so
// that a file larger than memory loads with bounded memory. Each piece (about
// chunkBytes of whole records) is parsed into the column types of the table (or of
// the schema given, or inferred from the first piece when the table is new), passed
// through the transform when there is one, and appended as one commit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/values/constant.h"

namespace vlm::storage {

struct TextImport {
  ConstantPtr database;          // the database handle
  std::string tableName;
  ConstantPtr partitionColumns;  // for a new table
  std::filesystem::path path;    // checked against the session's rights
  char delimiter = ',';
  ConstantPtr schema;            // empty: the table's columns, or inferred
  long long skipRows = 0;
  ConstantPtr transform;         // a function of a table, or empty
  ConstantPtr sortColumns;       // for a new TSDB or PKEY table
  std::optional<bool> containHeader;
  size_t chunkBytes = size_t(16) << 20;
};

// Loads the file; the database table object.
ConstantPtr importText(Heap* heap, const TextImport& job);

}  // namespace vlm::storage
