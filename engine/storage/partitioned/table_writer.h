// Committing to a database table. An append converts the values to the table's types,
// routes rows to partitions (refusing the whole append when one row has none), sorts
// TSDB and PKEY partitions by their sort columns, writes one file per partition
// (".part-<seq>-<k>.parquet.tmp", synced, then renamed), and commits by appending one
// record to the table's log. A partition that reaches 16 small files (below
// kCompactedRows rows) at its end has them compacted in a further commit: OLAP rows
// into files of about kCompactedRows rows, written one at a time (so compaction needs
// memory for one such file, whatever the partition's size), TSDB and PKEY rows merged
// by key into one file. Everything runs inside a TableWriteScope. The compaction is the
// engine's own work after the append committed (runAfterCommit): the memory limit does
// not refuse it, and a failure leaves the partition to a later append's compaction; an
// append that fails before it commits leaves no file and no partition directory.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/table_store.h"

namespace vlm::storage {

// What one write of a table holds from its start to its end: the table's writer mutex,
// the database's write lock, and the table's log open for appending on the latest
// committed version (another process may have committed since this one last wrote).
// The log closes before the lock goes, so an idle process holds neither.
class TableWriteScope {
 public:
  explicit TableWriteScope(TableStore& store);
  ~TableWriteScope();
  TableWriteScope(const TableWriteScope&) = delete;
  TableWriteScope& operator=(const TableWriteScope&) = delete;
  // The version the write starts from.
  const TableVersionPtr& base() const noexcept { return base_; }

 private:
  static Database& liveDatabase(TableStore& store);

  TableStore& store_;
  std::unique_lock<std::mutex> mutex_;
  Database::WriteLock database_;
  TableVersionPtr base_;
};

// Runs `run`, the engine's own work after a commit (compaction, retention): the memory
// limit counts it but never refuses it, and a failure is logged, never reported as the
// failure of the write that committed (a later write does the work again). `work` names
// it in the log.
void runAfterCommit(const TableStore& store, const char* work, const std::function<void()>& run) noexcept;

class TableWriter {
 public:
  static constexpr size_t kCompactAt = 16;
  // Files of this many rows (one row group) are full: compaction leaves them alone.
  static constexpr long long kCompactedRows = 1 << 20;

  explicit TableWriter(TableStore& store) : store_(store) {}

  // Commits the rows of `values` and then, unless `compact` is false, compacts the
  // partitions they reached (runAfterCommit). With `replace`, the commit also removes
  // every file the table had: its rows take the place of the table's rows at once.
  INDEX append(const std::vector<ConstantPtr>& values, bool compact = true, bool replace = false);
  void truncate();
  // One commit that removes every file of the partitions given (directories relative
  // to the table; a directory of the first levels covers those below it), then their
  // emptied directories. Returns the number of files removed (no commit when none).
  size_t dropPartitions(const std::vector<std::string>& partitions);
  // One commit that replaces the files of `partitions` by copies of `files` (paths
  // relative to `sourceDirectory`), renamed for this commit.
  size_t restoreFiles(const std::vector<std::string>& partitions, const std::vector<DataFile>& files,
                      const std::string& sourceDirectory);
  // Moves the files of `partitions` that lie in the table's directory to volume k, one
  // commit per partition.
  size_t moveToVolume(const std::vector<std::string>& partitions, size_t k);
  // Compacts now every partition (of `partitions`; all when empty) that ends in
  // `atLeast` small files or more; the number of partitions compacted.
  size_t compactPartitions(const std::vector<std::string>& partitions, size_t atLeast = 2);

  // While set, appends to TSDB and PKEY tables leave compaction (the merge sort of a
  // partition's files) to compactPartitions (enableTSDBAsyncSorting).
  static void deferCompaction(bool on) noexcept { deferCompaction_.store(on); }
  static bool compactionDeferred() noexcept { return deferCompaction_.load(); }

 private:
  // Writes one file of a partition for commit `seq`: its entry for the commit record.
  DataFile writeFile(const std::string& partition, const std::vector<LevelPart>& parts, const std::vector<VectorPtr>& columns,
                     long long seq, int k, bool sync, std::vector<std::string>& written);
  // Commits `record` on top of `base` and publishes the new version.
  TableVersionPtr commit(const TableVersionPtr& base, const CommitRecord& record);
  // Merges the small files at the end of a partition when there are `atLeast` or more.
  TableVersionPtr compact(TableVersionPtr version, const std::string& partition, size_t atLeast = kCompactAt);

  TableStore& store_;
  static inline std::atomic<bool> deferCompaction_{false};
};

}  // namespace vlm::storage
