// A table of the OLTP store: its schema, its rows with their commit stamps, and its
// key indexes (the primary key first, then the secondary indexes).
//
// Rows are only ever appended. A row is visible to a reader at commit sequence S when
// the commit that inserted it (xmin) is at or before S and no commit at or before S
// deleted it (xmax). An update writes a new row version and stamps the old one. The
// transaction that holds the store's write token stamps its rows "pending"; it sees
// them, nobody else does, and its commit turns every pending stamp into its commit
// sequence. Only one transaction writes at a time, so the pending rows are always the
// table's tail.
//
// Compaction: when more than half of the row versions are dead (deleted by a commit),
// the commit that made them so compacts the table in memory: the versions deleted at or
// before the horizon (the oldest snapshot a running transaction or checkpoint still
// reads) are dropped and the others move up. A row version keeps its row id for its
// whole life, so whoever keeps rows across statements (table handles) keeps ids, and
// the table turns them into positions under the latch; an id whose version was dropped
// names a row that a commit deleted. A read point older than the horizon may miss
// versions: `holdsVersionsOf` tells, and such a reader reads at a newer point.
//
// Locking: the caller holds the store latch, shared to read rows, exclusive to change
// them. Schema accessors need no lock.
#pragma once

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/oltp/key_index.h"
#include "engine/tables/table.h"

namespace vlm::oltp {

constexpr long long kLiveStamp = LLONG_MAX;         // xmax of a row that no commit deleted
constexpr long long kPendingStamp = LLONG_MAX - 1;  // stamped by the writing transaction
// The refusal of a change in place of a store table's column: its rows change by update.
inline constexpr const char* kStoreColumnsNotAssigned =
    "The columns of a store table can't be assigned: change its rows with update.";

struct ColumnSpec {
  std::string name;
  int type;
  int scale;
};

struct IndexSpec {
  bool unique;
  std::vector<int> columns;
};

// What a reader sees: the commits up to `seq`, and the pending writes when `own`.
struct ReadPoint {
  long long seq;
  bool own;
};

class MvccTable {
 public:
  MvccTable(std::string name, std::vector<ColumnSpec> columns, std::vector<int> primaryKey,
            std::vector<IndexSpec> secondary, long long createdSeq);

  // ---- schema ---------------------------------------------------------------------
  const std::string& name() const noexcept { return name_; }
  const std::vector<ColumnSpec>& columns() const noexcept { return specs_; }
  const std::vector<std::string>& columnNames() const noexcept { return names_; }
  int columnIndex(const std::string& name) const;
  const std::vector<int>& primaryKey() const noexcept { return indexSpecs_[0].columns; }
  std::vector<IndexSpec> secondary() const;
  // The columns of index `i` (0: the primary key).
  const std::vector<int>& indexColumns(size_t i) const { return indexSpecs_[i].columns; }
  long long createdSeq() const noexcept { return createdSeq_; }
  // Set when the table is dropped: handles refuse to write to it.
  bool dropped() const noexcept { return dropped_; }
  void markDropped() noexcept { dropped_ = true; }

  // ---- reading (store latch shared) ---------------------------------------------------
  INDEX physicalRows() const { return rows_; }
  bool visible(INDEX row, ReadPoint at) const;
  std::vector<INDEX> visibleRows(ReadPoint at) const;
  INDEX visibleCount(ReadPoint at) const;
  // Whether the table still holds every version a reader at `at` sees (false once a
  // compaction dropped versions deleted after `at`).
  bool holdsVersionsOf(ReadPoint at) const { return at.seq >= horizon_; }
  // The row id of the version at a position, and the position of a row id (-1 when
  // that version is gone).
  INDEX idOf(INDEX row) const { return compacted_ ? ids_[static_cast<size_t>(row)] : row; }
  INDEX positionOf(INDEX id) const;
  // The visible rows at `rows` (physical positions) as an in-memory table, or as its
  // columns (of the given column positions; all when empty).
  TablePtr materialise(const std::vector<INDEX>& rows) const;
  std::vector<ConstantPtr> gather(const std::vector<INDEX>& rows, const std::vector<int>& columns = {}) const;
  // What a reader at `at` sees: its rows (row ids, in row order) and their table, whose
  // columns refuse changes in place (kStoreColumnsNotAssigned). The view of the latest
  // commit is kept until the next commit that changes the table.
  struct View {
    std::shared_ptr<const std::vector<INDEX>> rows;
    TablePtr table;
  };
  View view(ReadPoint at) const;
  // The rows visible at `at` whose index-`index` key is `key`, in row order.
  View lookup(size_t index, const std::string& key, ReadPoint at) const;
  // The index whose columns are exactly `columns` (any order), or -1.
  int indexOn(std::vector<int> columns) const;
  const KeyIndex& index(size_t i) const { return indexes_[i]; }
  // The columns of the rows visible at commit `seq` (checkpoints).
  std::vector<ConstantPtr> snapshotAt(long long seq) const;
  // The text of a row's key in messages: the values, joined by commas.
  std::string keyText(const KeyIndex& index, INDEX row) const;
  // The value of one cell (for key texts and tests).
  ConstantPtr cell(int column, INDEX row) const { return columns_[column]->get(row); }

  // ---- writing (store latch exclusive, write token held) ----------------------------
  // Appends `rows` rows (one value per column, in the column's type) as pending rows,
  // checks the unique indexes against every live row and adds the rows to the indexes.
  // A duplicate throws "Duplicate key <k> in unique index '<cols>' of table '<t>'." and
  // leaves the table as it was. Returns the first new row.
  INDEX appendPending(const std::vector<ConstantPtr>& values, INDEX rows);
  // Stamps a visible row (by row id) deleted by the pending transaction. A row that a
  // commit after the reader's snapshot changed is a write conflict (RuntimeException).
  void deletePending(INDEX id);
  // Where the pending writes stand, to go back there when a statement fails.
  struct Mark {
    INDEX rows;
    size_t deleted;
  };
  Mark mark() const { return Mark{rows_, pendingDeleted_.size()}; }
  void rollbackTo(Mark m);
  // Counts the times pending rows were taken away again: row positions read before
  // a change of this count may name other rows now.
  long long truncations() const noexcept { return truncations_; }
  bool hasPending() const { return pendingFrom_ < rows_ || !pendingDeleted_.empty(); }
  // The pending writes as the log records them: the primary-key columns of the
  // committed rows that are deleted, and the columns of the surviving new rows (no
  // columns when there are no such rows).
  struct PendingChange {
    std::vector<ConstantPtr> deletedKeys;
    std::vector<ConstantPtr> inserted;
  };
  PendingChange pendingChange() const;
  // Turns the pending stamps into `seq`.
  void commitPending(long long seq);

  // ---- compaction (write token held) ------------------------------------------------
  // Whether more than half of the row versions are dead (and the table has grown enough
  // since the last try that the tries cost a few row visits per appended row).
  bool compactionDue() const;
  // The table without the versions deleted at or before `horizon`: new columns, stamps,
  // ids and indexes, built under the shared latch while readers go on (nothing when the
  // droppable versions are fewer than a quarter: most dead ones are still read by open
  // snapshots). Throws when the new storage cannot be made; the table is unchanged then.
  struct Compaction {
    INDEX dropped = 0;
    INDEX rowsBefore = 0;
    INDEX pendingFrom = 0;
    INDEX nextTry = 0;
    long long horizon = 0;
    memory_budget::CountedVector<INDEX> moved;  // new position of each old one, -1 when dropped
    std::vector<VectorPtr> columns;
    memory_budget::CountedVector<long long> xmin, xmax;
    memory_budget::CountedVector<INDEX> ids;
    std::vector<KeyIndex> indexes;
  };
  Compaction prepareCompaction(long long horizon);
  // Puts the prepared table in place (store latch exclusive); returns the versions dropped.
  INDEX applyCompaction(Compaction&& compaction) noexcept;
  // Both at once (recovery, where nobody reads).
  INDEX compact(long long horizon);
  INDEX deadVersions() const noexcept { return deadVersions_; }

  // ---- replay (store latch exclusive) -----------------------------------------------
  // Rows committed at `seq` (from the log or a snapshot).
  void appendCommitted(const std::vector<ConstantPtr>& columns, INDEX rows, long long seq);
  // Deletes, at `seq`, the live rows whose primary keys are the rows of `keys`.
  void deleteCommitted(const std::vector<ConstantPtr>& keys, INDEX rows, long long seq);

 private:
  bool liveForWriter(INDEX row) const { return xmax_[row] == kLiveStamp; }
  void appendColumns(const std::vector<ConstantPtr>& values, INDEX rows);
  // Stamps (and ids) for the rows appended from `first` on; drops the rows from `rows` on.
  void extendStamps(INDEX first, long long xmin);
  void dropTail(INDEX rows);
  void truncateRows(INDEX rows);
  // The view of rows at these positions: their table and their row ids.
  View viewOf(const std::vector<INDEX>& rows) const;
  // Adds rows [from, rows_) to the indexes; with `check`, a unique key held by another
  // live row throws (the rows' entries are removed again first).
  void indexRows(INDEX from, bool check);
  void unindexRows(INDEX from, INDEX to);

  std::string name_;
  std::vector<ColumnSpec> specs_;
  std::vector<std::string> names_;
  long long createdSeq_;
  bool dropped_ = false;
  // The indexes' columns ([0] the primary key), fixed at creation: schema readers take
  // them without the latch, while a compaction replaces the indexes themselves.
  std::vector<IndexSpec> indexSpecs_;

  // The columns are engine vectors and, like the stamps, ids and indexes, count
  // against the memory limit.
  std::vector<VectorPtr> columns_;
  memory_budget::CountedVector<long long> xmin_;
  memory_budget::CountedVector<long long> xmax_;
  INDEX rows_ = 0;
  std::vector<KeyIndex> indexes_;  // [0] is the primary key

  INDEX pendingFrom_ = 0;               // rows from here on are pending
  std::vector<INDEX> pendingDeleted_;   // rows stamped deleted by the pending transaction
  long long lastChangeSeq_ = 0;         // the last commit that changed the table
  INDEX liveCommitted_ = 0;             // rows visible at that commit
  long long truncations_ = 0;

  bool compacted_ = false;         // row ids differ from positions (ids_ holds them)
  memory_budget::CountedVector<INDEX> ids_;  // row id of each position, ascending, once compacted
  INDEX nextId_ = 0;               // the id of the next appended row, once compacted
  long long horizon_ = 0;          // versions deleted at or before this commit are gone
  INDEX deadVersions_ = 0;         // versions deleted by a commit
  INDEX nextCompactionRows_ = 0;   // no compaction before the table holds this many rows

  mutable std::mutex viewMutex_;  // readers share the latch, so the cached view has its own lock
  mutable long long viewSeq_ = -1;
  mutable View view_;
};

}  // namespace vlm::oltp
