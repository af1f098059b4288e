// Persistence of one stream table on the record log (engine/storage/log): the directory
// <persistenceDir>/<table name>/ holds a schema file and segments data-<first id>.log,
// each record one appended batch {first id, row count, the columns in the marshal
// format, LZ4-compressed when asked}. Opening the directory recovers it: a torn tail is
// cut, the ids go on from the persisted total and the last rows can be loaded back.
//
// Writes come from the appending thread (synchronous persistence) or from a persistence
// worker (asynchronous); reads come from subscription workers whose rows left memory.
// Every member is thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/streaming/stream_table.h"

namespace vlm::storage {
class RecordLog;
}

namespace vlm::streaming {

struct PersistenceOptions {
  bool asynWrite = true;
  bool compress = true;
  long long retentionMinutes = 1440;
  bool syncEachWrite = false;  // flush mode "sync": fsync after each write
  long long preCache = -1;     // rows to load back at recovery; -1: the table's default
};

struct StreamSchema {
  std::vector<std::string> names;
  std::vector<int> types;
  std::vector<int> scales;
  bool operator==(const StreamSchema& other) const = default;
};

class StreamPersistence {
 public:
  // Opens (creating) the directory of `tableName` under the persistence directory and
  // recovers it; `loadRows` rows from the end are read back (-1: all). Throws
  // "Persisted data of '<t>' has another schema." when the directory holds another
  // schema, and "Invalid stream table name '<t>'." for a name that can't name a directory.
  StreamPersistence(const std::string& tableName, const StreamSchema& schema, const PersistenceOptions& options,
                    long long loadRows);
  ~StreamPersistence();
  StreamPersistence(const StreamPersistence&) = delete;
  StreamPersistence& operator=(const StreamPersistence&) = delete;

  // What the recovery found: the persisted total and the last rows.
  long long recoveredTotal() const noexcept { return recoveredTotal_; }
  const StreamMessages& recoveredRows() const noexcept { return recoveredRows_; }
  void dropRecoveredRows() { recoveredRows_ = StreamMessages(); }

  // Sets where the ids on disk start, for a directory that holds nothing yet.
  void startAt(long long id);
  // Throws MemoryException when the memory limit has no room for writing `columns`
  // (their encoding takes about their own size): an append weighs its rows so before it
  // accepts them, as write is not refused by the limit.
  static void weighWrite(const std::vector<ConstantPtr>& columns);
  // Appends one batch (ids firstId .. firstId + rows - 1, following the last one
  // written). Ignored once closed. The rows were accepted (and weighed): the memory
  // limit counts what writing them takes but does not refuse it. Throws on a write
  // failure (the log then holds nothing of the batch).
  void write(long long firstId, INDEX rows, const std::vector<ConstantPtr>& columns);
  // write for a batch the table accepted before it is written (asynchronous
  // persistence): a failure is logged and kept (failure()), and the batches after it
  // are not written, so that what is on disk goes on without a gap up to the failure.
  void writeAccepted(long long firstId, INDEX rows, const std::vector<ConstantPtr>& columns) noexcept;
  // Why batches are no longer written since a writeAccepted failed ("" while they are),
  // naming the first id not written; appends to the table are refused with it.
  bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
  std::string failure() const;
  // Up to `maxRows` rows from id `from` (from <= diskEnd()); fewer at the end of what
  // is on disk. Throws "Messages before id <m> are no longer available." when the
  // segment that held them is gone.
  StreamMessages read(long long from, INDEX maxRows) const;

  // Ids below diskEnd() are on disk and readable; diskOffset() is the first id on disk.
  long long diskEnd() const noexcept { return diskEnd_.load(std::memory_order_acquire); }
  long long diskOffset() const noexcept { return diskOffset_.load(std::memory_order_acquire); }
  // Deletes segments whose last write is older than the retention (not the one being
  // written). Runs at each segment roll and at most hourly otherwise.
  void applyRetention();
  // Stops writing: later writes are ignored.
  void close();
  // Stops writing and deletes the directory.
  void removeFiles();

  const std::string& tableName() const noexcept { return tableName_; }
  const std::string& directory() const noexcept { return directory_; }
  const PersistenceOptions& options() const noexcept { return options_; }
  const StreamSchema& schema() const noexcept { return schema_; }
  // The persistence worker of the table: hash of the name mod the worker count.
  int worker() const noexcept { return worker_; }

 private:
  void recover(long long loadRows);
  std::string encode(long long firstId, INDEX rows, const std::vector<ConstantPtr>& columns) const;
  StreamMessages decode(std::string_view payload) const;

  std::string tableName_;
  std::string directory_;
  StreamSchema schema_;
  PersistenceOptions options_;
  int worker_ = 0;

  mutable std::mutex mutex_;  // the log and the failure text
  std::unique_ptr<storage::RecordLog> log_;
  bool closed_ = false;
  std::atomic<bool> failed_{false};
  std::string failure_;
  long long lastRetentionCheck_ = 0;
  size_t segmentsSeen_ = 0;

  long long recoveredTotal_ = 0;
  StreamMessages recoveredRows_;
  std::atomic<long long> diskEnd_{0};
  std::atomic<long long> diskOffset_{0};
};

}  // namespace vlm::streaming
