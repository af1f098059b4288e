// One table of a database as this process sees it: its metadata, the latest version
// of its files, its commit log, the mutex its writers take, and the whole table read
// once per version. Appends, truncation and compaction commit through the log; reads
// pick files by partition and value range and read only the columns asked for.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/partitioned/commit_log.h"
#include "engine/storage/partitioned/table_meta.h"
#include "engine/tables/scan_request.h"
#include "engine/tables/table.h"

namespace vlm::storage {

class Database;

class TableStore {
 public:
  TableStore(Database& database, TableMeta meta, std::string directory);

  const TableMeta& meta() const noexcept { return meta_; }
  const std::string& directory() const noexcept { return directory_; }
  Database& database() const noexcept { return database_; }

  // The latest committed version, commits of other processes included.
  TableVersionPtr version();
  // Appends the rows of `values` (one value per column, or one table) as one commit:
  // every row or none. Returns the number of rows appended.
  INDEX append(const std::vector<ConstantPtr>& values);
  // One commit that removes every file; the schema stays.
  void truncate();
  // One commit that removes the files of the partitions given; the number removed.
  size_t dropPartitions(const std::vector<std::string>& partitions);
  // Drops the partitions past the database's retention (nothing when it has none);
  // appends call it after they commit.
  void applyRetention();
  // Column comments, one per column ("" for none).
  std::vector<std::string> comments() const;
  // Sets the comments of the columns named (rewriting _table.meta).
  void setComments(const std::vector<std::pair<std::string, std::string>>& comments);
  // Reads the rows that may meet the request's conditions (whole partitions and
  // files; the caller applies its conditions), with the requested columns.
  TablePtr scan(const ScanRequest& request);
  // The whole table, read once per version.
  TablePtr materialise();

  // Deletes what a crash left: a torn log tail, files no commit names, unfinished
  // files. Only while no other process writes the database.
  void cleanUp();
  // After dropTable or dropDatabase: later use is refused.
  void markDropped();
  void checkLive() const;

  // Parquet files opened by scans in this process (for tests of pruning).
  static long long filesOpened() noexcept { return filesOpened_.load(); }

 private:
  friend class TableWriter;
  friend class TableScanner;

  // Publishes a version that this process committed.
  void publish(TableVersionPtr version);
  // The column specs of the columns named, with their positions.
  std::vector<int> columnPositions(const std::vector<std::string>& names) const;

  Database& database_;
  TableMeta meta_;
  mutable std::mutex commentsMutex_;
  std::string directory_;
  CommitLog log_;
  std::mutex writerMutex_;  // serialises appends, truncation and compaction
  std::mutex versionMutex_;
  TableVersionPtr version_;
  std::mutex cacheMutex_;
  long long cachedSeq_ = -1;
  TablePtr cached_;
  std::atomic<bool> dropped_{false};
  static std::atomic<long long> filesOpened_;
};

}  // namespace vlm::storage
