// Reading database tables: the files a request may need (pruned by partition and value
// range), the columns it asks for, read straight into one vector per column across
// files, and TSDB/PKEY partitions merged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/parquet/column_builder.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

// A committed file that is gone: superseded (and deleted) by a writer in another
// process after this process took its version. The read starts again from a newer one.
class FileGoneException : public RuntimeException {
 public:
  using RuntimeException::RuntimeException;
};

// Whether a partition directory is one of `partitions` or lies below one of them.
bool inPartitions(const std::string& partition, const std::vector<std::string>& partitions);

class TableScanner {
 public:
  explicit TableScanner(TableStore& store) : store_(store) {}

  // The table a request reads from `version`.
  TablePtr scan(const TableVersion& version, const ScanRequest& request);
  // Columns `positions` of `files`, concatenated in the order given. When every column
  // is fixed-width, the files are read at once on the engine's threads, each into its
  // own rows of the columns.
  std::vector<VectorPtr> read(const std::vector<DataFilePtr>& files, const std::vector<int>& positions);
  // The rows of `files` (one partition, in commit order) as reads show them, for all
  // columns: merged when the table merges on read.
  std::vector<VectorPtr> readPartition(const std::vector<DataFilePtr>& files);

 private:
  // Reads columns `positions` of one file into `into` (one builder per column).
  void readFile(const DataFile& entry, const std::vector<int>& positions,
                std::vector<std::unique_ptr<parquet::ColumnBuilder>>& into);
  // The read order of rows in `columns` whose partitions are the consecutive runs
  // `partitionEnds`: every row for OLAP, merged runs for TSDB and PKEY. Empty when
  // nothing changes.
  std::vector<INDEX> mergedOrder(const std::vector<VectorPtr>& columns, const std::vector<int>& positions,
                                 const std::vector<INDEX>& partitionEnds, bool& changed);

  TableStore& store_;
};

}  // namespace vlm::storage
