// What _table.meta records of a database table: its columns (name, type, scale), the
// partition column of each scheme level (none for a dimension table), the sort
// columns, keepDuplicates and primary key of TSDB and PKEY tables, each column's
// compression, the creation sequence that orders getTables, and column comments.
#pragma once

#include <string>
#include <vector>

#include "engine/storage/parquet/column_writer.h"

namespace vlm::storage {

// Which of the rows with one sort key a TSDB table keeps (the codes of the module's
// ALL, FIRST and LAST constants).
enum class KeepDuplicates : int { All = 0, First = 1, Last = 2 };

struct TableMeta {
  std::string name;
  std::vector<parquet::ColumnSpec> columns;
  std::vector<std::string> partitionColumns;  // one per scheme level; empty for a dimension table
  bool dimension = false;
  std::vector<std::string> sortColumns;
  KeepDuplicates keep = KeepDuplicates::All;
  std::vector<std::string> primaryKey;
  std::vector<parquet::ColumnEncoding> encodings;  // one per column
  long long creationSeq = 0;
  std::vector<std::string> comments;  // one per column ("" for none)

  // Position of a column, -1 when absent.
  int columnIndex(const std::string& name) const;
  // The columns whose value ranges the commit log keeps for skipping files: the
  // partition columns and the sort columns, each once.
  std::vector<std::string> trackedColumns() const;

  std::string encode() const;
  static TableMeta decode(const std::string& file, const std::string& path);
};

}  // namespace vlm::storage
