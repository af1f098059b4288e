// The stream table: an append-only table whose rows are messages with consecutive ids
// from 0 (a persisted table goes on from its persisted total). Columns are segmented
// (engine/values/segmented_column.h), so readers take read-only windows onto the rows
// (copies of rows whose storage may still move) under a short hold of the append mutex
// and never block an append for longer than that.
//
// An append converts the values to the column types (a refusal names the column),
// fills the timestamp column, keeps or refuses rows by key for the keyed forms, takes
// consecutive ids, hands the rows to persistence, purges the in-memory cache as its
// policy says and wakes the table's readers (subscriptions). It is refused whole or
// done whole: a refused append (the memory limit's included) keeps no row, id or key.
// A persisted table weighs the writing of the rows with the append, as writing rows
// once accepted is never refused by the memory limit; synchronous persistence writes
// them before they take their ids, so that a failed write refuses the append. An append
// waits for nothing but the append mutex, the lock of a shared table (which a builtin
// reading the table holds for its call) and, for persistence, room in the persistence
// queue (asynchronous) or the write of the append before it (synchronous).
// A writer that builds its rows itself may write them straight into the segments
// (tryAppendWritten, appendInPlace) rather than into vectors the append copies: the copy
// of a batch is a second pass over memory not yet in cache, which costs more than the
// writer's own writes interleaved with its work.
//
// Rows that some reader has not read yet are never purged from memory unless they are
// on disk, where the reader then finds them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/streaming/cache_purge.h"
#include "engine/tables/column_values.h"
#include "engine/tables/table.h"
#include "engine/values/segmented_column.h"

namespace vlm::streaming {

class StreamPersistence;
struct PersistenceOptions;

// A reader of a stream table's messages in id order (a subscription). The table wakes
// it after every append and keeps the rows from nextId() on in memory (or on disk).
class StreamReader {
 public:
  virtual ~StreamReader() = default;
  long long nextId() const noexcept { return nextId_.load(std::memory_order_acquire); }
  void setNextId(long long id) noexcept { nextId_.store(id, std::memory_order_release); }
  // Called after an append, with no lock of the table held. Must not block.
  virtual void onAppend() = 0;

 private:
  std::atomic<long long> nextId_{0};
};
using StreamReaderPtr = std::shared_ptr<StreamReader>;

// Rows of a stream table read for a reader: `rows` messages from id `firstId`.
struct StreamMessages {
  long long firstId = 0;
  INDEX rows = 0;
  std::vector<ConstantPtr> columns;  // one vector per column
};

class StreamTable : public Table {
 public:
  // How a keyed stream table treats a row whose key it has seen.
  enum class KeyMode {
    None,          // every row is kept
    FirstPerKey,   // keyedStreamTable: a row with a known key is dropped
    LatestByTime,  // latestKeyedStreamTable: kept only when its time is later than the key's
  };

  // A table of these columns with `initialRows` null rows (ids 0 .. initialRows - 1),
  // with room for `capacity` rows in memory before its columns grow (up to one
  // segment). Throws RuntimeException for duplicate or invalid names and unusable types.
  StreamTable(const std::vector<std::string>& names, const std::vector<int>& types, const std::vector<int>& scales,
              INDEX initialRows, INDEX capacity = 0);
  ~StreamTable() override;

  // ---- table -------------------------------------------------------------------------
  TABLE_TYPE getTableType() const override { return REALTIMETBL; }
  INDEX size() const override;  // rows in memory
  INDEX columns() const override { return static_cast<INDEX>(names_.size()); }
  const std::string& getColumnName(INDEX index) const override;
  INDEX getColumnIndex(const std::string& name) const override;
  int getColumnType(INDEX index) const override;
  int getColumnScale(INDEX index) const override;
  bool isAppendable() const override { return true; }
  long long getAllocatedMemory() const override;

  // Reads go through one snapshot of the rows in memory (a plain table shared by the
  // reads until the next append), so that one read never mixes two states.
  TablePtr snapshot() override;
  ConstantPtr getColumn(INDEX index) const override;
  using Table::getColumn;
  ConstantPtr getColumnRef(INDEX index) const override { return getColumn(index); }
  ConstantPtr get(INDEX column, INDEX row) const override;
  ConstantPtr get(INDEX index) const override;
  ConstantPtr get(const ConstantPtr& index) const override;
  ConstantPtr getWindow(INDEX colStart, int colLength, INDEX rowStart, int rowLength) const override;
  TablePtr getRows(const ConstantPtr& indexes) const override;
  TablePtr getSubTable(INDEX start, INDEX length) const override;
  ConstantPtr getIterator(const ConstantPtr& self) const override;
  ConstantPtr values() const override;
  std::string getString() const override;
  std::string getString(INDEX row) const override;
  // A plain table with a copy of the rows in memory.
  ConstantPtr getValue() const override;
  ConstantPtr getValue(INDEX capacity) const override;
  using Table::getValue;

  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override;
  using Table::append;
  // An append of `rows` rows (at least one) written straight into the columns'
  // storage: writers[c] writes column c, of a type SegmentedColumn::canBeWritten
  // takes, and is null for the timestamp column, which the append fills with its time
  // as append does. What append does with the same rows as vectors of the columns'
  // types. Declines (false, nothing done) when the append would need more than that —
  // a keyed or persisted table, writers that do not match the columns and the
  // timestamp column as said, a column that refuses the rows (append reports why) —
  // and, unless `waitForLocks`, when it would wait: the table's lock or its append
  // mutex held by another thread past a short spin. With `waitForLocks` it waits for
  // them as append does. Throws the error append reports when the purge that follows
  // fails.
  bool tryAppendWritten(std::span<const ColumnWriter* const> writers, INDEX rows, bool waitForLocks = false);
  // Rows written in place (Table::appendInPlace): each column i whose type is
  // io.types[i], held as fixed-width bytes and not a decimal, gets room in its last
  // segment (the timestamp column never: the append fills it with its time, values[i]
  // unread); then the rows go on as append's would. Not opened for a keyed or persisted
  // table, rows that would not fit one segment, or values not as said; refused (errMsg
  // naming the column) when a column refuses its values or can't grow.
  InPlaceResult appendInPlace(INDEX rows, RowsInPlace& io, const std::vector<ConstantPtr>& values,
                              void (*fill)(void*), void* context, std::string& errMsg) override;
  // A stream table is only appended to: its rows are not updated, its columns not
  // changed in place (t.x = v, t.x[i] = v).
  std::string columnChangeRefusal(INDEX index) const override;
  bool update(std::vector<ConstantPtr>& values, const ConstantPtr& indexes, std::vector<std::string>& colNames,
              std::string& errMsg) override;
  bool remove(const ConstantPtr& indexes, std::string& errMsg) override;
  using Table::remove;
  using Table::update;

  // ---- message ids ---------------------------------------------------------------------
  long long totalRows() const noexcept { return total_.load(std::memory_order_acquire); }  // the next id
  // The end of the rows that readers may be given: every row, except that a table
  // persisted synchronously gives only the rows on disk (a row a reader processed is
  // never lost with the process).
  long long deliverableEnd() const noexcept;
  long long memoryOffset() const;  // the id of the first row in memory
  // The id of the earliest row a reader can still be given: in memory, or in the files
  // of the table's persistence (or of the one disabled since) that reach memory.
  long long earliestId() const;
  // Up to `maxRows` messages from id `from`, copied: from memory, or from disk for a
  // persisted table whose rows left memory. With `splitAt` >= 0, rows of one segment in
  // memory come as read-only windows onto it instead (rows of several are still copied),
  // and rows that run past the end of a segment, with at least `splitAt` of them (and at
  // least one) before it and as many rows in the table after it, are read only up to that
  // end, so that they need no copy. Throws RuntimeException "Messages before id <m> are no
  // longer available." when `from` is neither in memory nor on disk.
  StreamMessages read(long long from, INDEX maxRows, INDEX splitAt = -1) const;

  // ---- settings ------------------------------------------------------------------------
  // The column each append fills with the time of the append (TIMESTAMP or
  // NANOTIMESTAMP). Throws "Column '<c>' does not exist." and type refusals.
  void setTimestampColumn(const std::string& name);
  // The column that value and range filters of subscriptions test.
  void setFilterColumn(const std::string& name);
  int filterColumn() const;
  int timestampColumn() const;
  // Makes the table keyed (before any row is appended).
  void setKeys(KeyMode mode, const std::vector<std::string>& keyColumns, const std::string& timeColumn);

  // ---- persistence and cache purge -------------------------------------------------------
  void enablePersistence(const PersistenceOptions& options, const CachePurgeOptions& purge);
  // Stops writing; the files stay.
  void disablePersistence();
  // Stops writing and deletes the files.
  void clearPersistence();
  void enableCachePurge(const CachePurgeOptions& purge);
  bool isPersisted() const;
  // Whether an append writes its rows to disk before it returns (persisted without
  // asynchronous writing).
  bool persistsSynchronously() const;

  // ---- readers (subscriptions) -------------------------------------------------------------
  // Adds a reader whose first message is `offset`: -1 the next appended, 0 the earliest
  // still available (in memory or on disk), n id n. Sets and returns its start id.
  // Throws "Offset <n> is beyond the last message." (unless `pastEndIsEnd`, which
  // starts such a reader at the end instead) and "Messages before id <m> are no longer
  // available.".
  long long addReader(const StreamReaderPtr& reader, long long offset, bool pastEndIsEnd = false);
  void removeReader(const StreamReader* reader);
  size_t readerCount() const;
  // Sharing a table with subscriptions away is refused.
  std::string unshareRefusal() const override;

  // ---- status --------------------------------------------------------------------------------
  // The property dictionary (getStreamTableProperty) and the persistence dictionary
  // (getPersistenceMeta).
  ConstantPtr propertyDictionary() const;
  ConstantPtr persistenceDictionary() const;
  // The persistence worker of the table (-1 when not persisted).
  int persistenceWorker() const;

 private:
  using Readers = std::vector<StreamReaderPtr>;

  void checkColumn(INDEX index) const;
  // The rows of one append, converted, the timestamp filled.
  column_values::PreparedRows prepareAppend(const std::vector<ConstantPtr>& values) const;
  bool persistedAsynchronously() const;
  // The persistence whose files hold the rows that left memory: the table's, or the
  // one disabled since, whose files stay readable for readers that lag; appendMutex_
  // held.
  const std::shared_ptr<StreamPersistence>& filesLocked() const;
  long long earliestIdLocked() const;
  // The keys a batch of a keyed table saw, with their latest times, until the batch is in.
  using KeyChanges = std::unordered_map<std::string, long long>;
  // The positions of the rows a keyed table keeps (none otherwise); the keys of the kept
  // rows go to `changes`, for commitKeysLocked once the rows are in. appendMutex_ held.
  std::vector<INDEX> keptRows(const std::vector<ConstantPtr>& columns, INDEX rows, KeyChanges& changes) const;
  void commitKeysLocked(KeyChanges& changes);
  // The keys of the rows a keyed table persisted, read back from disk in turn, as
  // keptRows saw them when the rows came; none for a table without keys.
  KeyChanges persistedKeys(const StreamPersistence& persistence) const;
  // An append to a table persisted synchronously, whose rows are in the segments without
  // their ids (so no reader sees them): writes them to `target`, then gives them their
  // ids (from firstId) and commits their keys; when the write fails, takes them back and
  // throws. Answers the readers to wake. Called with syncWriteMutex_ held, which keeps
  // every other append and every switch of persistence out meanwhile.
  std::shared_ptr<const Readers> writeSynchronously(StreamPersistence& target, long long firstId, INDEX rows,
                                                    const std::vector<ConstantPtr>& columns, KeyChanges& keyChanges);
  // Drops rows from memory as the purge policy allows now (the clock is read only when
  // a policy is set: every append asks); appendMutex_ held.
  void purgeLocked();
  // The lowest id some reader still needs from memory; appendMutex_ held.
  long long purgeBoundLocked() const;
  // Takes the snapshot of the rows in memory (cached until the next change).
  TablePtr readSnapshot() const;
  void changedLocked() { ++version_; }
  // Appends `rows` rows of `columns` to the segments; appendMutex_ held.
  void appendLocked(const std::vector<ConstantPtr>& columns, INDEX rows);
  // Calls `appendColumn(c)` for every column, taking back the rows of the columns done
  // (and of those whose `held` entry is set, which hold theirs already) when one throws
  // (the refusal names the column); appendMutex_ held.
  template <class AppendColumn>
  void appendEachLocked(INDEX rows, AppendColumn&& appendColumn, const unsigned char* held = nullptr);
  // Takes the ids of `rows` rows just appended to the segments; answers the first one.
  // appendMutex_ held.
  long long takeIdsLocked(INDEX rows);
  // Takes the ids of `rows` rows appended to the segments without persistence and purges
  // as the policy says; answers the readers to wake. appendMutex_ held.
  std::shared_ptr<const Readers> takeRowsLocked(INDEX rows);
  // Wakes `readers` after an append (no lock held).
  static void wake(const Readers& readers);
  // Whether column c takes the rows a writer writes as `type` in its storage.
  bool takesWritten(size_t c, int type) const;

  std::vector<std::string> names_;
  std::vector<int> types_;
  std::vector<int> scales_;
  std::unordered_map<std::string, INDEX> nameIndex_;

  mutable std::mutex appendMutex_;  // serialises appends, purges, settings and reads of the segments
  std::vector<SegmentedColumn> columns_;
  long long memoryOffset_ = 0;
  std::atomic<long long> total_{0};
  long long version_ = 0;  // changes with every change of the rows in memory
  // Taken before appendMutex_ by the appends to a table persisted synchronously and by
  // the switches of persistence: keeps those appends, each written before its rows take
  // their ids, one at a time and the write mode as it is meanwhile.
  std::mutex syncWriteMutex_;
  std::atomic<int> timestampColumn_{-1};
  std::atomic<int> filterColumn_{-1};
  KeyMode keyMode_ = KeyMode::None;
  std::vector<INDEX> keyColumns_;
  INDEX keyTimeColumn_ = -1;
  std::unordered_map<std::string, long long> keys_;  // key bytes -> latest time (LatestByTime)
  CachePurge purge_;
  std::shared_ptr<StreamPersistence> persistence_;
  // How persistence_ writes, for the checks that need no lock (an append, which takes
  // the lock, reads persistence_ itself); changed with persistence_.
  enum class WriteMode : int { None, Asynchronous, Synchronous };
  std::atomic<WriteMode> writeMode_{WriteMode::None};
  // With synchronous persistence: the ids below it are on disk.
  std::atomic<long long> durableEnd_{0};
  std::shared_ptr<StreamPersistence> disabledPersistence_;  // what clearPersistence still deletes
  std::shared_ptr<const Readers> readers_;

  mutable std::mutex snapshotMutex_;
  mutable TablePtr snapshot_;
  mutable long long snapshotVersion_ = -1;
};

using StreamTablePtr = ObjectPtr<StreamTable>;

// The stream table a value holds, or nullptr when it is not one.
StreamTable* asStreamTable(const ConstantPtr& value);

}  // namespace vlm::streaming
