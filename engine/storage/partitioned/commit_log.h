// The commit log of a database table (<table>/_log): one record per commit on the
// engine's record log, and every 100 commits a checkpoint-<seq>.meta file with the whole
// version, after which older segments go. Any process can read it to bring its version
// up to date; only a process that holds the database lock appends, and only while it
// holds it (the log is opened for each write and closed after it).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "engine/storage/log/record_log.h"
#include "engine/storage/partitioned/table_version.h"

namespace vlm::storage {

class CommitLog {
 public:
  static constexpr long long kCheckpointEvery = 100;

  explicit CommitLog(std::string directory);

  // The latest committed version: `known` with the records committed after it (or,
  // when the log has moved past it, the newest checkpoint with the records after
  // that). Reads only; a torn record ends the replay, and a damaged log whose later
  // records are good throws LogDamagedException naming the file and the offset.
  TableVersionPtr refresh(const TableVersionPtr& known);

  // Opens the log for appending, cutting a torn tail: only under the database lock.
  void openForWriting();
  // Closes it again, before the database lock goes.
  void closeForWriting();
  // Cuts a torn tail without keeping the log open: only under the database lock.
  void repairTail();
  bool writable() const { return writable_.load(std::memory_order_acquire); }
  // Appends a commit and syncs it: the commit is durable when this returns, and it
  // fails only when the commit is not. Writes a checkpoint of `version` (the version
  // after the commit) when one is due; a checkpoint that fails is logged.
  void append(const CommitRecord& record, const TableVersion& version);

  const std::string& directory() const { return directory_; }

 private:
  LogOptions options(bool readOnly) const;
  // The newest readable checkpoint (nullptr when there is none).
  TableVersionPtr newestCheckpoint() const;
  void writeCheckpoint(const TableVersion& version);

  std::string directory_;
  std::unique_ptr<RecordLog> writer_;
  std::atomic<bool> writable_{false};  // writer_ is open (read by other threads)
  // What the last refresh read, to skip rereading an unchanged log.
  std::mutex mutex_;
  std::string lastSegment_;
  long long lastSegmentSize_ = -1;
  size_t lastSegmentCount_ = 0;
  long long lastSeq_ = -1;
};

}  // namespace vlm::storage
