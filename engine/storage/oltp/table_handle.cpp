/*
 * Gives a connection a table whose rows come from one read point and whose changes run as
 * statements of that connection. Reads go through readKept, which checks that the store is open,
 * takes the core's shared latch and moves the read point on when the table no longer holds its
 * versions. The result is cached in view_ under viewMutex_ until refreshView drops it. Update and
 * remove turn positions in that cached view into row ids, pass them to the connection and then
 * refresh, so later reads start from a new read point.
 */
#include "engine/storage/oltp/table_handle.h"

#include <shared_mutex>

#include "engine/storage/oltp/connection_state.h"
#include "engine/storage/oltp/store_core.h"
#include "engine/tables/column_values.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::oltp {

// The read point comes from the member connection_, since the parameter has been moved from by
// then; this relies on connection_ being declared before at_.
StoreTableHandle::StoreTableHandle(std::shared_ptr<ConnectionState> connection, std::shared_ptr<MvccTable> table)
    : connection_(std::move(connection)), table_(std::move(table)), at_(connection_->readPoint()) {
  name_ = table_->name();
}

// view_ arrives filled, so view() reads nothing more, and subset_ keeps indexedRows from answering
// for the whole table.
StoreTableHandle::StoreTableHandle(std::shared_ptr<ConnectionState> connection, std::shared_ptr<MvccTable> table,
                                   ReadPoint at, MvccTable::View rows)
    : connection_(std::move(connection)), table_(std::move(table)), at_(at), subset_(true), view_(std::move(rows)) {
  name_ = table_->name();
}

void StoreTableHandle::checkColumn(INDEX index) const {
  if (index < 0 || index >= columns())
    throw RuntimeException("Column " + std::to_string(index) + " is outside the table's " +
                           std::to_string(columns()) + " columns.");
}

const std::string& StoreTableHandle::getColumnName(INDEX index) const {
  checkColumn(index);
  return table_->columns()[index].name;
}

int StoreTableHandle::getColumnType(INDEX index) const {
  checkColumn(index);
  return table_->columns()[index].type;
}

int StoreTableHandle::getColumnScale(INDEX index) const {
  checkColumn(index);
  return table_->columns()[index].scale;
}

template <class Read>
auto StoreTableHandle::readKept(Read&& read) const {
  // The latch is free while a new read point is taken, so the versions may be dropped again in
  // between; the loop tests each new point under the latch before reading.
  for (;;) {
    connection_->core().checkOpen();
    {
      std::shared_lock<std::shared_mutex> latch(connection_->core().latch());
      if (table_->holdsVersionsOf(at_)) return read(at_);
    }
    // Not under the latch: the connection takes its own lock before the latch.
    at_ = connection_->readPoint();
  }
}

// The reference is to view_ itself, so it must not be used after refreshView, which replaces it. A
// null view_.table means nothing has been read yet.
const MvccTable::View& StoreTableHandle::view() const {
  std::lock_guard<std::mutex> guard(viewMutex_);
  if (!view_.table) {
    view_ = readKept([&](ReadPoint at) {
      // Taken under the same latch as the rows, so that rowIds can tell whether the table was
      // truncated after this read.
      viewTruncations_ = table_->truncations();
      return table_->view(at);
    });
  }
  return view_;
}

INDEX StoreTableHandle::size() const {
  std::lock_guard<std::mutex> guard(viewMutex_);
  // Without a cached view the visible rows are only counted, not materialised. Calling view() here
  // would lock viewMutex_ a second time.
  if (view_.table) return static_cast<INDEX>(view_.rows->size());
  return readKept([&](ReadPoint at) { return table_->visibleCount(at); });
}

ConstantPtr StoreTableHandle::getColumn(INDEX index) const {
  checkColumn(index);
  return view().table->getColumn(index);
}

std::string StoreTableHandle::columnChangeRefusal(INDEX) const { return kStoreColumnsNotAssigned; }

ConstantPtr StoreTableHandle::getValue() const { return view().table->getValue(); }

void StoreTableHandle::refreshView() {
  ReadPoint at = connection_->readPoint();
  std::lock_guard<std::mutex> guard(viewMutex_);
  at_ = at;
  // A handle made by an index lookup stands for the whole table from here on. viewTruncations_ can
  // stay as it is, because the next view() sets it along with the rows.
  subset_ = false;
  view_ = MvccTable::View{};
}

std::vector<INDEX> StoreTableHandle::rowIds(const ConstantPtr& indexes) const {
  const MvccTable::View& v = view();
  {
    std::shared_lock<std::shared_mutex> read(connection_->core().latch());
    // Row ids read before a truncation are refused rather than applied to the table as it is now.
    if (table_->truncations() != viewTruncations_)
      throw RuntimeException("Table '" + table_->name() + "' changed since it was read; read it again.");
  }
  const std::vector<INDEX>& all = *v.rows;
  if (!indexes || indexes->isNothing() || (indexes->getType() == DT_VOID)) return all;
  std::vector<INDEX> rows;
  INDEX n = indexes->size();
  rows.reserve(static_cast<size_t>(n));
  for (INDEX i = 0; i < n; ++i) {
    // Positions become ids in the order given, duplicates included: with ids {3, 7, 9}, positions
    // {2, 0} give {9, 3}, and position 3 throws.
    long long p = indexes->isScalar() ? indexes->getLong() : indexes->getLong(i);
    if (p < 0 || p >= static_cast<long long>(all.size()))
      throw RuntimeException("Row " + std::to_string(p) + " is outside the table's " + std::to_string(all.size()) +
                             " rows.");
    rows.push_back(all[static_cast<size_t>(p)]);
  }
  return rows;
}

bool StoreTableHandle::append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) {
  connection_->core().checkOpen();  // a store of a stopped runtime refuses all use, not only the rows
  try {
    std::vector<int> types, scales;
    for (const ColumnSpec& c : table_->columns()) {
      types.push_back(c.type);
      scales.push_back(c.scale);
    }
    column_values::PreparedRows prepared = column_values::prepareRows(values, table_->columnNames(), types, scales);
    connection_->insert(table_, prepared.values, prepared.rows);
    insertedRows = prepared.rows;
    refreshView();
    return true;
  } catch (const std::exception& e) {
    return appendFailed(e, errMsg);
  }
}

bool StoreTableHandle::update(std::vector<ConstantPtr>& values, const ConstantPtr& indexes,
                              std::vector<std::string>& colNames, std::string& errMsg) {
  try {
    if (values.size() != colNames.size())
      throw RuntimeException("An update needs one value per column name.");
    std::vector<INDEX> rows = rowIds(indexes);
    INDEX n = static_cast<INDEX>(rows.size());
    // With no rows to change this succeeds before the column names are checked, and the read point
    // stays where it was.
    if (n == 0) return true;
    const std::vector<ColumnSpec>& specs = table_->columns();
    std::vector<ConstantPtr> newValues(specs.size());
    for (size_t i = 0; i < colNames.size(); ++i) {
      int c = table_->columnIndex(colNames[i]);
      if (c < 0) throw RuntimeException("Column '" + colNames[i] + "' does not exist.");
      ConstantPtr v = column_values::toColumnType(values[i], n, specs[c].type, specs[c].scale, specs[c].name);
      if (v->isScalar()) v = Util::createRepeatingVector(v, n);
      if (!v || !v->isVector() || v->size() != n)
        throw RuntimeException("The new values of column '" + specs[c].name + "' must be one per updated row.");
      // Indexed by table column, not by place in colNames; a name given twice keeps its last
      // value.
      newValues[c] = v;
    }
    // The columns not set keep the values of the old versions.
    const MvccTable::View& v = view();
    std::vector<INDEX> positions;
    // The view's columns are read by position, while the store is told row ids, so both lists are
    // needed and must run in the same order: entry k of each names the same row.
    if (indexes && !indexes->isNothing() && indexes->getType() != DT_VOID) {
      for (INDEX i = 0; i < n; ++i) positions.push_back(indexes->isScalar() ? indexes->getIndex() : indexes->getIndex(i));
    } else {
      for (INDEX i = 0; i < n; ++i) positions.push_back(i);
    }
    for (size_t c = 0; c < specs.size(); ++c)
      if (!newValues[c])
        newValues[c] = v.table->getColumn(static_cast<INDEX>(c)).as<Vector>()->getByIndices(positions.data(), n);
    connection_->update(table_, rows, newValues);
    refreshView();
    return true;
  } catch (const MemoryException&) {
    throw;  // the memory limit surfaces as itself (MemoryError in Python), not as a refusal
  } catch (const std::exception& e) {
    errMsg = e.what();
    return false;
  }
}

// A failure is rethrown after the refresh, not turned into an error text as update and remove do.
void StoreTableHandle::changeAsOne(void (*change)(void*), void* context) {
  try {
    connection_->asOneStatement(table_, [&] { change(context); });
  } catch (...) {
    refreshView();  // the rows written meanwhile are gone again
    throw;
  }
  refreshView();
}

bool StoreTableHandle::remove(const ConstantPtr& indexes, std::string& errMsg) {
  try {
    std::vector<INDEX> rows = rowIds(indexes);
    // An empty selection sends nothing to the connection, but the view is still refreshed.
    if (!rows.empty()) connection_->remove(table_, rows);
    refreshView();
    return true;
  } catch (const MemoryException&) {
    throw;  // the memory limit surfaces as itself (MemoryError in Python), not as a refusal
  } catch (const std::exception& e) {
    errMsg = e.what();
    return false;
  }
}

// A null result means that the index cannot answer, not that no row matches; a lookup without
// matches still returns a handle.
TablePtr StoreTableHandle::indexedRows(const std::vector<std::string>& names, const std::vector<ConstantPtr>& values) const {
  if (subset_ || names.empty() || names.size() != values.size()) return TablePtr();
  std::vector<int> columns;
  for (const std::string& n : names) {
    int c = table_->columnIndex(n);
    if (c < 0) return TablePtr();
    columns.push_back(c);
  }
  int index = table_->indexOn(columns);
  if (index < 0) return TablePtr();
  std::string key;
  // Key parts follow the index's column order, not the caller's: for index columns (0, 1) and
  // names that gave {1, 0}, values[1] is appended first, then values[0].
  for (int c : table_->indexColumns(static_cast<size_t>(index))) {
    size_t i = static_cast<size_t>(std::find(columns.begin(), columns.end(), c) - columns.begin());
    const ColumnSpec& spec = table_->columns()[c];
    const ConstantPtr& value = values[i];
    if (!value || !value->isScalar()) return TablePtr();
    try {
      ConstantPtr typed = column_values::toColumnType(value, 1, spec.type, spec.scale, spec.name);
      VectorPtr one = column_values::createColumn(spec.type, spec.scale, 0, 1);
      if (!one->append(typed) || one->size() != 1) return TablePtr();
      appendKeyPart(*one, 0, key);
    } catch (const std::exception&) {
      return TablePtr();  // not of the column's type: the ordinary comparison decides
    }
  }
  // The rows are read at once: their versions are there now.
  std::lock_guard<std::mutex> guard(viewMutex_);
  // readKept may move past the old read point, so the point that the rows were really read at is
  // captured for the new handle.
  ReadPoint at{};
  long long truncations = 0;
  MvccTable::View rows = readKept([&](ReadPoint kept) {
    at = kept;
    truncations = table_->truncations();
    return table_->lookup(static_cast<size_t>(index), key, kept);
  });
  auto* handle = new StoreTableHandle(connection_, table_, at, std::move(rows));
  // view() skips its read for a filled view and would never set this, leaving rowIds to compare
  // against 0.
  handle->viewTruncations_ = truncations;
  return handle;
}

}  // namespace vlm::oltp
