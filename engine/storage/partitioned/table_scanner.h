// Reading database tables: the files a request may need (pruned by partition, by the
// value ranges of the commit log and, for tables that do not merge on read, by the
// statistics of their row groups), the columns it asks for, read straight into one
// vector per column across files with the row groups of all files decoded at once on
// the engine's threads, and TSDB/PKEY partitions merged. A query whose where clause
// allows it leaves out, as each row group is decoded, the rows its conditions rule out
// (RowFilter). A query that reads no column counts rows from the commit log alone.
// Scans keep what they read in the table's ScanCache.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/parquet/column_builder.h"
#include "engine/storage/partitioned/row_filter.h"
#include "engine/storage/partitioned/scan_cache.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

// Whether a partition directory is one of `partitions` or lies below one of them.
bool inPartitions(const std::string& partition, const std::vector<std::string>& partitions);

class TableScanner {
 public:
  explicit TableScanner(TableStore& store) : store_(store) {}

  // The table a request reads from `version`.
  TablePtr scan(const TableVersion& version, const ScanRequest& request);
  // Columns `positions` of `files`, concatenated in the order given (nothing kept).
  std::vector<VectorPtr> read(const std::vector<DataFilePtr>& files, const std::vector<int>& positions);
  // The rows of `files` (one partition, in commit order) as reads show them, for all
  // columns: merged when the table merges on read.
  std::vector<VectorPtr> readPartition(const std::vector<DataFilePtr>& files);

 private:
  struct FileRead;
  // Columns `positions` of the row groups of `files` whose statistics may meet every
  // condition; `files` receives the files that keep rows, `rows` their row counts.
  // With `cache`, columns kept there are taken from it and what is read is kept. With
  // a `filter` (tests of columns among `positions`), a read that leavesOutRows leaves
  // out the rows that fail it instead; `exact` (when given) receives whether the rows
  // read are exactly those that meet every condition (readFiltered).
  std::vector<VectorPtr> readColumns(std::vector<DataFilePtr>& files, const std::vector<int>& positions,
                                     const std::vector<ScanCondition>& conditions, ScanCache* cache,
                                     std::vector<INDEX>& rows, const RowFilter* filter = nullptr, bool* exact = nullptr);
  // Whether a read of `positions` of `files` leaves out the rows that fail `filter` as it
  // decodes them: when `cache` holds none of their rows and has not read a tested column
  // that way before (which it notes), so that a column read again is read whole and kept.
  bool leavesOutRows(const std::vector<DataFilePtr>& files, const std::vector<int>& positions, const RowFilter& filter,
                     ScanCache* cache);
  // readColumns leaving out rows: each file is opened, checked, pruned and read by one
  // thread, each row group's tested columns first, and only the rows that may pass
  // `filter` are copied out; nothing is kept in `cache` but footers. `exact` receives
  // whether `filter` tests every condition and decided every row itself (no null or
  // NaN among the tested values).
  std::vector<VectorPtr> readFiltered(std::vector<DataFilePtr>& files, const std::vector<int>& positions,
                                      const std::vector<ScanCondition>& conditions, ScanCache* cache,
                                      std::vector<INDEX>& rows, const RowFilter& filter, bool& exact);
  // The STRING and BLOB columns of `positions` that `filter` does not test: read last, for
  // the rows the filter keeps alone. Empty when there are none.
  std::vector<char> lateTexts(const std::vector<int>& positions, const RowFilter& filter) const;
  // readColumns leaving out rows when the columns other than `late` ones are read whole
  // (kept in or taken from `cache`, see leavesOutRows): those are read for the row groups
  // of `reads` as readWhole reads them, the rows that fail `filter` go, and the `late`
  // columns are read for the rows kept alone. `exact` as for readFiltered.
  std::vector<VectorPtr> readNarrowed(std::vector<FileRead>& reads, const std::vector<int>& positions, ScanCache* cache,
                                      const std::vector<INDEX>& rows, const RowFilter& filter,
                                      const std::vector<char>& late, bool& exact);
  // The row groups of a filtered read some of whose rows pass, per file read.
  struct KeptGroup;
  // Reads the rows `kept` of the `late` columns into `wholes` (one builder per column of
  // `positions`), sized to `total` rows here, after weighing their texts against the
  // memory limit.
  void readKeptTexts(const std::vector<FileRead>& reads, const std::vector<std::vector<KeptGroup>>& kept,
                     const std::vector<char>& late, std::vector<std::unique_ptr<parquet::ColumnBuilder>>& wholes,
                     INDEX total);
  // readColumns of the row groups of `reads` (openFiles, keepReadFiles): columns kept
  // whole in `cache` are handed on, rows kept there copied, the rest decoded, and what
  // was read whole is kept.
  std::vector<VectorPtr> readWhole(std::vector<FileRead>& reads, const std::vector<int>& positions, ScanCache* cache,
                                   const std::vector<INDEX>& rows);
  // readColumns without conditions, when `cache` holds none of the rows: each file is
  // opened, checked and read whole by one thread, in one parallel loop, its rows going
  // where the commit log's row counts place them.
  std::vector<VectorPtr> readByFile(std::vector<DataFilePtr>& files, const std::vector<int>& positions, ScanCache* cache,
                                    std::vector<INDEX>& rows);
  // Whether readColumns reads `files` by file: no conditions, none of their rows of
  // `positions` in `cache`, no STRING or BLOB column (whose texts are weighed against
  // the memory limit from every footer before they are read), and at least a file for
  // each thread.
  bool readsByFile(const std::vector<DataFilePtr>& files, const std::vector<int>& positions,
                   const std::vector<ScanCondition>& conditions, ScanCache* cache) const;
  // A file's state on disk and footer (from `cache`, or read, checked and kept there),
  // and the row groups the conditions leave; with `stayOpen`, a file opened to read its
  // footer stays open in `r`.
  void openFile(const DataFilePtr& file, const std::vector<ScanCondition>& conditions, ScanCache* cache, bool stayOpen,
                FileRead& r);
  std::vector<FileRead> openFiles(const std::vector<DataFilePtr>& files, const std::vector<ScanCondition>& conditions,
                                  ScanCache* cache);
  // Leaves out of `reads` the files whose every row group the statistics rule out;
  // `files` and `rows` receive the files kept and their rows read.
  void keepReadFiles(std::vector<FileRead>& reads, std::vector<DataFilePtr>& files, std::vector<INDEX>& rows);
  // The read order of rows in `columns` whose partitions are the consecutive runs
  // `partitionEnds`: every row for OLAP, merged runs for TSDB and PKEY. Empty when
  // nothing changes.
  std::vector<INDEX> mergedOrder(const std::vector<VectorPtr>& columns, const std::vector<int>& positions,
                                 const std::vector<INDEX>& partitionEnds, bool& changed);

  TableStore& store_;
};

}  // namespace vlm::storage
