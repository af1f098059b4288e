/*
 * Stores table rows as versions carrying an insert stamp and a delete stamp, and answers reads by
 * comparing these stamps with a read point. A writer's changes pass through a pending state: new
 * rows form the tail, deleted rows are listed, and a commit restamps both or a rollback takes both
 * away. Replay skips that state and stamps rows with their commit number directly. Columns, stamps
 * and index entries are separate containers addressed by the same row position, so they must grow
 * and shrink together. Compaction first builds a smaller copy and then swaps it in; row ids let
 * older references find a version after it moved.
 */
#include "engine/storage/oltp/mvcc_table.h"

#include <algorithm>

#include "engine/tables/basic_table.h"
#include "engine/tables/column_values.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::oltp {

namespace mvcc_table_detail {

// Tables smaller than this are not compacted: their dead versions cost little, and a
// compaction at nearly every commit would cost more.
constexpr INDEX kMinCompactionRows = 1024;

// Starts with the closing quote because deletePending puts "Write conflict on table '" and the
// table name in front of it.
const char* const kConflict = "': a row was changed by a transaction that committed after this one began.";

// The comma goes in front of a part once there is text before it, so {"a", "b"} gives "a,b" and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}
}  // namespace mvcc_table_detail

using namespace mvcc_table_detail;

// The creation number also seeds lastChangeSeq_, so an empty table already has a "latest" state
// that readers from that number on can share.
MvccTable::MvccTable(std::string name, std::vector<ColumnSpec> columns, std::vector<int> primaryKey,
                     std::vector<IndexSpec> secondary, long long createdSeq)
    : name_(std::move(name)), specs_(std::move(columns)), createdSeq_(createdSeq), lastChangeSeq_(createdSeq) {
  for (const ColumnSpec& c : specs_) {
    names_.push_back(c.name);
    columns_.push_back(column_values::createColumn(c.type, c.scale, 0, 0));
  }
  auto textOf = [&](const std::vector<int>& cols) {
    std::vector<std::string> names;
    for (int c : cols) names.push_back(names_[c]);
    return joined(names);
  };
  // The primary key takes position 0 and the secondary indexes follow. indexSpecs_ and indexes_
  // are filled in the same order, so one index number works for both, and secondary() and
  // deleteCommitted() rely on position 0.
  indexSpecs_.push_back(IndexSpec{true, primaryKey});
  indexSpecs_.insert(indexSpecs_.end(), secondary.begin(), secondary.end());
  for (const IndexSpec& s : indexSpecs_) indexes_.emplace_back(s.columns, s.unique, textOf(s.columns));
}

// Compares names exactly, including case, and returns -1 for an unknown one.
int MvccTable::columnIndex(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

std::vector<IndexSpec> MvccTable::secondary() const { return {indexSpecs_.begin() + 1, indexSpecs_.end()}; }

// Takes the column list by value because it sorts it. Both sides are compared sorted, so {2, 0}
// finds an index on {0, 2}; when two indexes cover the same columns the lower number wins, the
// primary key first.
int MvccTable::indexOn(std::vector<int> columns) const {
  std::sort(columns.begin(), columns.end());
  for (size_t i = 0; i < indexSpecs_.size(); ++i) {
    std::vector<int> own = indexSpecs_[i].columns;
    std::sort(own.begin(), own.end());
    if (own == columns) return static_cast<int>(i);
  }
  return -1;
}

// ---- reading ------------------------------------------------------------------------------

bool MvccTable::visible(INDEX row, ReadPoint at) const {
  // A version with xmin 5 and xmax 9 is seen by readers at 5 to 8, but not at 4 or at 9. The
  // pending stamp is tested by itself because it is larger than a commit number and would
  // otherwise hide the writer's own new rows.
  long long x = xmin_[row];
  if (x == kPendingStamp ? !at.own : x > at.seq) return false;
  long long y = xmax_[row];
  if (y == kLiveStamp) return true;
  // A pending delete hides the row from its writer alone; other readers still see it until the
  // commit.
  if (y == kPendingStamp) return !at.own;
  return y > at.seq;
}

std::vector<INDEX> MvccTable::visibleRows(ReadPoint at) const {
  std::vector<INDEX> out;
  out.reserve(static_cast<size_t>(rows_));
  for (INDEX r = 0; r < rows_; ++r)
    if (visible(r, at)) out.push_back(r);
  return out;
}

INDEX MvccTable::visibleCount(ReadPoint at) const {
  // A reader at or after the last change sees the current committed state, so the kept counter
  // answers without a scan. Older readers need the loop at the end.
  if (at.seq >= lastChangeSeq_) {
    if (!at.own || !hasPending()) return liveCommitted_;
    // A pending row that the same transaction deleted again carries a pending xmax and isn't
    // counted here. The next loop therefore leaves it out too: with 10 live rows, 3 inserted, one
    // of those and two old rows deleted, the result is 10 + 2 - 2 = 10.
    INDEX inserted = 0;
    for (INDEX r = pendingFrom_; r < rows_; ++r) inserted += xmax_[r] == kLiveStamp ? 1 : 0;
    INDEX deleted = 0;
    for (INDEX r : pendingDeleted_) deleted += r < pendingFrom_ ? 1 : 0;
    return liveCommitted_ + inserted - deleted;
  }
  INDEX n = 0;
  for (INDEX r = 0; r < rows_; ++r) n += visible(r, at) ? 1 : 0;
  return n;
}

std::vector<ConstantPtr> MvccTable::gather(const std::vector<INDEX>& rows, const std::vector<int>& columns) const {
  INDEX n = static_cast<INDEX>(rows.size());
  // Consecutive rows are copied as a block.
  bool consecutive = n > 0 && rows.back() - rows.front() == n - 1;
  std::vector<ConstantPtr> out;
  auto take = [&](const VectorPtr& c) {
    out.push_back(consecutive ? c->getSubVector(rows.front(), n) : c->getByIndices(rows.data(), n));
  };
  if (columns.empty()) {
    for (const VectorPtr& c : columns_) take(c);
  } else {
    for (int c : columns) take(columns_[c]);
  }
  return out;
}

TablePtr MvccTable::materialise(const std::vector<INDEX>& rows) const {
  TablePtr t = Util::createTable(names_, gather(rows));
  t->setName(name_);
  return t;
}

// Until the first compaction an id is simply the position. Afterwards ids_ is ascending and can be
// searched by halves: with ids {0, 3, 7}, id 3 is at position 1 and id 4 gives -1.
INDEX MvccTable::positionOf(INDEX id) const {
  if (!compacted_) return id >= 0 && id < rows_ ? id : -1;
  auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  return it != ids_.end() && *it == id ? static_cast<INDEX>(it - ids_.begin()) : -1;
}

MvccTable::View MvccTable::viewOf(const std::vector<INDEX>& rows) const {
  TablePtr table = materialise(rows);
  // Readers share the view (the latest is kept): its columns can't be changed in place.
  static_cast<BasicTable&>(*table).freezeColumns(kStoreColumnsNotAssigned);
  // Without a compaction the positions already are the ids, so the list is taken as it stands.
  if (!compacted_) return View{std::make_shared<const std::vector<INDEX>>(rows), table};
  auto ids = std::make_shared<std::vector<INDEX>>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) (*ids)[i] = ids_[static_cast<size_t>(rows[i])];
  return View{ids, table};
}

MvccTable::View MvccTable::view(ReadPoint at) const {
  // Pending writes of the reader itself rule out the shared view, which holds committed rows and
  // would hide them.
  bool latest = at.seq >= lastChangeSeq_ && (!at.own || !hasPending());
  if (latest) {
    std::lock_guard<std::mutex> guard(viewMutex_);
    // The lock is held while the view is built, so readers arriving together build it once. A
    // compaction need not discard the view, because it holds row ids and a table of its own, not
    // positions.
    if (viewSeq_ != lastChangeSeq_ || !view_.table) {
      view_ = viewOf(visibleRows(ReadPoint{lastChangeSeq_, false}));
      viewSeq_ = lastChangeSeq_;
    }
    return view_;
  }
  return viewOf(visibleRows(at));
}

MvccTable::View MvccTable::lookup(size_t index, const std::string& key, ReadPoint at) const {
  std::vector<INDEX> rows;
  // The index also has entries for deleted versions and for pending ones, so each hit is tested
  // against the read point. The sort then gives row order whatever order the index hands the rows
  // out in.
  indexes_[index].forEach(key, [&](INDEX r) {
    if (visible(r, at)) rows.push_back(r);
  });
  std::sort(rows.begin(), rows.end());
  return viewOf(rows);
}

std::vector<ConstantPtr> MvccTable::snapshotAt(long long seq) const { return gather(visibleRows(ReadPoint{seq, false})); }

std::string MvccTable::keyText(const KeyIndex& index, INDEX row) const {
  std::vector<std::string> parts;
  for (int c : index.columns()) parts.push_back(columns_[c]->getString(row));
  return joined(parts);
}

// ---- writing ------------------------------------------------------------------------------

void MvccTable::appendColumns(const std::vector<ConstantPtr>& values, INDEX rows) {
  INDEX before = rows_;
  // A column that refuses or fails (the memory limit) takes every column back to
  // where it was, so that the columns keep one length.
  auto takeBack = [&](size_t upTo) {
    // The failing column is included because it may have taken some of the rows; the size test
    // passes over a column that took none.
    for (size_t j = 0; j <= upTo; ++j)
      if (columns_[j]->size() > before) columns_[j]->remove(columns_[j]->size() - before);
  };
  for (size_t i = 0; i < columns_.size(); ++i) {
    const ConstantPtr& v = values[i];
    bool ok;
    try {
      // A scalar is appended as one value, so it fits a single new row. With 10 rows before and 3
      // to add, it would leave the column at 11 instead of 13, and the size check below refuses
      // it.
      ok = v->isVector() ? columns_[i]->append(v, 0, rows) : columns_[i]->append(v);
    } catch (...) {
      takeBack(i);
      throw;
    }
    if (!ok || columns_[i]->size() != before + rows) {
      takeBack(i);
      throw RuntimeException("Column '" + names_[i] + "' of table '" + name_ + "' refused the new values.");
    }
  }
  // Raised after the last column has grown, because extendStamps() and indexRows() take rows_ as
  // the new end of the table.
  rows_ += rows;
}

void MvccTable::extendStamps(INDEX first, long long xmin) {
  xmin_.resize(static_cast<size_t>(rows_), xmin);
  xmax_.resize(static_cast<size_t>(rows_), kLiveStamp);
  // Ids are stored once positions and ids can differ. nextId_ goes up with each row and isn't
  // wound back by dropTail(), which keeps ids_ ascending for positionOf().
  if (compacted_)
    for (INDEX r = first; r < rows_; ++r) ids_.push_back(nextId_++);
}

// `rows` is the number of rows that stay, not the number to remove. It also serves after
// extendStamps() failed halfway, when the stamp arrays may not have reached rows_ yet.
void MvccTable::dropTail(INDEX rows) {
  for (const VectorPtr& c : columns_) c->remove(rows_ - rows);
  xmin_.resize(static_cast<size_t>(rows));
  xmax_.resize(static_cast<size_t>(rows));
  if (compacted_) ids_.resize(static_cast<size_t>(std::min<INDEX>(rows, static_cast<INDEX>(ids_.size()))));
  rows_ = rows;
}

void MvccTable::truncateRows(INDEX rows) {
  if (rows >= rows_) return;
  ++truncations_;
  // The entries go first: their keys are computed from the column values that dropTail() removes.
  unindexRows(rows, rows_);
  dropTail(rows);
}

void MvccTable::unindexRows(INDEX from, INDEX to) {
  for (KeyIndex& index : indexes_)
    for (INDEX r = from; r < to; ++r) index.remove(index.keyOf(columns_, r), r);
}

void MvccTable::indexRows(INDEX from, bool check) {
  // Takes back the entries of the new rows that the indexes before `index` hold, and
  // those of rows [from, upTo) in `index` itself, so that a failure leaves no entry of
  // the new rows behind.
  auto takeBack = [&](const KeyIndex* index, INDEX upTo) {
    for (KeyIndex& other : indexes_) {
      // In the failing index, row upTo itself has no entry yet, since the exception came before or
      // during its add; the indexes before it hold entries for the whole batch.
      INDEX end = &other == index ? upTo : rows_;
      for (INDEX q = from; q < end; ++q) other.remove(other.keyOf(columns_, q), q);
      if (&other == index) break;
    }
  };
  for (KeyIndex& index : indexes_) {
    INDEX r = from;
    try {
      // Room for a batch larger than the index at once, instead of a rehash at every doubling.
      size_t batch = static_cast<size_t>(rows_ - from);
      // For example, 5000 new rows for an index with 800 keys reserve room for 5800.
      if (batch > 1024 && batch > index.keyCount()) index.reserve(index.keyCount() + batch);
      for (; r < rows_; ++r) {
        std::string key = index.keyOf(columns_, r);
        // The check comes before the row's own add but after those of earlier rows, so duplicates
        // inside one batch are found as well. A version the writer has deleted is no longer live,
        // which lets an update delete the old row and then append the same key.
        if (check && index.unique()) {
          bool duplicate = false;
          index.forEach(key, [&](INDEX other) { duplicate = duplicate || (other != r && liveForWriter(other)); });
          if (duplicate)
            throw RuntimeException("Duplicate key " + keyText(index, r) + " in unique index '" + index.columnText() +
                                   "' of table '" + name_ + "'.");
        }
        index.add(key, r);
      }
    } catch (...) {
      takeBack(&index, r);
      throw;
    }
  }
}

INDEX MvccTable::appendPending(const std::vector<ConstantPtr>& values, INDEX rows) {
  INDEX first = rows_;
  if (rows == 0) return first;
  // Stands outside the try block because appendColumns() undoes its own partial work; calling
  // dropTail() after it failed would be one undo too many.
  appendColumns(values, rows);
  try {
    extendStamps(first, kPendingStamp);
    indexRows(first, true);
  } catch (...) {
    // The index entries are gone already (a duplicate key, the memory limit): only the
    // rows go.
    dropTail(first);
    throw;
  }
  return first;
}

void MvccTable::deletePending(INDEX id) {
  // A version that a compaction dropped was deleted by a commit.
  INDEX row = positionOf(id);
  if (row < 0) throw RuntimeException("Write conflict on table '" + name_ + kConflict);
  long long& y = xmax_[row];
  if (y == kPendingStamp) return;  // this transaction deleted it already
  // Any other stamp is the number of a commit that deleted this version. The conflict thus shows
  // at the delete itself, not at commit time.
  if (y != kLiveStamp) throw RuntimeException("Write conflict on table '" + name_ + kConflict);
  y = kPendingStamp;
  pendingDeleted_.push_back(row);
}

void MvccTable::rollbackTo(Mark m) {
  // The stamps are restored before the tail is cut, because the list may name pending rows that
  // the cut removes and whose stamps would then be gone.
  for (size_t i = m.deleted; i < pendingDeleted_.size(); ++i) xmax_[pendingDeleted_[i]] = kLiveStamp;
  pendingDeleted_.resize(m.deleted);
  // The lower bound keeps committed rows out of reach, so Mark{0, 0} means "everything pending":
  // with pendingFrom_ at 100 and 107 rows, it cuts back to 100.
  truncateRows(std::max(m.rows, pendingFrom_));
}

MvccTable::PendingChange MvccTable::pendingChange() const {
  PendingChange change;
  // A row that the transaction both inserted and deleted appears in neither part of the change, so
  // the log has no trace of it.
  std::vector<INDEX> deleted;
  for (INDEX r : pendingDeleted_)
    if (r < pendingFrom_) deleted.push_back(r);
  if (!deleted.empty()) change.deletedKeys = gather(deleted, primaryKey());
  std::vector<INDEX> inserted;
  for (INDEX r = pendingFrom_; r < rows_; ++r)
    if (xmax_[r] == kLiveStamp) inserted.push_back(r);
  if (!inserted.empty()) change.inserted = gather(inserted);
  return change;
}

void MvccTable::commitPending(long long seq) {
  if (!hasPending()) return;
  INDEX delta = 0;
  for (INDEX r = pendingFrom_; r < rows_; ++r) {
    xmin_[r] = seq;
    // Inserted and deleted by the same commit: both stamps become seq, so no read point sees the
    // row, and it counts as dead from the start.
    if (xmax_[r] == kPendingStamp) {
      xmax_[r] = seq;
      ++deadVersions_;
    } else {
      ++delta;
    }
  }
  for (INDEX r : pendingDeleted_) {
    // Deleted tail rows were counted in the loop above, so only older rows change the counters
    // here. With 3 rows inserted, one of them deleted again and two old ones deleted, delta is 2 -
    // 2 = 0 and three versions become dead.
    if (r < pendingFrom_) {
      --delta;
      ++deadVersions_;
    }
    xmax_[r] = seq;
  }
  liveCommitted_ += delta;
  lastChangeSeq_ = seq;
  pendingFrom_ = rows_;
  pendingDeleted_.clear();
}

// ---- replay -------------------------------------------------------------------------------

void MvccTable::appendCommitted(const std::vector<ConstantPtr>& columns, INDEX rows, long long seq) {
  if (rows == 0) return;
  INDEX first = rows_;
  appendColumns(columns, rows);
  extendStamps(first, seq);
  indexRows(first, false);
  liveCommitted_ += rows;
  lastChangeSeq_ = std::max(lastChangeSeq_, seq);
  pendingFrom_ = rows_;
}

void MvccTable::deleteCommitted(const std::vector<ConstantPtr>& keys, INDEX rows, long long seq) {
  const KeyIndex& primary = indexes_[0];
  std::vector<VectorPtr> keyColumns;
  for (const ConstantPtr& k : keys) keyColumns.push_back(k.as<Vector>());
  for (INDEX i = 0; i < rows; ++i) {
    std::string key;
    // The key is put together part by part in the order of `keys`, so the columns must come in
    // primary key order to match what the index stores.
    for (const VectorPtr& k : keyColumns) appendKeyPart(*k, i, key);
    primary.forEach(key, [&](INDEX r) {
      // The index may hold several versions of the key; the live one is stamped, and a key without
      // a live version changes nothing. The entries stay, because older readers still look the
      // versions up.
      if (xmax_[r] == kLiveStamp) {
        xmax_[r] = seq;
        --liveCommitted_;
        ++deadVersions_;
      }
    });
  }
  lastChangeSeq_ = std::max(lastChangeSeq_, seq);
}

// ---- compaction ---------------------------------------------------------------------------

bool MvccTable::compactionDue() const {
  // With 3000 rows, 1500 dead versions are not enough and 1501 are.
  return rows_ >= kMinCompactionRows && rows_ >= nextCompactionRows_ && deadVersions_ * 2 > rows_;
}

MvccTable::Compaction MvccTable::prepareCompaction(long long horizon) {
  auto gone = [&](INDEX r) {
    long long y = xmax_[r];
    // A version deleted exactly at the horizon can go too: a reader at that number no longer sees
    // it.
    return y != kLiveStamp && y != kPendingStamp && y <= horizon;
  };
  INDEX droppable = 0;
  for (INDEX r = 0; r < rows_; ++r) droppable += gone(r) ? 1 : 0;
  // The next try waits until the table grew by an eighth and by half its live rows, so
  // that scans and copies cost a few row visits per appended row.
  INDEX live = rows_ - deadVersions_;
  // With 8000 rows of which 5000 are dead, live is 3000 and the next try comes at 8000 + 1500 =
  // 9500 rows. If all 5000 are dropped, it comes at 3000 + 1500 = 4500.
  auto nextTry = [&](INDEX rows) { return rows + std::max({live / 2, rows / 8, kMinCompactionRows}); };
  nextCompactionRows_ = nextTry(rows_);  // also when this try copies nothing or fails
  // Returned as it is, with dropped at 0, it makes applyCompaction() do nothing. At 8000 rows this
  // happens below 2000 droppable versions.
  Compaction c;
  // Mostly versions that open snapshots still read: not worth a copy yet.
  if (droppable == 0 || droppable * 4 < rows_) return c;

  // The versions that stay, and where each old position goes (-1: dropped).
  std::vector<INDEX> keep;
  keep.reserve(static_cast<size_t>(rows_ - droppable));
  c.moved.assign(static_cast<size_t>(rows_), -1);
  for (INDEX r = 0; r < rows_; ++r) {
    // If rows 1 and 3 of five are gone, keep becomes {0, 2, 4} and moved becomes {0, -1, 1, -1,
    // 2}. The order of the rows stays, and with it the ascending order of the ids.
    if (gone(r)) continue;
    c.moved[static_cast<size_t>(r)] = static_cast<INDEX>(keep.size());
    keep.push_back(r);
  }
  INDEX kept = static_cast<INDEX>(keep.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    VectorPtr fresh = column_values::createColumn(specs_[i].type, specs_[i].scale, 0, kept);
    if (kept > 0 && (!fresh->append(columns_[i]->getByIndices(keep.data(), kept), 0, kept) || fresh->size() != kept))
      throw RuntimeException("Compacting table '" + name_ + "' failed: column '" + names_[i] + "' refused its rows.");
    c.columns.push_back(fresh);
  }
  c.xmin.resize(static_cast<size_t>(kept));
  c.xmax.resize(static_cast<size_t>(kept));
  c.ids.resize(static_cast<size_t>(kept));
  for (INDEX i = 0; i < kept; ++i) {
    INDEX r = keep[static_cast<size_t>(i)];
    c.xmin[static_cast<size_t>(i)] = xmin_[r];
    c.xmax[static_cast<size_t>(i)] = xmax_[r];
    c.ids[static_cast<size_t>(i)] = idOf(r);
  }
  // The indexes of the kept rows, built anew from the new columns.
  for (const KeyIndex& old : indexes_) {
    KeyIndex& index = c.indexes.emplace_back(old.columns(), old.unique(), old.columnText());
    // There can't be more distinct keys than the old index had, nor more than there are rows, so
    // the smaller number is room enough.
    index.reserve(std::min(old.keyCount(), static_cast<size_t>(kept)));
    for (INDEX r = 0; r < kept; ++r) index.add(index.keyOf(c.columns, r), r);
  }
  // Counts the kept rows that lie before the pending tail: with keep {0, 2, 4} and the tail
  // starting at old row 4, the new tail starts at 2.
  c.pendingFrom = 0;
  while (c.pendingFrom < kept && keep[static_cast<size_t>(c.pendingFrom)] < pendingFrom_) ++c.pendingFrom;
  c.rowsBefore = rows_;
  c.dropped = rows_ - kept;
  c.horizon = horizon;
  c.nextTry = nextTry(kept);
  return c;
}

INDEX MvccTable::applyCompaction(Compaction&& c) noexcept {
  // The write token was held since the preparation: no row changed.
  if (c.dropped == 0 || c.rowsBefore != rows_) return 0;
  // The ids handed out so far were the positions 0 to rows_ - 1, so the next one is the old row
  // count. This has to be read before rows_ shrinks below.
  if (!compacted_) nextId_ = rows_;
  compacted_ = true;
  for (INDEX& r : pendingDeleted_) r = c.moved[static_cast<size_t>(r)];  // pending deletes are never dropped
  // Swaps leave the old storage in `c`, so it is freed with the caller's object and not here under
  // the exclusive latch.
  columns_.swap(c.columns);
  xmin_.swap(c.xmin);
  xmax_.swap(c.xmax);
  ids_.swap(c.ids);
  indexes_.swap(c.indexes);
  rows_ = static_cast<INDEX>(xmin_.size());
  pendingFrom_ = c.pendingFrom;
  deadVersions_ -= c.dropped;
  // The horizon doesn't go back: versions dropped earlier stay gone, and holdsVersionsOf() must
  // keep refusing readers older than that.
  horizon_ = std::max(horizon_, c.horizon);
  nextCompactionRows_ = c.nextTry;
  return c.dropped;
}

INDEX MvccTable::compact(long long horizon) { return applyCompaction(prepareCompaction(horizon)); }

}  // namespace vlm::oltp
