// One table of a database as this process sees it: its metadata, the latest version
// of its files, its commit log, the mutex its writers take, and the whole table read
// once per version. Appends, truncation and compaction commit through the log; reads
// pick files by partition and value range and read only the columns asked for.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/partitioned/commit_log.h"
#include "engine/storage/partitioned/table_meta.h"
#include "engine/tables/scan_request.h"
#include "engine/tables/table.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

class Database;
class ScanCache;

// A committed file found gone while reading a version: deleted because a later commit
// superseded it (another process compacted, truncated or moved it after this process
// took its version), or lost. `path` is where it lay (TableStore::filePath).
class FileGoneException : public RuntimeException {
 public:
  FileGoneException(std::string path, const std::string& message) : RuntimeException(message), path_(std::move(path)) {}
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

class TableStore {
 public:
  TableStore(Database& database, TableMeta meta, std::string directory);
  ~TableStore();

  const TableMeta& meta() const noexcept { return meta_; }
  const std::string& directory() const noexcept { return directory_; }
  // Where a file of the table lies: paths are relative to the table's directory, or
  // "@<k>/<partition>/<file>" for a file moved to volume k of the database, which lies
  // at <volume k>/<dbName>/<table>/<partition>/<file>. Refused (confinedFile) when the
  // path would lead elsewhere.
  std::string filePath(const std::string& path) const;
  // The table's directory on volume k.
  std::string volumeDirectory(size_t k) const;
  // Moves the files of `partitions` that lie in the table's directory to volume k: each
  // partition's files are copied, then one commit names the copies, then the originals
  // go. The number of files moved.
  size_t moveToVolume(const std::vector<std::string>& partitions, size_t k);
  Database& database() const noexcept { return database_; }

  // The latest committed version, commits of other processes included.
  TableVersionPtr version();
  // Runs `read` on the latest version. When `read` finds a file gone that a later
  // commit superseded, it runs again on the latest version, which no longer names the
  // file, as often as that happens: every new attempt reads a newer commit. A file that
  // the latest version still names is lost, and its FileGoneException goes on.
  void readLatest(const std::function<void(const TableVersionPtr&)>& read);
  // Appends the rows of `values` (one value per column, or one table) as one commit:
  // every row or none. Returns the number of rows appended. Without `compact`,
  // partitions that reach the compaction threshold are left to a later
  // compactPartitions (a load of many pieces compacts once at its end).
  INDEX append(const std::vector<ConstantPtr>& values, bool compact = true);
  // The rows of `values` in place of the table's rows, as one commit: every row or none,
  // and the old rows stay when it fails. Returns the number of rows written.
  INDEX replace(const std::vector<ConstantPtr>& values);
  // Compacts every partition with at least `atLeast` files; how many were compacted.
  size_t compactPartitions(size_t atLeast);
  // One commit that removes every file; the schema stays.
  void truncate();
  // One commit that removes the files of the partitions given; the number removed.
  size_t dropPartitions(const std::vector<std::string>& partitions);
  // Drops the partitions past the database's retention (nothing when it has none);
  // appends call it after they commit.
  void applyRetention();
  // While the returned pin lives, files that commits supersede stay on disk (a backup
  // is copying them); they are deleted when the last pin goes.
  std::shared_ptr<void> pinFiles();
  // Deletes files that a commit superseded (paths relative to the table), now or, when
  // pinned, once the last pin goes.
  void retireFiles(const std::vector<std::string>& paths);
  // One commit that replaces every file of `partitions` by copies of `files`, whose
  // paths are relative to `sourceDirectory` (a backup); the number of files added.
  size_t restoreFiles(const std::vector<std::string>& partitions, const std::vector<DataFile>& files,
                      const std::string& sourceDirectory);
  // Column comments, one per column ("" for none).
  std::vector<std::string> comments() const;
  // Sets the comments of the columns named (rewriting _table.meta).
  void setComments(const std::vector<std::pair<std::string, std::string>>& comments);
  // Reads the rows that may meet the request's conditions (whole partitions and
  // files; the caller applies its conditions), with the requested columns.
  TablePtr scan(const ScanRequest& request);
  // The whole table, read once per version.
  TablePtr materialise();
  // The whole table as last read and the commit it was read at (empty when none), and
  // dropping it and everything scans keep.
  TablePtr cachedTable(long long& seq);
  void clearCache();
  // What scans keep between queries (footers, columns read).
  ScanCache& scanCache() noexcept { return *scanCache_; }

  // Deletes what a crash left: a torn log tail, files no commit names, unfinished
  // files. Only while no other process writes the database.
  void cleanUp();
  // After dropTable or dropDatabase: later use is refused.
  void markDropped();
  void checkLive() const;

  // Data files whose rows reads in this process used, read or kept (for tests of
  // pruning).
  static long long filesScanned() noexcept { return filesScanned_.load(); }

 private:
  friend class TableWriter;
  friend class TableWriteScope;
  friend class TableScanner;

  // Deletes a superseded file; a failure is logged.
  void removeFile(const std::string& path) noexcept;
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
  std::unique_ptr<ScanCache> scanCache_;
  std::atomic<bool> dropped_{false};
  std::mutex pinMutex_;
  int pins_ = 0;
  std::vector<std::string> retired_;  // superseded while pinned
  static std::atomic<long long> filesScanned_;
};

}  // namespace vlm::storage
