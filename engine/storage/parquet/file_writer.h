// Writing a table's columns as one Parquet file: the magic, row groups of at most
// `rowGroupRows` rows (one column chunk per column), and the footer with the schema,
// the statistics and the "vlm.schema" key-value.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/storage/parquet/column_writer.h"

namespace vlm::parquet {

// Receives the bytes of the file in order.
using ByteSink = std::function<void(const char* data, size_t size)>;

struct FileWriteOptions {
  std::string tableName;
  std::vector<ColumnEncoding> encodings;  // one per column (empty: the default for all)
  INDEX rowGroupRows = 1 << 20;
};

struct WrittenFile {
  int64_t rows = 0;
  int64_t bytes = 0;
  std::vector<ValueRange> ranges;  // one per column, over the whole file
};

// Writes `columns` (one vector per spec, all of one length) through `sink`.
WrittenFile writeParquet(const std::vector<ColumnSpec>& specs, const std::vector<VectorPtr>& columns,
                         const FileWriteOptions& options, const ByteSink& sink);

}  // namespace vlm::parquet
