/*
 * Keeps the rows of a table unique by key. index_ maps the bytes of a key to a stored position,
 * and gaps_ lists, rising, the stored positions of removed rows, so that a removal need not
 * renumber every key; rowOf and storedOf translate between stored positions and row numbers.
 * upsert splits incoming rows into updates and new keys, appends the new ones, then overwrites the
 * old. Whatever moves or removes rows must bring index_ and gaps_ along, and whatever moves
 * columns must bring keyColumns_ and timeColumn_ along.
 */
#include "engine/tables/keyed_table.h"

#include <algorithm>
#include <iterator>

#include "engine/tables/column_keys.h"
#include "engine/tables/column_values.h"
#include "engine/util/util.h"
#include "engine/values/weighed_write.h"
#include "engine_support/memory_budget.h"

namespace vlm {

KeyedTable::KeyedTable(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names,
                       const std::vector<std::string>& keyNames)
    : KeyedTable(columns, names, keyNames, KEYEDTBL) {}

// The order of `keyNames` becomes the order of keyColumns_, and with it the order in which values
// are joined into a key and in which findRows expects them. An empty `timeName` leaves the table
// without a time column, which the other methods see as a negative timeColumn_.
KeyedTable::KeyedTable(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names,
                       const std::vector<std::string>& keyNames, TABLE_TYPE type, const std::string& timeName)
    : BasicTable(columns, names), type_(type) {
  if (keyNames.empty()) throw RuntimeException("A keyed table needs at least one key column.");
  for (const auto& name : keyNames) {
    INDEX column = getColumnIndex(name);
    if (column < 0) throw RuntimeException("The key column '" + name + "' is not a column of the table.");
    // keyColumns_ holds only the columns of the names before this one, so finding the column there
    // means a repeat.
    if (isKeyColumn(column)) throw RuntimeException("The key column '" + name + "' is given twice.");
    keyColumns_.push_back(column);
  }
  if (!timeName.empty()) {
    timeColumn_ = getColumnIndex(timeName);
    if (timeColumn_ < 0) throw RuntimeException("The time column '" + timeName + "' is not a column of the table.");
    if (isKeyColumn(timeColumn_)) throw RuntimeException("The time column '" + timeName + "' can't be a key column.");
    checkTimeValues(timeName, *columns_[timeColumn_]);
  }
  // Throws when two of the given rows share a key, so a table that starts with repeated keys is
  // never built.
  rebuildIndex();
  // The key columns, taken as a plain table's, can't be changed from outside at all.
  describeColumns();
}

// Lets through just the categories that isLatest and notOlder can order: FLOATING is compared
// there as double, everything else as long long.
void KeyedTable::checkTimeValues(const std::string& name, const Constant& values) {
  DATA_CATEGORY c = values.getCategory();
  if (c != TEMPORAL && c != INTEGRAL && c != FLOATING)
    throw RuntimeException("The time column '" + name + "' must be temporal or numeric, not " +
                           getDataTypeName(values.getType()) + ".");
}

// Any `type` other than INDEXEDTBL gives a KEYEDTBL.
TablePtr KeyedTable::latest(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names,
                            const std::vector<std::string>& keyNames, const std::string& timeName, TABLE_TYPE type) {
  if (timeName.empty()) throw RuntimeException("A latest keyed table needs a time column.");
  if (type == INDEXEDTBL) return new IndexedTable(columns, names, keyNames, timeName);
  return new KeyedTable(columns, names, keyNames, KEYEDTBL, timeName);
}

// Compares two incoming rows of one key. A null time counts as older than any other, and a tie
// answers true, so that the later row `a` wins: times 5 and 5 give true, null against 3 gives
// false, null against null true.
bool KeyedTable::notOlder(const ConstantPtr& times, INDEX a, INDEX b) const {
  if (times->isNull(a)) return times->isNull(b);
  if (times->isNull(b)) return true;
  if (times->getCategory() == FLOATING) return times->getDouble(a) >= times->getDouble(b);
  return times->getLong(a) >= times->getLong(b);
}

// The same order as notOlder, but between incoming row `from` and the table's own row `row`, which
// is a row number and not a stored position. An equal time replaces the stored row.
bool KeyedTable::isLatest(const ConstantPtr& times, INDEX from, INDEX row) const {
  if (timeColumn_ < 0) return true;
  const VectorPtr& stored = columns_[timeColumn_];
  if (times->isNull(from)) return stored->isNull(row);
  if (stored->isNull(row)) return true;
  if (stored->getCategory() == FLOATING) return times->getDouble(from) >= stored->getDouble(row);
  return times->getLong(from) >= stored->getLong(row);
}

bool KeyedTable::isKeyColumn(INDEX column) const {
  return std::find(keyColumns_.begin(), keyColumns_.end(), column) != keyColumns_.end();
}

int KeyedTable::getKeyColumnIndex(int index) const {
  if (index < 0 || index >= getKeyColumnCount())
    throw RuntimeException("The key column number " + std::to_string(index) + " is outside the table's " +
                           std::to_string(getKeyColumnCount()) + " key columns.");
  return keyColumns_[index];
}

std::vector<std::string> KeyedTable::keyNames() const {
  std::vector<std::string> names;
  for (INDEX k : keyColumns_) names.push_back(names_[k]);
  return names;
}

// Every key in index_ and every key looked up is made here, through readers set to the column's
// type and scale, so equal values meet as equal bytes. `keyValues` must be in the order of
// keyColumns_, not in table order.
std::vector<std::string> KeyedTable::keysOf(const std::vector<ConstantPtr>& keyValues, INDEX rows) const {
  std::vector<ColumnKeys> readers;
  for (size_t k = 0; k < keyColumns_.size(); ++k) {
    const VectorPtr& column = columns_[keyColumns_[k]];
    readers.emplace_back(keyValues[k], column->getType(), column->getScale(), rows, names_[keyColumns_[k]]);
  }
  std::vector<std::string> keys(rows);
  for (INDEX r = 0; r < rows; ++r)
    for (const auto& reader : readers) reader.appendKey(r, keys[r]);
  return keys;
}

// Reads the keys of all rows afresh and numbers them from 0 without gaps, so stored position and
// row number are the same again. This costs a pass over the whole table, and a repeated key
// throws.
void KeyedTable::rebuildIndex() {
  index_.clear();
  std::vector<INDEX>().swap(gaps_);
  std::vector<ConstantPtr> keyColumns;
  for (INDEX k : keyColumns_) keyColumns.push_back(columns_[k]);
  std::vector<std::string> keys = keysOf(keyColumns, size());
  for (INDEX r = 0; r < size(); ++r) {
    auto [it, fresh] = index_.emplace(keys[r], r);
    if (!fresh)
      throw RuntimeException("The rows " + std::to_string(it->second) + " and " + std::to_string(r) +
                             " of the keyed table have the same key.");
  }
}

// Only an empty instance is keyed; with rows asked for, the general Table one is given.
ConstantPtr KeyedTable::getInstance(INDEX size) const {
  if (size != 0) return Table::getInstance(size);  // rows of zeros would repeat one key
  std::vector<ConstantPtr> columns;
  for (const auto& column : columns_)
    columns.push_back(column_values::createColumn(column->getType(), column->getScale(), 0, 0));
  return copyOver(columns);
}

// `columns` holds one column per column of this table, in its order. The constructor indexes them
// anew, so this throws when their rows repeat a key.
TablePtr KeyedTable::copyOver(const std::vector<ConstantPtr>& columns) const {
  std::string timeName = timeColumn_ >= 0 ? names_[timeColumn_] : std::string();
  TablePtr copy = type_ == INDEXEDTBL ? TablePtr(new IndexedTable(columns, names_, keyNames(), timeName))
                                      : TablePtr(new KeyedTable(columns, names_, keyNames(), KEYEDTBL, timeName));
  copy->setName(getName());
  return copy;
}

// Answers one INT per key asked for: its row number, or -1 when the table has no such key. A key
// asked for twice gets the same row twice.
VectorPtr KeyedTable::findRows(const std::vector<ConstantPtr>& keys) const {
  auto guard = lockIfShared();
  if (keys.size() != keyColumns_.size())
    throw RuntimeException("The table has " + std::to_string(keyColumns_.size()) + " key columns but " +
                           std::to_string(keys.size()) + " keys were given.");
  // -1 until the first key gives the number of rows. The constructor refuses a table without key
  // columns, so after the loop it is 0 or more.
  INDEX rows = -1;
  std::vector<ConstantPtr> converted;
  for (size_t k = 0; k < keys.size(); ++k) {
    const VectorPtr& column = columns_[keyColumns_[k]];
    const std::string& name = names_[keyColumns_[k]];
    INDEX n = keys[k] ? column_values::rowsOf(keys[k], column->getType()) : -1;
    if (n < 0) throw RuntimeException("The key for column '" + name + "' must be a scalar or a vector.");
    if (rows >= 0 && n != rows) throw RuntimeException("The keys to find have different lengths.");
    rows = n;
    // Converted first, as an INT given for a LONG key column has to be looked up as the LONG it
    // equals.
    converted.push_back(column_values::toColumnType(keys[k], n, column->getType(), column->getScale(), name));
  }
  std::vector<std::string> hashKeys = keysOf(converted, rows);
  std::vector<int> positions(rows);
  for (INDEX r = 0; r < rows; ++r) {
    auto it = index_.find(hashKeys[r]);
    positions[r] = it == index_.end() ? -1 : rowOf(it->second);
  }
  VectorPtr result = Util::createVector(DT_INT, rows);
  if (rows > 0) result->setInt(0, rows, positions.data());
  return result;
}

// Works out what each column gets from `updates`, pairs of (table row, value row), without writing
// anything. Key columns are left out, as an updated row already has that key. For updates (4,0)
// and (7,2) and a column {null, 1, 9}, ignoreNull gives position 7 the value 9; without it,
// positions 4 and 7 get null and 9. A column with nothing left to write gets no entry.
std::vector<KeyedTable::RowWrites> KeyedTable::rowWrites(const std::vector<ConstantPtr>& values,
                                                          const std::vector<std::pair<INDEX, INDEX>>& updates,
                                                          bool ignoreNull) const {
  std::vector<RowWrites> writes;
  if (updates.empty()) return writes;
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (isKeyColumn(static_cast<INDEX>(c))) continue;
    const ConstantPtr& value = values[c];
    RowWrites w{static_cast<INDEX>(c), {}, value};
    if (value->isScalar()) {
      // One value for every row (a null one changes nothing with ignoreNull).
      if (ignoreNull && value->isNull()) continue;
      // The value stays a scalar beside a list of many positions; only vectors are cut down to one
      // value per position.
      for (const auto& [row, from] : updates) w.positions.push_back(row);
    } else {
      std::vector<INDEX> from;
      for (const auto& [row, at] : updates) {
        if (ignoreNull && value->isNull(at)) continue;
        w.positions.push_back(row);
        from.push_back(at);
      }
      if (from.empty()) continue;
      w.values = value.cast<Vector>()->getByIndices(from.data(), static_cast<INDEX>(from.size()));
    }
    writes.push_back(std::move(w));
  }
  return writes;
}

// `newRows` must name keys that are distinct and not yet in index_: emplace would leave an
// existing entry alone, and the undo below would then erase it.
void KeyedTable::appendNewKeys(const PreparedRows& added, const std::vector<std::string>& keys,
                               const std::vector<INDEX>& newRows) {
  if (added.rows == 0) return;
  // The keys go in first, each at the row it will have, and come out again when the rows
  // can't be appended.
  const INDEX before = size();
  // Declared outside the try so that the undo knows how many keys went in; one whose emplace threw
  // is not among them.
  size_t indexed = 0;
  try {
    // storedOf steps past removed positions, so none is used again: with 4 rows and gap 4, the
    // next row is stored at 5.
    for (; indexed < newRows.size(); ++indexed) index_.emplace(keys[newRows[indexed]], storedOf(before + static_cast<INDEX>(indexed)));
    appendPrepared(added);
  } catch (...) {
    for (size_t i = 0; i < indexed; ++i) index_.erase(keys[newRows[i]]);
    throw;
  }
}

// Rows whose key is already there overwrite the old row, nulls included, and are not counted in
// insertedRows.
bool KeyedTable::append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) {
  INDEX updatedRows = 0;
  return upsert(values, false, insertedRows, updatedRows, errMsg);
}

bool KeyedTable::upsert(std::vector<ConstantPtr>& values, bool ignoreNull, INDEX& insertedRows, std::string& errMsg) {
  INDEX updatedRows = 0;
  return upsert(values, ignoreNull, insertedRows, updatedRows, errMsg);
}

// Takes the rows in three stages: each is matched by key to a table row or a new slot, then all
// values to write are gathered, and only then is the table changed. A failure is reported through
// appendFailed instead of being thrown.
bool KeyedTable::upsert(std::vector<ConstantPtr>& values, bool ignoreNull, INDEX& insertedRows, INDEX& updatedRows,
                        std::string& errMsg) {
  auto guard = lockIfShared();
  // Zeroed here and set only after the last write, so a failed upsert reports no rows.
  insertedRows = 0;
  updatedRows = 0;
  try {
    checkNotReadOnly();
    PreparedRows prepared = prepareRows(values);
    INDEX rows = prepared.rows;
    std::vector<ConstantPtr> keyValues;
    for (INDEX k : keyColumns_) keyValues.push_back(prepared.values[k]);
    std::vector<std::string> keys = keysOf(keyValues, rows);

    std::vector<std::pair<INDEX, INDEX>> updates;  // (table row, value row)
    std::vector<INDEX> newRows;                    // value rows to append, one per new key
    std::unordered_map<std::string, size_t> newSlot;
    ConstantPtr times = timeColumn_ >= 0 ? prepared.values[timeColumn_] : ConstantPtr();
    // Of the rows of one key, the last wins; with a time column, the last of the latest.
    std::unordered_map<INDEX, size_t> updateSlot;  // table row -> its entry in updates
    for (INDEX r = 0; r < rows; ++r) {
      auto known = index_.find(keys[r]);
      if (known != index_.end()) {
        const INDEX row = rowOf(known->second);
        if (!times) {
          // Without a time column each row of a repeated key gets its own entry, so updatedRows
          // counts them all. Their order must stay that of the input, as the last is to win; with
          // ignoreNull, a 5 followed by a null leaves 5.
          updates.emplace_back(row, r);
          continue;
        }
        // With a time column a table row has at most one entry in `updates`. A row older than the
        // stored one gives its slot back, else the slot would point at an entry that was never
        // added. With stored time 10 and incoming times 8, 12, 11, the 8 is dropped, 12 gets the
        // entry and 11 loses to it.
        auto [slot, fresh] = updateSlot.emplace(row, updates.size());
        if (fresh) {
          if (isLatest(times, r, row)) updates.emplace_back(row, r);
          else updateSlot.erase(slot);
        } else if (notOlder(times, r, updates[slot->second].second)) {
          updates[slot->second].second = r;
        }
        continue;
      }
      // A winning later row takes over the slot of the first, so new keys are appended in the
      // order they first came: keys A, B, A give newRows {2, 1}.
      auto [slot, fresh] = newSlot.emplace(keys[r], newRows.size());
      if (fresh)
        newRows.push_back(r);
      else if (!times || notOlder(times, r, newRows[slot->second]))
        newRows[slot->second] = r;
    }

    // Everything the upsert writes is read before the first write: the new rows, and the
    // values each column takes at the rows it updates.
    PreparedRows added;
    if (!newRows.empty()) {
      added.rows = static_cast<INDEX>(newRows.size());
      // Equal counts mean that no row was an update or a repeat, so newRows is 0, 1, 2 and so on,
      // and the vectors can be used without picking rows out.
      bool everyRow = added.rows == rows;  // all keys new and distinct: the rows in order
      for (const auto& v : prepared.values)
        added.values.push_back(everyRow || !v->isVector() ? v
                                                          : ConstantPtr(v.cast<Vector>()->getByIndices(
                                                                newRows.data(), added.rows)));
    }
    std::vector<RowWrites> writes = rowWrites(prepared.values, updates, ignoreNull);
    long long updateBytes = 0;
    for (const RowWrites& w : writes)
      updateBytes += weighed_write::bytes(*columns_[w.column], *w.values, static_cast<INDEX>(w.positions.size()));
    // Needed only when existing rows are overwritten; an upsert that writes no old cell skips it.
    if (!writes.empty()) detachFromReaders();
    // Room for the updates is held while the new rows and their keys go in: that is the
    // step the memory limit may refuse, and it undoes itself. The updates then run
    // without refusals of the limit, so that the upsert is done whole or not at all.
    {
      memory_budget::CountedShare room;
      room.add(updateBytes);
      appendNewKeys(added, keys, newRows);
    }
    memory_budget::CountOnly unrefused;
    for (const RowWrites& w : writes) column_values::setRows(*columns_[w.column], w.positions, w.values, names_[w.column]);
    insertedRows = static_cast<INDEX>(newRows.size());
    // Counts matched rows, even those for which ignoreNull left nothing to write.
    updatedRows = static_cast<INDEX>(updates.size());
    return true;
  } catch (const std::exception& e) {
    return appendFailed(e, errMsg);
  }
}

// Takes off the gaps below `stored`, which must not be a gap itself. With gaps {2, 5}, stored 3 is
// row 2 and stored 6 is row 4.
INDEX KeyedTable::rowOf(INDEX stored) const noexcept {
  if (gaps_.empty()) return stored;
  return stored - static_cast<INDEX>(std::lower_bound(gaps_.begin(), gaps_.end(), stored) - gaps_.begin());
}

// The inverse of rowOf: with gaps {2, 5}, row 2 has only the first gap before it and is stored at
// 3, row 4 has both and is stored at 6. A row number just past the end works too, as appendNewKeys
// needs.
INDEX KeyedTable::storedOf(INDEX row) const noexcept {
  if (gaps_.empty()) return row;
  // The gaps before the row's stored position are those with no more rows before them
  // than the row has: gap j has gaps_[j] - j rows before it, which never falls as j grows.
  size_t lo = 0, hi = gaps_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (gaps_[mid] - static_cast<INDEX>(mid) <= row) lo = mid + 1;
    else hi = mid;
  }
  return row + static_cast<INDEX>(lo);
}

void KeyedTable::renumberIndex() noexcept {
  if (gaps_.empty()) return;
  // rowOf reads gaps_, so every entry must be translated before the gaps are dropped.
  for (auto& entry : index_) entry.second = rowOf(entry.second);
  std::vector<INDEX>().swap(gaps_);
}

// What needs memory is prepared before the columns change; afterwards the keys are erased and the
// new gaps swapped in. If BasicTable::removeRows throws, index_ and gaps_ still fit the old rows.
void KeyedTable::removeRows(const RemovedElements& rows) {
  if (rows.count() == 0) return;
  // Read before any column changes: the keys of the removed rows (for them alone, and let
  // go at once: the limit counts them but does not refuse them), and the gaps once the
  // rows are gone.
  std::vector<INDEX> removed;
  removed.reserve(static_cast<size_t>(rows.count()));
  for (const ElementRange& range : rows.ranges())
    for (INDEX row = range.start; row < range.end; ++row) removed.push_back(row);
  std::vector<std::string> keys;
  {
    memory_budget::CountOnly unrefused;
    std::vector<ConstantPtr> keyValues;
    for (INDEX k : keyColumns_)
      keyValues.push_back(columns_[k]->getByIndices(removed.data(), static_cast<INDEX>(removed.size())));
    keys = keysOf(keyValues, static_cast<INDEX>(removed.size()));
  }
  std::vector<INDEX> gaps;
  gaps.reserve(gaps_.size() + removed.size());
  // Translated with the old gaps, as the row numbers are those before the removal. storedOf keeps
  // rising order, which the merge relies on. With gaps {2, 5}, removing row 2 adds stored 3; gaps
  // {2, 3, 5} then make stored 6 row 3.
  for (INDEX& row : removed) row = storedOf(row);
  std::merge(gaps_.begin(), gaps_.end(), removed.begin(), removed.end(), std::back_inserter(gaps));
  BasicTable::removeRows(rows);
  for (const std::string& key : keys) index_.erase(key);
  gaps_.swap(gaps);
  // (Stored positions stay far below the largest INDEX as well.)
  const long long gapCount = static_cast<long long>(gaps_.size());
  // Renumbering visits every key, so it waits until the gaps are many for the table's size: at
  // 8000 rows, until there are more than 2024.
  if (gapCount > size() / 8 + 1024 || size() + gapCount > (1LL << 30)) renumberIndex();
}

// Sorting moves rows without regard to stored positions, so no index entry can be kept.
void KeyedTable::sortBy(Heap* heap, const ConstantPtr& sortKeys, const ConstantPtr& sortOrder) {
  auto guard = lockIfShared();
  BasicTable::sortBy(heap, sortKeys, sortOrder);
  rebuildIndex();
}

bool KeyedTable::clear() {
  auto guard = lockIfShared();
  BasicTable::clear();
  // Emptied together with the gaps, so that the next rows are stored from 0 on.
  index_.clear();
  std::vector<INDEX>().swap(gaps_);
  return true;
}

// An empty answer means that the column may be changed. A key changed in place would leave index_
// with the old key for that row.
std::string KeyedTable::columnChangeRefusal(INDEX index) const {
  if (isReadOnly()) return readOnlyRefusal();
  if (!isKeyColumn(index)) return std::string();
  return "The key column '" + names_[index] + "' of a keyed table can't be updated.";
}

// newOrder[i] is the old number of the column that is now i, so a column's new number is where its
// old one stands: with {2, 0, 1}, key column 0 becomes 1. The entries of keyColumns_ keep their
// own order, so the keys in index_ stay valid without a rebuild.
bool KeyedTable::reorderColumns(const std::vector<int>& newOrder) {
  auto guard = lockIfShared();
  BasicTable::reorderColumns(newOrder);
  for (auto& key : keyColumns_)
    key = static_cast<INDEX>(std::find(newOrder.begin(), newOrder.end(), key) - newOrder.begin());
  if (timeColumn_ >= 0)
    timeColumn_ = static_cast<INDEX>(std::find(newOrder.begin(), newOrder.end(), timeColumn_) - newOrder.begin());
  return true;
}

// A new time column must pass the constructor's check again, or later upserts could not compare
// times. A key column is refused because index_ was built from its values.
bool KeyedTable::replaceColumn(INDEX index, const ConstantPtr& column) {
  auto guard = lockIfShared();
  if (isKeyColumn(index))
    throw RuntimeException("The key column '" + names_[index] + "' of a keyed table can't be replaced.");
  if (index == timeColumn_ && column) checkTimeValues(names_[index], *column);
  return BasicTable::replaceColumn(index, column);
}

bool KeyedTable::drop(std::vector<int>& columns) {
  auto guard = lockIfShared();
  // All columns are checked before any is dropped, so a refusal leaves the table as it was.
  for (int c : columns) {
    if (isKeyColumn(c))
      throw RuntimeException("The key column '" + names_[c] + "' of a keyed table can't be dropped.");
    if (c == timeColumn_)
      throw RuntimeException("The time column '" + names_[c] + "' of a latest keyed table can't be dropped.");
  }
  BasicTable::drop(columns);
  // Sorted and without repeats, so that lower_bound counts each dropped column once. Dropping {3,
  // 1, 1} gives {1, 3}: column 4 becomes 2 and column 2 becomes 1.
  std::vector<int> gone = columns;
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  for (auto& key : keyColumns_)
    key -= static_cast<INDEX>(std::lower_bound(gone.begin(), gone.end(), key) - gone.begin());
  if (timeColumn_ >= 0)
    timeColumn_ -= static_cast<INDEX>(std::lower_bound(gone.begin(), gone.end(), timeColumn_) - gone.begin());
  return true;
}

}  // namespace vlm
