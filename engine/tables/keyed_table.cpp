#include "engine/tables/keyed_table.h"

#include <algorithm>
#include <unordered_map>

#include "engine/tables/column_values.h"
#include "engine/util/util.h"
#include "engine/values/weighed_write.h"
#include "engine_support/memory_budget.h"

namespace vlm {

KeyedTable::KeyedTable(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names,
                       const std::vector<std::string>& keyNames)
    : KeyedTable(columns, names, keyNames, KEYEDTBL) {}

KeyedTable::KeyedTable(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names,
                       const std::vector<std::string>& keyNames, TABLE_TYPE type, const std::string& timeName)
    : BasicTable(columns, names), type_(type) {
  if (keyNames.empty()) throw RuntimeException("A keyed table needs at least one key column.");
  for (const auto& name : keyNames) {
    INDEX column = getColumnIndex(name);
    if (column < 0) throw RuntimeException("The key column '" + name + "' is not a column of the table.");
    if (isKeyColumn(column)) throw RuntimeException("The key column '" + name + "' is given twice.");
    keyColumns_.push_back(column);
  }
  if (!timeName.empty()) {
    timeColumn_ = getColumnIndex(timeName);
    if (timeColumn_ < 0) throw RuntimeException("The time column '" + timeName + "' is not a column of the table.");
    if (isKeyColumn(timeColumn_)) throw RuntimeException("The time column '" + timeName + "' can't be a key column.");
    checkTimeValues(timeName, *columns_[timeColumn_]);
  }
  std::vector<int> types, scales;
  for (INDEX k : keyColumns_) {
    types.push_back(columns_[k]->getType());
    scales.push_back(columns_[k]->getScale());
  }
  index_ = RowKeyIndex(KeyLayout(types, scales, this->keyNames()));
  index_.build(keyValuesOf(columns_).data(), size());
  // The key columns, taken as a plain table's, can't be changed from outside at all.
  describeColumns();
}

void KeyedTable::checkTimeValues(const std::string& name, const Constant& values) {
  DATA_CATEGORY c = values.getCategory();
  if (c != TEMPORAL && c != INTEGRAL && c != FLOATING)
    throw RuntimeException("The time column '" + name + "' must be temporal or numeric, not " +
                           getDataTypeName(values.getType()) + ".");
}

TablePtr KeyedTable::latest(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names,
                            const std::vector<std::string>& keyNames, const std::string& timeName, TABLE_TYPE type) {
  if (timeName.empty()) throw RuntimeException("A latest keyed table needs a time column.");
  if (type == INDEXEDTBL) return new IndexedTable(columns, names, keyNames, timeName);
  return new KeyedTable(columns, names, keyNames, KEYEDTBL, timeName);
}

bool KeyedTable::notOlder(const ConstantPtr& times, INDEX a, INDEX b) const {
  if (times->isNull(a)) return times->isNull(b);
  if (times->isNull(b)) return true;
  if (times->getCategory() == FLOATING) return times->getDouble(a) >= times->getDouble(b);
  return times->getLong(a) >= times->getLong(b);
}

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

std::vector<const Constant*> KeyedTable::keyValuesOf(const std::vector<ConstantPtr>& values) const {
  std::vector<const Constant*> keys;
  for (INDEX k : keyColumns_) keys.push_back(values[k].get());
  return keys;
}

std::vector<const Constant*> KeyedTable::keyValuesOf(const std::vector<VectorPtr>& columns) const {
  std::vector<const Constant*> keys;
  for (INDEX k : keyColumns_) keys.push_back(columns[k].get());
  return keys;
}

long long KeyedTable::getAllocatedMemory() const {
  auto guard = lockIfShared();
  return BasicTable::getAllocatedMemory() + index_.bytes();
}

ConstantPtr KeyedTable::getInstance(INDEX size) const {
  if (size != 0) return Table::getInstance(size);  // rows of zeros would repeat one key
  std::vector<ConstantPtr> columns;
  for (const auto& column : columns_)
    columns.push_back(column_values::createColumn(column->getType(), column->getScale(), 0, 0));
  return copyOver(columns);
}

TablePtr KeyedTable::copyOver(const std::vector<ConstantPtr>& columns) const {
  std::string timeName = timeColumn_ >= 0 ? names_[timeColumn_] : std::string();
  TablePtr copy = type_ == INDEXEDTBL ? TablePtr(new IndexedTable(columns, names_, keyNames(), timeName))
                                      : TablePtr(new KeyedTable(columns, names_, keyNames(), KEYEDTBL, timeName));
  copy->setName(getName());
  return copy;
}

std::vector<INDEX> KeyedTable::positionsOf(const std::vector<ConstantPtr>& keys) const {
  if (keys.size() != keyColumns_.size())
    throw RuntimeException("The table has " + std::to_string(keyColumns_.size()) + " key columns but " +
                           std::to_string(keys.size()) + " keys were given.");
  INDEX rows = -1;
  std::vector<ConstantPtr> converted;
  for (size_t k = 0; k < keys.size(); ++k) {
    const VectorPtr& column = columns_[keyColumns_[k]];
    const std::string& name = names_[keyColumns_[k]];
    INDEX n = keys[k] ? column_values::rowsOf(keys[k], column->getType()) : -1;
    if (n < 0) throw RuntimeException("The key for column '" + name + "' must be a scalar or a vector.");
    if (rows >= 0 && n != rows) throw RuntimeException("The keys to find have different lengths.");
    rows = n;
    converted.push_back(column_values::toColumnType(keys[k], n, column->getType(), column->getScale(), name));
  }
  std::vector<const Constant*> stored = keyValuesOf(columns_);
  std::vector<INDEX> positions(static_cast<size_t>(rows));
  std::vector<const Constant*> probes;
  for (const ConstantPtr& key : converted) probes.push_back(key.get());
  index_.find(probes.data(), rows, RowKeyIndex::Texts(stored.data(), size()), positions.data());
  return positions;
}

VectorPtr KeyedTable::findRows(const std::vector<ConstantPtr>& keys) const {
  auto guard = lockIfShared();
  std::vector<INDEX> positions = positionsOf(keys);
  const INDEX rows = static_cast<INDEX>(positions.size());
  VectorPtr result = Util::createVector(DT_INT, rows);
  if (rows > 0) result->setInt(0, rows, positions.data());
  return result;
}

std::vector<INDEX> KeyedTable::rowsWithKeys(const std::vector<ConstantPtr>& keys) const {
  auto guard = lockIfShared();
  std::vector<INDEX> rows = positionsOf(keys);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (!rows.empty() && rows.front() < 0) rows.erase(rows.begin());
  return rows;
}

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

bool KeyedTable::append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) {
  INDEX updatedRows = 0;
  return upsert(values, false, insertedRows, updatedRows, errMsg);
}

bool KeyedTable::upsert(std::vector<ConstantPtr>& values, bool ignoreNull, INDEX& insertedRows, std::string& errMsg) {
  INDEX updatedRows = 0;
  return upsert(values, ignoreNull, insertedRows, updatedRows, errMsg);
}

bool KeyedTable::upsert(std::vector<ConstantPtr>& values, bool ignoreNull, INDEX& insertedRows, INDEX& updatedRows,
                        std::string& errMsg) {
  auto guard = lockIfShared();
  insertedRows = 0;
  updatedRows = 0;
  try {
    checkNotReadOnly();
    PreparedRows prepared = prepareRows(values);
    const INDEX rows = prepared.rows;
    const INDEX before = size();
    std::vector<const Constant*> keyValues = keyValuesOf(prepared.values), stored = keyValuesOf(columns_);

    std::vector<std::pair<INDEX, INDEX>> updates;  // (table row, value row)
    std::vector<INDEX> newRows;                    // value rows to append, one per new key
    ConstantPtr times = timeColumn_ >= 0 ? prepared.values[timeColumn_] : ConstantPtr();
    // Of the rows of one key, the last wins; with a time column, the last of the latest.
    std::unordered_map<INDEX, size_t> updateSlot;  // table row -> its entry in updates
    // A new key goes into the index at once, at the row it will have, so that the same key
    // later in the values finds it (its texts, until then, those of its value row); the
    // new keys come out again when the upsert does not go through.
    RowKeyIndex::Texts texts(stored.data(), before);
    texts.addPending(keyValues.data(), &newRows);
    RowKeyIndex::Block block(index_.layout(), rows);
    std::vector<RowWrites> writes;
    try {
      for (INDEX start = 0; start < rows; start += KeyLayout::kBlock) {
        const int n = static_cast<int>(std::min<INDEX>(KeyLayout::kBlock, rows - start));
        block.read(keyValues.data(), start, n);
        index_.reserve(index_.count() + n);
        for (int i = 0; i < n; ++i) {
          const INDEX r = start + i;
          const INDEX row = index_.findOrAdd(block, i, before + static_cast<INDEX>(newRows.size()), texts);
          if (row < 0) {
            newRows.push_back(r);
          } else if (row >= before) {  // a new key given again
            INDEX& chosen = newRows[static_cast<size_t>(row - before)];
            if (!times || notOlder(times, r, chosen)) chosen = r;
          } else if (!times) {
            updates.emplace_back(row, r);
          } else {
            auto [slot, fresh] = updateSlot.emplace(row, updates.size());
            if (fresh) {
              if (isLatest(times, r, row)) updates.emplace_back(row, r);
              else updateSlot.erase(slot);
            } else if (notOlder(times, r, updates[slot->second].second)) {
              updates[slot->second].second = r;
            }
          }
        }
      }

      // Everything the upsert writes is read before the first write: the new rows, and the
      // values each column takes at the rows it updates.
      PreparedRows added;
      if (!newRows.empty()) {
        added.rows = static_cast<INDEX>(newRows.size());
        bool everyRow = added.rows == rows;  // all keys new and distinct: the rows in order
        for (const auto& v : prepared.values)
          added.values.push_back(everyRow || !v->isVector() ? v
                                                            : ConstantPtr(v.cast<Vector>()->getByIndices(
                                                                  newRows.data(), added.rows)));
      }
      writes = rowWrites(prepared.values, updates, ignoreNull);
      long long updateBytes = 0;
      for (const RowWrites& w : writes)
        updateBytes += weighed_write::bytes(*columns_[w.column], *w.values, static_cast<INDEX>(w.positions.size()));
      if (!writes.empty()) detachFromReaders();
      // Room for the updates is held while the new rows go in: that is the step the memory
      // limit may refuse, and it undoes itself. The updates then run without refusals of
      // the limit, so that the upsert is done whole or not at all.
      memory_budget::CountedShare room;
      room.add(updateBytes);
      if (added.rows > 0) appendPrepared(added);
    } catch (...) {
      index_.takeBack(before);
      throw;
    }
    memory_budget::CountOnly unrefused;
    for (const RowWrites& w : writes) column_values::setRows(*columns_[w.column], w.positions, w.values, names_[w.column]);
    insertedRows = static_cast<INDEX>(newRows.size());
    updatedRows = static_cast<INDEX>(updates.size());
    return true;
  } catch (const std::exception& e) {
    return appendFailed(e, errMsg);
  }
}

void KeyedTable::removeRows(const RemovedElements& rows) {
  if (rows.count() == 0) return;
  // Where each row goes is worked out before any column changes; the index follows the
  // columns once they have dropped the rows.
  RowShift shift(rows);
  BasicTable::removeRows(rows);
  index_.remove(shift);
}

void KeyedTable::sortBy(Heap* heap, const ConstantPtr& sortKeys, const ConstantPtr& sortOrder) {
  auto guard = lockIfShared();
  BasicTable::sortBy(heap, sortKeys, sortOrder);
  index_.rebuild(keyValuesOf(columns_).data(), size());
}

bool KeyedTable::clear() {
  auto guard = lockIfShared();
  BasicTable::clear();
  index_.clear();
  return true;
}

std::string KeyedTable::columnChangeRefusal(INDEX index) const {
  if (isReadOnly()) return readOnlyRefusal();
  if (!isKeyColumn(index)) return std::string();
  return "The key column '" + names_[index] + "' of a keyed table can't be updated.";
}

bool KeyedTable::reorderColumns(const std::vector<int>& newOrder) {
  auto guard = lockIfShared();
  BasicTable::reorderColumns(newOrder);
  for (auto& key : keyColumns_)
    key = static_cast<INDEX>(std::find(newOrder.begin(), newOrder.end(), key) - newOrder.begin());
  if (timeColumn_ >= 0)
    timeColumn_ = static_cast<INDEX>(std::find(newOrder.begin(), newOrder.end(), timeColumn_) - newOrder.begin());
  return true;
}

bool KeyedTable::replaceColumn(INDEX index, const ConstantPtr& column) {
  auto guard = lockIfShared();
  if (isKeyColumn(index))
    throw RuntimeException("The key column '" + names_[index] + "' of a keyed table can't be replaced.");
  if (index == timeColumn_ && column) checkTimeValues(names_[index], *column);
  return BasicTable::replaceColumn(index, column);
}

bool KeyedTable::drop(std::vector<int>& columns) {
  auto guard = lockIfShared();
  for (int c : columns) {
    if (isKeyColumn(c))
      throw RuntimeException("The key column '" + names_[c] + "' of a keyed table can't be dropped.");
    if (c == timeColumn_)
      throw RuntimeException("The time column '" + names_[c] + "' of a latest keyed table can't be dropped.");
  }
  BasicTable::drop(columns);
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
