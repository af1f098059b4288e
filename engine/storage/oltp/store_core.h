// One open OLTP store: its tables in memory, its write-ahead log, its snapshots and
// the lock that keeps other processes out. Every DB object of the process that names
// the same path shares one core (store_registry.h).
//
// Concurrency: one transaction writes at a time, the holder of the write token; others
// wait for it up to 5 s inside a BlockingRegion. Table rows are read under the shared
// latch and changed under the exclusive one, briefly. A commit appends one log record
// and then stamps its rows with the next commit sequence number, which readers use as
// their snapshot. The checkpointer thread writes snapshot-<seq>.snap from the state at
// a commit sequence and then drops the log segments and snapshots it covers.
//
// Snapshots in use (open transactions, a running checkpoint) are pinned: a commit that
// leaves more than half of a table's row versions dead compacts that table, dropping
// only the versions that no pinned snapshot and no later reader can see.
//
// Processes: one writes a store (the LOCK file, taken exclusively); any number of
// others open it read-only without locking. A read-only core follows the writer: as a
// statement or transaction starts it reads the commits logged since it last looked
// (or, when a checkpoint removed them from the log, the newest snapshot), so it sees
// the last committed state, or without a log the last checkpointed one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/fs/files.h"
#include "engine/storage/log/record_log.h"
#include "engine/storage/oltp/db_option.h"
#include "engine/storage/oltp/mvcc_table.h"
#include "engine/storage/oltp/wal_records.h"

namespace vlm::oltp {

class StoreCore {
 public:
  // Opens the store at `path` (`canonical` is its resolved form), recovering it from the
  // newest good snapshot and the log after it. A read-only open changes no file.
  StoreCore(std::string path, std::string canonical, const DBOption& options);
  ~StoreCore();
  StoreCore(const StoreCore&) = delete;
  StoreCore& operator=(const StoreCore&) = delete;

  const std::string& path() const noexcept { return path_; }
  const std::string& canonicalPath() const noexcept { return canonical_; }
  const DBOption& options() const noexcept { return options_; }
  bool writable() const noexcept { return writable_.load(std::memory_order_acquire); }
  // Turns a core opened read-only into a writable one (a writer of this process opens
  // the same store).
  void makeWritable();
  // Stops the checkpointer, writes what only memory holds (no log: a snapshot that the
  // memory limit does not refuse), releases the files. Throws when that snapshot can't
  // be written (a full disk); the snapshot before it stays. Later use: "The engine
  // runtime has been stopped.".
  void close();
  // Writes what only memory holds (a writable store without its log: a snapshot of the
  // commits since the last one, which the memory limit does not refuse), leaving the
  // store open. Throws when the snapshot can't be written; nothing changes then.
  void saveUnlogged();
  void checkOpen() const;

  // ---- tables -------------------------------------------------------------------------
  std::shared_ptr<MvccTable> findTable(const std::string& name) const;
  std::vector<std::string> tableNames() const;  // creation order
  // DDL runs alone (write token) and is logged and synced at once.
  void createTable(const wal::TableSchema& schema, const void* owner);
  void dropTable(const std::string& name, const void* owner);

  // ---- transactions ---------------------------------------------------------------------
  long long lastSeq() const noexcept { return lastSeq_.load(std::memory_order_acquire); }
  std::shared_mutex& latch() const noexcept { return latch_; }
  // Takes the write token for `owner` (at once when it holds it already); waits up to
  // 5 s, then "The store is busy: another transaction is writing.".
  void acquireToken(const void* owner);
  void releaseToken(const void* owner);
  // Logs the pending changes of `tables` as one commit and stamps them; on failure the
  // changes are rolled back and the error propagates.
  void commit(const std::vector<std::shared_ptr<MvccTable>>& tables);
  void rollback(const std::vector<std::shared_ptr<MvccTable>>& tables);

  // Pins the latest commit as a snapshot in use and returns it; `unpin` ends the use.
  long long pinLatest();
  void unpin(long long seq);
  // The oldest snapshot a reader may still use: the oldest pinned one, else the latest.
  long long oldestSnapshot() const;

  // Writes a snapshot of the latest commit and drops what it covers.
  void checkpoint();

  // A read-only core: takes in what other processes committed since it last looked
  // (nothing to do for a writable core, and cheap when the files did not change).
  void catchUp();

 private:
  void recover();
  // The tables of a snapshot file; false (and a warning) when it is damaged or gone.
  bool readSnapshot(const std::string& file, long long seq, std::vector<std::shared_ptr<MvccTable>>& tables) const;
  bool loadSnapshot(const std::string& file, long long seq);
  // Applies one logged record; `compact` compacts the tables it changed at once (only
  // when nobody reads: recovery).
  void applyRecord(const wal::Record& record, bool compact = true);
  // Follower steps (catchUp): the newest snapshot newer than what the core holds, made
  // the current state of its tables as one commit at its sequence number; and the log
  // records after what the core holds. False when no snapshot could be read; `damaged`
  // then names the first unreadable snapshot file that is still there.
  bool adoptNewestSnapshot(std::string& damaged);
  // The same, throwing when no snapshot could be read (a retry of catchUp looks again).
  void adoptNewestSnapshotOrRefuse();
  // The refusal of a damaged snapshot whose commits the log no longer holds.
  std::string damagedSnapshotMessage(const std::string& snapshot) const;
  void applyLogAfterLastSeq(const std::vector<storage::LogSegment>& segments);
  void addTable(const wal::TableSchema& schema, long long createdSeq);
  void openLogWriter();
  // A writer's open: removes the log when every record in it lies at or before the
  // snapshot recovered from, so that appends start a segment after the snapshot.
  void dropLogCoveredBySnapshot();
  void removeOtherSnapshots(long long keep);
  void startCheckpointer();
  void stopCheckpointer();
  void checkpointerLoop();
  bool checkpointDueBySize() const;
  void checkpointHoldingDdl();
  // Appends a record to the log (when there is one) and syncs it when `sync`.
  void logRecord(long long seq, const std::string& payload, bool sync);
  // Compacts the tables where a compaction is due (write token held); a failure only
  // leaves the dead versions in place.
  void compactWhereDue(const std::vector<std::shared_ptr<MvccTable>>& tables);
  static wal::TableSchema schemaOf(const MvccTable& table);

  std::string path_;
  std::string canonical_;
  DBOption options_;
  std::atomic<bool> writable_{false};
  std::atomic<bool> closed_{false};
  storage::FileLock lock_;

  mutable std::mutex tablesMutex_;
  std::vector<std::shared_ptr<MvccTable>> tables_;  // creation order

  mutable std::shared_mutex latch_;
  std::atomic<long long> lastSeq_{0};

  mutable std::mutex pinMutex_;
  std::multiset<long long> pinned_;

  std::mutex tokenMutex_;
  std::condition_variable tokenFree_;
  const void* tokenHolder_ = nullptr;

  std::mutex ddlMutex_;  // DDL against the checkpointer's view of the table list
  std::mutex logMutex_;
  std::unique_ptr<storage::RecordLog> log_;
  std::atomic<uint64_t> logBytes_{0};  // appended since the store was opened
  std::atomic<uint64_t> logBytesAtCheckpoint_{0};
  long long lastCheckpointSeq_ = 0;

  // What a read-only core last read of the files: the log segment and the offset its
  // good records end at, and the snapshot and tail size it saw.
  std::mutex followMutex_;
  std::string followSegment_;
  long long followOffset_ = 0;
  long long followSnapshot_ = -1;
  long long followTailSize_ = -1;
  std::string followTail_;

  std::mutex checkpointerMutex_;
  std::condition_variable checkpointerWake_;
  bool stopCheckpointer_ = false;
  std::thread checkpointer_;
};

}  // namespace vlm::oltp
