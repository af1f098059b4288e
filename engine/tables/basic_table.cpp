#include "engine/tables/basic_table.h"

#include <algorithm>
#include <numeric>
#include <typeinfo>

#include "engine/tables/column_names.h"
#include "engine/tables/column_values.h"
#include "engine/tables/fixed_column_room.h"
#include "engine/tables/row_positions.h"
#include "engine/tables/row_sort.h"
#include "engine/util/util.h"
#include "engine/values/fixed_vector.h"
#include "engine/values/text_vector.h"
#include "engine/values/vector_storage.h"
#include "engine/values/weighed_write.h"
#include "engine_support/exceptions.h"

namespace vlm::basic_table_detail {

std::string formName(const ConstantPtr& v) { return getDataFormName(v->getForm()); }

// Row count of a list of new columns: the length of the vectors (which must agree), 1
// when every column is a scalar, 0 for no columns.
INDEX commonLength(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names) {
  INDEX rows = -1;
  size_t first = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    const ConstantPtr& c = columns[i];
    if (!c) throw RuntimeException("The column '" + names[i] + "' is an empty value.");
    if (!c->isVector()) continue;
    if (rows < 0) {
      rows = c->size();
      first = i;
    } else if (c->size() != rows) {
      throw RuntimeException("All columns of a table must have the same length: column '" + names[i] + "' has " +
                             std::to_string(c->size()) + " rows, column '" + names[first] + "' has " +
                             std::to_string(rows) + ".");
    }
  }
  if (rows >= 0) return rows;
  return columns.empty() ? 0 : 1;
}

// Whether a table may keep `column` as it is: a vector that nothing else holds, whose
// storage is its own (not a window onto another vector) and that no producer rewrites.
// Any other is copied, so that no later change to the vector given reaches the table.
bool givenAway(const ConstantPtr& column) {
  return !column || !column->isVector() ||
         (column->refCount() == 1 && !column->isStatic() && !column->isPooled() &&
          !static_cast<const Vector&>(*column).isView());
}

// A sort key given by name or as a vector; orders are one BOOL or one per key.
struct SortKey {
  ConstantPtr values;
  int type;
  int scale;
  std::string name;
  bool ascending;
};

std::vector<bool> readOrders(const ConstantPtr& order, size_t keys) {
  if (!order || order->getType() == DT_VOID) return std::vector<bool>(keys, true);
  if (order->getType() != DT_BOOL || !(order->isScalar() || order->isVector()))
    throw RuntimeException("The sort order must be a BOOL scalar or vector (true for ascending).");
  if (order->isScalar()) return std::vector<bool>(keys, order->getBool() != 0);
  if (static_cast<size_t>(order->size()) != keys)
    throw RuntimeException("The sort order gives " + std::to_string(order->size()) + " directions for " +
                           std::to_string(keys) + " sort keys.");
  std::vector<bool> orders(keys);
  for (size_t i = 0; i < keys; ++i) orders[i] = order->getBool(static_cast<INDEX>(i)) != 0;
  return orders;
}

}  // namespace vlm::basic_table_detail

namespace vlm {

using namespace basic_table_detail;

BasicTable::BasicTable(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names) {
  if (columns.size() != names.size())
    throw RuntimeException("A table needs one name per column: " + std::to_string(names.size()) + " names for " +
                           std::to_string(columns.size()) + " columns.");
  column_names::checkUnique(names);
  size_ = commonLength(columns, names);
  for (size_t i = 0; i < columns.size(); ++i) {
    columns_.push_back(adoptColumn(columns[i], size_, names[i]));
  }
  names_ = names;
  rebuildNameIndex();
  for (size_t i = 0; i < columns_.size(); ++i) columns_[i]->holdAsColumn(names_[i], columnChangeRefusal(static_cast<INDEX>(i)));
}

BasicTable::~BasicTable() {
  for (const VectorPtr& column : columns_)
    if (column) column->releaseAsColumn();
}

void BasicTable::setColumnObject(INDEX index, VectorPtr column) {
  VectorPtr& slot = columns_[index];
  column->holdAsColumn(names_[index], columnChangeRefusal(index));
  if (slot) slot->releaseAsColumn();
  slot = std::move(column);
}

void BasicTable::describeColumns() const {
  for (size_t i = 0; i < columns_.size(); ++i)
    columns_[i]->describeAsColumn(names_[i], columnChangeRefusal(static_cast<INDEX>(i)));
}

void BasicTable::freezeColumns(const std::string& refusal) {
  auto guard = lockIfShared();
  frozenRefusal_ = refusal;
  describeColumns();
}

VectorPtr BasicTable::adoptColumn(const ConstantPtr& column, INDEX rows, const std::string& name) const {
  if (!column) throw RuntimeException("The column '" + name + "' is an empty value.");
  VectorPtr vector;
  if (column->isScalar()) {
    vector = Util::createRepeatingVector(column, rows);
    if (!vector)
      throw RuntimeException("The column '" + name + "' can't be made from a " +
                             getDataTypeName(column->getType()) + " scalar.");
  } else if (column->isVector()) {
    if (column->size() != rows)
      throw RuntimeException("The column '" + name + "' has " + std::to_string(column->size()) +
                             " rows but the table has " + std::to_string(rows) + ".");
    vector = column.as<Vector>();
    bool shared = std::any_of(columns_.begin(), columns_.end(), [&](const VectorPtr& c) { return c == vector; });
    if (shared) vector = vector->getValue().as<Vector>();
  }
  if (!vector)
    throw RuntimeException("The column '" + name + "' must be a vector or a scalar, not a " + formName(column) + ".");
  return vector;
}

void BasicTable::rebuildNameIndex() {
  nameIndex_.clear();
  if (names_.size() <= kNamesSearched) return;  // found by comparing them in turn
  for (size_t i = 0; i < names_.size(); ++i) nameIndex_[names_[i]] = static_cast<INDEX>(i);
}

void BasicTable::checkColumnSizes() const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i]->size() != size_)
      throw RuntimeException("The column '" + names_[i] + "' has " + std::to_string(columns_[i]->size()) +
                             " rows but the table has " + std::to_string(size_) +
                             "; the column was resized outside the table.");
}

TablePtr BasicTable::copyOver(const std::vector<ConstantPtr>& columns) const {
  TablePtr copy = new BasicTable(columns, names_);
  copy->setName(getName());
  return copy;
}

ConstantPtr BasicTable::getValue() const { return getValue(size_); }

ConstantPtr BasicTable::getValue(INDEX capacity) const {
  auto guard = lockIfShared();
  std::vector<ConstantPtr> copies;
  for (const auto& column : columns_) {
    ConstantPtr copy = column->getValue();
    if (capacity > size_) copy.cast<Vector>()->reserve(capacity);
    copies.push_back(copy);
  }
  return copyOver(copies);
}

ConstantPtr BasicTable::getColumn(INDEX index) const {
  auto guard = lockIfShared();  // the reference is counted before a writer can replace it
  checkColumnIndex(index);
  // The column may be changed through the reference, its storage moved: no published
  // view may go on borrowing it.
  if (publication_.inUse()) publication_.retract();
  return columns_[index];
}

void BasicTable::makeReadOnly() {
  auto guard = lockIfShared();
  Table::makeReadOnly();
  describeColumns();  // a change in place from outside refuses too
}

TablePtr BasicTable::snapshot() {
  if (!isSharedTable()) return this;
  if (TablePtr view = publication_.view()) return view;
  auto guard = lockIfShared();
  if (TablePtr view = publication_.view()) return view;
  checkColumnSizes();
  if (publication_.publish(columns_, names_, size_, getName())) return publication_.view();
  std::vector<ConstantPtr> columns(columns_.begin(), columns_.end());
  TablePtr view = new BasicTable(columns, names_);
  view->setName(getName());
  return view;
}

bool BasicTable::heldElsewhere(const Vector& column) const {
  // A reader's view still shows its rows, or the column is itself a view onto another
  // vector's storage (a read-only window: a message of a stream table).
  if (publication_.shown(&column) || column.isView()) return true;
  return (column.sharedByTables() || isSharedTable()) && column.refCount() > 1;
}

void BasicTable::detachColumn(INDEX index) {
  const VectorPtr& column = columns_[index];
  if (heldElsewhere(*column)) {
    setColumnObject(index, column->getValue().cast<Vector>());
  } else if (column->sharedByTables()) {
    column->markSharedByTables(false);  // the other tables have let it go: it is this table's alone
  }
}

void BasicTable::detachFromReaders() {
  if (publication_.inUse()) publication_.retract();
  for (INDEX i = 0; i < columns(); ++i) detachColumn(i);
}

ConstantPtr BasicTable::columnToChange(INDEX index) {
  auto guard = lockIfShared();
  checkColumnIndex(index);
  checkColumnChangeable(index);
  if (publication_.inUse()) publication_.retract();
  detachColumn(index);
  return columns_[index];
}

ConstantPtr BasicTable::columnToChange(INDEX index, const ConstantPtr& window, const ConstantPtr& copy) {
  auto guard = lockIfShared();
  checkColumnIndex(index);
  checkColumnChangeable(index);
  VectorPtr& column = columns_[index];
  if (column.get() != window.get() || !copy || !copy->isVector() || copy->size() != column->size() ||
      copy->getType() != column->getType())
    return columnToChange(index);
  if (publication_.inUse()) publication_.retract();
  setColumnObject(index, copy.cast<Vector>());
  return columns_[index];
}

VectorPtr BasicTable::shareColumn(INDEX index) const {
  if (isSharedTable()) return VectorPtr();  // other sessions append to it under its lock
  checkColumnIndex(index);
  const VectorPtr& column = columns_[index];
  // Held by this table alone (or already shared by tables only): nothing outside the
  // tables can change it in place without copying it first.
  if (!column->sharedByTables() && column->refCount() > 1) return VectorPtr();
  column->markSharedByTables(true);
  return column;
}

void BasicTable::prepareColumnsForAppend(const std::vector<ConstantPtr>& values, INDEX rows) {
  bool shared = isSharedTable();
  bool pinned = publication_.inUse();  // a published view or a reader's window holds columns
  for (size_t i = 0; i < columns_.size(); ++i) {
    const VectorPtr& column = columns_[i];
    const Constant& value = *values[i];
    bool heldElsewhere = (shared || column->sharedByTables()) &&
                         column->refCount() > 1 + publication_.referencesTo(column.get());
    bool mustStay = pinned && !column->appendFitsInPlace(value, rows) && publication_.shown(column.get());
    // A view onto another vector's storage never grows.
    if (heldElsewhere || mustStay || column->isView()) {
      setColumnObject(static_cast<INDEX>(i), column->copyWithRoomFor(value, rows));
    } else if (column->sharedByTables()) {
      column->markSharedByTables(false);  // the other tables have let it go: it is this table's alone
    }
  }
}

void BasicTable::republishAfterAppend() {
  if (!publication_.published()) return;
  if (!isSharedTable()) return publication_.retract();
  try {
    publication_.publish(columns_, names_, size_, getName());
  } catch (...) {
    publication_.retract();  // readers then make a view under the lock
  }
}

ConstantPtr BasicTable::get(INDEX column, INDEX row) const {
  auto guard = lockIfShared();
  checkColumnIndex(column);
  checkRowIndex(row);
  return columns_[column]->get(row);
}

long long BasicTable::getAllocatedMemory() const {
  long long bytes = sizeof(*this);
  for (size_t i = 0; i < columns_.size(); ++i) bytes += columns_[i]->getAllocatedMemory() + names_[i].capacity();
  return bytes;
}

const std::string& BasicTable::getColumnName(INDEX index) const {
  checkColumnIndex(index);
  return names_[index];
}

void BasicTable::setColumnName(INDEX index, const std::string& name) {
  auto guard = lockIfShared();
  checkNotReadOnly();
  if (publication_.inUse()) publication_.retract();
  checkColumnIndex(index);
  std::vector<std::string> names = names_;
  names[index] = name;
  column_names::checkUnique(names);
  names_.swap(names);
  rebuildNameIndex();
  columns_[index]->describeAsColumn(names_[index], columnChangeRefusal(index));
}

INDEX BasicTable::getColumnIndex(const std::string& name) const {
  if (names_.size() <= kNamesSearched) {
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return static_cast<INDEX>(i);
    return -1;
  }
  auto it = nameIndex_.find(name);
  return it == nameIndex_.end() ? -1 : it->second;
}

int BasicTable::getColumnType(INDEX index) const {
  checkColumnIndex(index);
  return columns_[index]->getType();
}

int BasicTable::getColumnScale(INDEX index) const {
  checkColumnIndex(index);
  return columns_[index]->getScale();
}

// ---- structural edits ------------------------------------------------------------------

bool BasicTable::join(const std::vector<ConstantPtr>& columns) {
  std::vector<std::string> names;
  for (size_t i = 0; i < columns.size(); ++i) {
    const Vector* v = columns[i] ? dynamic_cast<const Vector*>(columns[i].get()) : nullptr;
    names.push_back(v && !v->getName().empty() ? v->getName() : "col" + std::to_string(columns_.size() + i));
  }
  return join(columns, names);
}

bool BasicTable::join(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names) {
  auto guard = lockIfShared();
  checkNotReadOnly();
  if (publication_.inUse()) publication_.retract();
  if (columns.size() != names.size())
    throw RuntimeException("Joining columns needs one name per column: " + std::to_string(names.size()) +
                           " names for " + std::to_string(columns.size()) + " columns.");
  std::vector<std::string> allNames = names_;
  allNames.insert(allNames.end(), names.begin(), names.end());
  column_names::checkUnique(allNames);
  INDEX rows = columns_.empty() ? commonLength(columns, names) : size_;
  std::vector<VectorPtr> added;
  for (size_t i = 0; i < columns.size(); ++i) {
    VectorPtr column = adoptColumn(columns[i], rows, names[i]);
    // a vector joined twice in one call is copied the second time
    for (const auto& a : added)
      if (a == column) column = column->getValue().as<Vector>();
    added.push_back(column);
  }
  columns_.insert(columns_.end(), added.begin(), added.end());
  names_.swap(allNames);
  size_ = rows;
  rebuildNameIndex();
  for (size_t i = columns_.size() - added.size(); i < columns_.size(); ++i)
    columns_[i]->holdAsColumn(names_[i], columnChangeRefusal(static_cast<INDEX>(i)));
  return true;
}

bool BasicTable::clear() {
  auto guard = lockIfShared();
  checkNotReadOnly();
  detachFromReaders();
  for (auto& column : columns_) column->clear();
  size_ = 0;
  return true;
}

bool BasicTable::reorderColumns(const std::vector<int>& newOrder) {
  auto guard = lockIfShared();
  checkNotReadOnly();
  if (publication_.inUse()) publication_.retract();
  std::vector<int> sorted = newOrder;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> identity(columns_.size());
  std::iota(identity.begin(), identity.end(), 0);
  if (sorted != identity)
    throw RuntimeException("A new column order must list every column position of the table exactly once.");
  std::vector<VectorPtr> columns;
  std::vector<std::string> names;
  for (int i : newOrder) {
    columns.push_back(columns_[i]);
    names.push_back(names_[i]);
  }
  columns_.swap(columns);
  names_.swap(names);
  rebuildNameIndex();
  return true;
}

bool BasicTable::replaceColumn(INDEX index, const ConstantPtr& column) {
  auto guard = lockIfShared();
  checkNotReadOnly();
  if (publication_.inUse()) publication_.retract();
  checkColumnIndex(index);
  VectorPtr old = columns_[index];
  columns_[index] = nullptr;  // the old column may come back as the new one without a copy
  VectorPtr replacement;
  try {
    replacement = adoptColumn(givenAway(column) ? column : column->getValue(), size_, names_[index]);
  } catch (...) {
    columns_[index] = old;
    throw;
  }
  columns_[index] = old;
  setColumnObject(index, std::move(replacement));
  return true;
}

bool BasicTable::drop(std::vector<int>& columns) {
  auto guard = lockIfShared();
  checkNotReadOnly();
  if (publication_.inUse()) publication_.retract();
  std::vector<bool> dropped(columns_.size(), false);
  for (int i : columns) {
    checkColumnIndex(i);
    dropped[i] = true;
  }
  std::vector<VectorPtr> keptColumns;
  std::vector<std::string> keptNames;
  std::vector<VectorPtr> droppedColumns;
  for (size_t i = 0; i < columns_.size(); ++i) {
    (dropped[i] ? droppedColumns : keptColumns).push_back(columns_[i]);
    if (!dropped[i]) keptNames.push_back(names_[i]);
  }
  columns_.swap(keptColumns);
  names_.swap(keptNames);
  for (const VectorPtr& column : droppedColumns) column->releaseAsColumn();
  if (columns_.empty()) size_ = 0;
  rebuildNameIndex();
  return true;
}

// ---- rows ------------------------------------------------------------------------------

bool BasicTable::directRows(const std::vector<ConstantPtr>& values, INDEX& rows) const {
  if (values.size() != columns_.size() || values.empty()) return false;
  rows = -1;
  for (size_t i = 0; i < values.size(); ++i) {
    const Constant* value = values[i].get();
    const Vector& column = *columns_[i];
    if (!value || !value->isVector() || value->getType() != column.getType()) return false;
    // Only decimals carry a scale (asked of them alone: a row at a time, every call counts).
    if (isDecimalType(column.getType()) && value->getScale() != column.getScale()) return false;
    if (rows >= 0 && value->size() != rows) return false;
    rows = value->size();
    // A column resized outside the table takes the general path, which reports it.
    if (column.size() != size_) return false;
    // A column of this table is held by the table besides the list: a value held once
    // (a writer's own buffer) is none of them.
    if (value->refCount() > 1)
      for (const VectorPtr& own : columns_)
        if (value == own.get()) return false;  // appended to itself: the general path copies it
  }
  return true;
}

BasicTable::PreparedRows BasicTable::prepareRows(const std::vector<ConstantPtr>& values) const {
  PreparedRows direct;
  if (directRows(values, direct.rows)) {
    direct.values = values;
    return direct;
  }
  std::vector<int> types, scales;
  for (const auto& column : columns_) {
    types.push_back(column->getType());
    scales.push_back(column->getScale());
  }
  PreparedRows prepared = column_values::prepareRows(values, names_, types, scales);
  // A column appended to itself (a table appended to itself) is read from a copy.
  for (ConstantPtr& value : prepared.values)
    for (const auto& column : columns_)
      if (value.get() == column.get()) value = value->getValue();
  return prepared;
}

void BasicTable::appendPrepared(const PreparedRows& rows) { appendColumns(rows.values, rows.rows); }

void BasicTable::appendColumns(const std::vector<ConstantPtr>& values, INDEX rows) {
  checkColumnSizes();
  appendCheckedColumns(values, rows);
}

void BasicTable::appendCheckedColumns(const std::vector<ConstantPtr>& values, INDEX rows) {
  if (rows == 0) return;
  // The columns grow together first; the pages past their rows are asked for afterwards.
  vector_storage::PagesAheadAfterwards pagesAhead;
  prepareColumnsForAppend(values, rows);
  // A column that refuses, or fails (out of memory), takes back what the columns
  // before it took, so every column keeps the table's length.
  for (size_t i = 0; i < columns_.size(); ++i) {
    const ConstantPtr& value = values[i];
    bool ok;
    try {
      ok = value->isVector() ? columns_[i]->append(value, 0, rows) : columns_[i]->append(value);
    } catch (...) {
      cutBackColumns(i + 1);
      throw;
    }
    if (!ok || columns_[i]->size() != size_ + rows) {
      cutBackColumns(i + 1);
      throw RuntimeException("The column '" + names_[i] + "' refused the appended values.");
    }
  }
  size_ += rows;
  republishAfterAppend();
}

namespace {

using fixed_column_room::Width;

// The column classes appendOwnBuffers copies into without a virtual call.
enum class SameClass : char { Other, Long, Int, Double, Text };

// Classes are told apart by the address of their type information: the comparison of
// type_info objects may compare names, and a miss here only costs the general call.
SameClass sameClassOf(const Vector& column) {
  const std::type_info* type = &typeid(column);
  if (type == &typeid(FixedVector<long long>)) return SameClass::Long;
  if (type == &typeid(FixedVector<int>)) return SameClass::Int;
  if (type == &typeid(FixedVector<double>)) return SameClass::Double;
  if (type == &typeid(TextVector<StringStore>)) return SameClass::Text;
  return SameClass::Other;
}

// The length of a vector of the class `kind`, read without a virtual call.
INDEX sameClassSize(SameClass kind, const Constant& v) {
  switch (kind) {
    case SameClass::Long:
      return static_cast<const FixedVector<long long>&>(v).FixedVector<long long>::size();
    case SameClass::Int:
      return static_cast<const FixedVector<int>&>(v).FixedVector<int>::size();
    case SameClass::Double:
      return static_cast<const FixedVector<double>&>(v).FixedVector<double>::size();
    case SameClass::Text:
      return static_cast<const TextVector<StringStore>&>(v).TextVector<StringStore>::size();
    case SameClass::Other:
      break;
  }
  return v.size();
}

template <class T>
void appendSameVector(Vector& column, const Constant& value, INDEX rows) {
  auto& target = static_cast<FixedVector<T>&>(column);
  const auto& source = static_cast<const FixedVector<T>&>(value);
  // Rows within the column's room whose pages need no ask ahead (a row or a few at a
  // time, the usual writer's append) are copied in place.
  size_t from = static_cast<size_t>(target.FixedVector<T>::size()) * sizeof(T);
  size_t to = from + static_cast<size_t>(rows) * sizeof(T);
  if (vector_storage::noPagesAheadFor(from, to, static_cast<size_t>(target.FixedVector<T>::capacity()) * sizeof(T)) &&
      target.appendSameInRoom(source, rows))
    return;
  target.appendSame(source, rows);
}

// Whether `value` is a writer's own buffer that appends to `column` as it is (see
// appendOwnBuffers), `column` having the table's `tableRows`: sets the class the copy
// takes and the buffer's length.
bool isOwnBufferFor(const Constant* value, const Vector& column, INDEX tableRows, SameClass& kind, INDEX& length) {
  if (!value || !value->isVector() || value->getType() != column.getType() || value->refCount() != 1 ||
      column.sharedByTables())
    return false;
  kind = sameClassOf(column);
  if (kind != SameClass::Other && &typeid(*value) != &typeid(column)) kind = SameClass::Other;
  // A fixed-width or text vector is no view; of one class and type, a decimal's scale is
  // the only other trait.
  if (kind == SameClass::Other && column.isView()) return false;
  if (isDecimalType(column.getType()) && value->getScale() != column.getScale()) return false;
  length = sameClassSize(kind, *value);
  return sameClassSize(kind, column) == tableRows;
}

// Appends the `rows` rows of a writer's own buffer `value` (isOwnBufferFor) to `column`;
// throws when the column refuses them.
void appendOwnBuffer(Vector& column, SameClass kind, const ConstantPtr& value, INDEX rows, INDEX tableRows,
                     const std::string& name) {
  switch (kind) {
    case SameClass::Long:
      return appendSameVector<long long>(column, *value, rows);
    case SameClass::Int:
      return appendSameVector<int>(column, *value, rows);
    case SameClass::Double:
      return appendSameVector<double>(column, *value, rows);
    case SameClass::Text:
      return static_cast<TextVector<StringStore>&>(column).appendSame(
          static_cast<const TextVector<StringStore>&>(*value), rows);
    case SameClass::Other:
      if (!column.append(value, 0, rows) || column.size() != tableRows + rows)
        throw RuntimeException("The column '" + name + "' refused the appended values.");
      return;
  }
}

// The class of `column` when a writer of values of `type` may fill it in place: of that
// type exactly (so the writer's elements are the column's), no decimal.
Width roomClassOf(const Vector& column, int type) {
  if (type == DT_VOID || column.getType() != type || isDecimalType(type)) return Width::None;
  return fixed_column_room::widthOf(column);
}

}  // namespace

void BasicTable::cutBackColumns(size_t count) {
  for (size_t j = 0; j < count && j < columns_.size(); ++j)
    if (columns_[j]->size() > size_) columns_[j]->remove(columns_[j]->size() - size_);
}

bool BasicTable::appendOwnBuffers(const std::vector<ConstantPtr>& values, INDEX& rows) {
  if (isSharedTable() || publication_.inUse() || values.size() != columns_.size() || values.empty()) return false;
  // Checked before anything changes: each value a vector of its column's type (and
  // scale), held by the writer alone (so none of this table's columns), all of one
  // length; each column of the table's length and this table's alone.
  rows = -1;
  // The class of each column, on the stack for the usual widths.
  constexpr size_t kFewColumns = 64;
  SameClass few[kFewColumns];
  std::vector<SameClass> many(values.size() > kFewColumns ? values.size() : 0);
  SameClass* classes = many.empty() ? few : many.data();
  for (size_t i = 0; i < values.size(); ++i) {
    INDEX length = 0;
    if (!isOwnBufferFor(values[i].get(), *columns_[i], size_, classes[i], length) || (rows >= 0 && length != rows))
      return false;
    rows = length;
  }
  if (rows == 0) return true;
  vector_storage::PagesAheadAfterwards pagesAhead;
  size_t i = 0;
  try {
    for (; i < values.size(); ++i) appendOwnBuffer(*columns_[i], classes[i], values[i], rows, size_, names_[i]);
  } catch (...) {
    // Every column keeps the table's length.
    cutBackColumns(i + 1);
    throw;
  }
  size_ += rows;
  return true;
}

BasicTable::InPlaceResult BasicTable::appendInPlace(INDEX rows, RowsInPlace& io, const std::vector<ConstantPtr>& values,
                                                    void (*fill)(void*), void* context, std::string& errMsg) {
  const size_t n = columns_.size();
  if (isSharedTable() || isReadOnly() || publication_.inUse() || n == 0 || rows <= 0 || io.types.size() != n ||
      io.room.size() != n || io.nulls.size() != n || values.size() != n)
    return kNotOpened;
  // How each column takes its rows, on the stack for the usual widths.
  constexpr size_t kFewColumns = 64;
  struct Way {
    Width room;
    SameClass buffer;
  };
  Way few[kFewColumns];
  std::vector<Way> many(n > kFewColumns ? n : 0);
  Way* ways = many.empty() ? few : many.data();
  // Local pointers: the compiler reads the vectors' own again after each write otherwise.
  const VectorPtr* columns = columns_.data();
  const int* types = io.types.data();
  void** room = io.room.data();
  unsigned char* nulls = io.nulls.data();
  const INDEX tableRows = size_;
  size_t given = 0;
  bool mustGrow = false;
  // Each column checked as appendOwnBuffers does (a column filled in place is this table's
  // alone and of the table's length), and given its room where it has it; every check
  // comes before any column grows.
  for (size_t i = 0; i < n; ++i) {
    Vector& column = *columns[i];
    Way& way = ways[i];
    way.room = roomClassOf(column, types[i]);
    if (way.room == Width::None) {
      INDEX length = 0;
      if (!isOwnBufferFor(values[i].get(), column, tableRows, way.buffer, length) || length != rows) return kNotOpened;
      continue;
    }
    void* at = nullptr;
    if (column.sharedByTables() || !fixed_column_room::roomWithoutGrowth(way.room, column, tableRows, rows, at))
      return kNotOpened;
    room[i] = at;
    mustGrow |= at == nullptr;
    ++given;
  }
  if (mustGrow) {
    // The columns without room grow (which leaves their rows as they are); the pages past
    // them are asked for once all have grown.
    vector_storage::PagesAheadAfterwards pagesAhead;
    try {
      for (size_t i = 0; i < n; ++i) {
        if (ways[i].room == Width::None || room[i]) continue;
        room[i] = fixed_column_room::roomAfterGrowth(ways[i].room, *columns[i], rows);
        if (!room[i]) return kNotOpened;  // borrowed storage: the general append takes the rows
      }
    } catch (const std::exception& e) {
      appendRefused(e, errMsg);
      return kRefused;
    }
  }
  io.roomGiven = given;
  fill(context);
  // The columns that may refuse take their rows first; the ones filled in place then only
  // count theirs.
  size_t i = 0;
  try {
    for (; i < n; ++i)
      if (ways[i].room == Width::None)
        appendOwnBuffer(*columns[i], ways[i].buffer, values[i], rows, tableRows, names_[i]);
  } catch (const std::exception& e) {
    cutBackColumns(i + 1);
    appendRefused(e, errMsg);
    return kRefused;
  }
  for (size_t c = 0; c < n; ++c) {
    if (ways[c].room == Width::None) continue;
    fixed_column_room::takeWritten(ways[c].room, *columns[c], rows, nulls[c] != 0);
    nulls[c] = 0;
  }
  size_ += rows;
  return kAppended;
}

bool BasicTable::append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) {
  auto guard = lockIfShared();
  insertedRows = 0;
  try {
    checkNotReadOnly();
    INDEX own = 0;
    if (appendOwnBuffers(values, own)) {
      insertedRows = own;
      return true;
    }
    // Values that need no check nor conversion are appended as they are, without a copy
    // of their list.
    INDEX direct = 0;
    if (directRows(values, direct)) {
      appendCheckedColumns(values, direct);
      insertedRows = direct;
      return true;
    }
    PreparedRows prepared = prepareRows(values);
    appendPrepared(prepared);
    insertedRows = prepared.rows;
    return true;
  } catch (const std::exception& e) {
    return appendFailed(e, errMsg);
  }
}

bool BasicTable::update(std::vector<ConstantPtr>& values, const ConstantPtr& indexes,
                        std::vector<std::string>& colNames, std::string& errMsg) {
  auto guard = lockIfShared();
  try {
    checkNotReadOnly();
    if (values.size() != colNames.size())
      throw RuntimeException("An update needs one value per column name: " + std::to_string(values.size()) +
                             " values for " + std::to_string(colNames.size()) + " names.");
    checkColumnSizes();
    bool allRows = !indexes;
    std::vector<INDEX> positions;
    if (!allRows) positions = row_positions::read(indexes, size_);
    INDEX count = allRows ? size_ : static_cast<INDEX>(positions.size());
    // check and convert every value before the first write
    std::vector<INDEX> targets;
    std::vector<ConstantPtr> prepared;
    for (size_t i = 0; i < colNames.size(); ++i) {
      INDEX column = getColumnIndex(colNames[i]);
      if (column < 0) throw RuntimeException("The table has no column named '" + colNames[i] + "'.");
      checkColumnChangeable(column);
      const ConstantPtr& value = values[i];
      if (!value) throw RuntimeException("The value for column '" + colNames[i] + "' is an empty value.");
      INDEX rows = column_values::rowsOf(value, columns_[column]->getType());
      if (rows != 1 && rows != count)
        throw RuntimeException("The value for column '" + colNames[i] + "' has " + std::to_string(rows) +
                               " rows; the update needs 1 or " + std::to_string(count) + ".");
      ConstantPtr converted = column_values::toColumnType(value, rows, columns_[column]->getType(),
                                                          columns_[column]->getScale(), colNames[i]);
      if (converted.get() == columns_[column].get()) converted = converted->getValue();
      targets.push_back(column);
      prepared.push_back(converted);
    }
    detachFromReaders();
    // Every column takes its values, or none does: the writes are weighed as a whole.
    long long bytes = 0;
    for (size_t i = 0; i < targets.size(); ++i)
      bytes += weighed_write::bytes(*columns_[targets[i]], *prepared[i], count);
    weighed_write::Scope room(bytes);
    for (size_t i = 0; i < targets.size(); ++i) {
      const VectorPtr& column = columns_[targets[i]];
      const ConstantPtr& value = prepared[i];
      bool repeat = value->isScalar() || (value->isVector() && value->size() == 1 && count != 1);
      if (allRows) {
        column->fill(0, count, repeat && value->isVector() ? value->get(0) : value);
        continue;
      }
      column_values::setRows(*column, positions, repeat && value->isVector() ? value->get(0) : value, colNames[i]);
    }
    return true;
  } catch (const std::exception& e) {
    rethrowIfOutOfMemory(e);
    errMsg = e.what();
    return false;
  }
}

void BasicTable::reorderRows(const std::vector<INDEX>& order) {
  detachFromReaders();
  const INDEX rows = static_cast<INDEX>(order.size());
  // A column that can moves its elements into their new order (texts keep their buffers);
  // any other is rebuilt through a copy of its rows. The columns change one after the
  // other: room for the largest copy is weighed before the first, so that the memory
  // limit never stops the change between two columns.
  long long largest = 0;
  for (const VectorPtr& column : columns_)
    largest = std::max(largest, weighed_write::copyBytes(*column, rows) + weighed_write::bytes(*column, *column, rows));
  weighed_write::Scope room(largest);
  for (const VectorPtr& column : columns_) {
    if (column->reorder(order.data())) continue;
    VectorPtr values = column->getByIndices(order.data(), rows);
    if (rows > 0) column->fill(0, rows, values);
  }
}

void BasicTable::removeRows(const RemovedElements& rows) {
  const std::vector<ElementRange>& ranges = rows.ranges();
  const INDEX removed = rows.count();
  if (removed == 0) return;
  if (publication_.inUse()) publication_.retract();
  const INDEX kept = size_ - removed;
  // A column that another holder sees, or that can't move its rows in place, becomes a
  // copy of its kept rows: such copies are weighed as a whole and made before any column
  // changes. Every other column drops the rows in place, which needs no room and can't be
  // refused, so the change is whole or refused with nothing changed.
  std::vector<size_t> copied;
  long long bytes = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Vector& column = *columns_[i];
    if (heldElsewhere(column) || !columns_[i]->removeRanges(nullptr, 0)) {
      copied.push_back(i);
      bytes += weighed_write::copyBytes(column, kept);
    }
  }
  std::vector<VectorPtr> copies;
  if (!copied.empty()) {
    std::vector<INDEX> positions;
    positions.reserve(static_cast<size_t>(kept));
    INDEX row = 0;
    for (const ElementRange& range : ranges) {
      for (; row < range.start; ++row) positions.push_back(row);
      row = range.end;
    }
    for (; row < size_; ++row) positions.push_back(row);
    weighed_write::Scope room(bytes);
    for (size_t i : copied) copies.push_back(columns_[i]->getByIndices(positions.data(), kept));
  }
  for (size_t i = 0, next = 0; i < columns_.size(); ++i) {
    const VectorPtr& column = columns_[i];
    if (next < copied.size() && copied[next] == i) {
      setColumnObject(static_cast<INDEX>(i), copies[next++]);
      continue;
    }
    if (column->sharedByTables()) column->markSharedByTables(false);  // the other tables let it go
    column->removeRanges(ranges.data(), ranges.size());
  }
  size_ = kept;
}

bool BasicTable::remove(const ConstantPtr& indexes, std::string& errMsg) {
  auto guard = lockIfShared();
  try {
    checkNotReadOnly();
    return remove(RemovedElements(row_positions::read(indexes, size_)), errMsg);
  } catch (const std::exception& e) {
    rethrowIfOutOfMemory(e);
    errMsg = e.what();
    return false;
  }
}

bool BasicTable::remove(const RemovedElements& rows, std::string& errMsg) {
  auto guard = lockIfShared();
  try {
    checkNotReadOnly();
    checkColumnSizes();
    if (!rows.ranges().empty() && (rows.ranges().front().start < 0 || rows.ranges().back().end > size_))
      throw RuntimeException("The rows to remove are outside the table of " + std::to_string(size_) + " rows.");
    removeRows(rows);
    return true;
  } catch (const std::exception& e) {
    rethrowIfOutOfMemory(e);
    errMsg = e.what();
    return false;
  }
}

void BasicTable::sortBy(Heap*, const ConstantPtr& sortKeys, const ConstantPtr& sortOrder) {
  auto guard = lockIfShared();
  checkNotReadOnly();
  checkColumnSizes();
  detachFromReaders();
  if (!sortKeys) throw RuntimeException("sortBy needs at least one sort key.");
  // the keys: column names (a text scalar or vector), one key vector, or an ANY vector of
  // names and key vectors
  std::vector<ConstantPtr> given;
  if (sortKeys->getType() == DT_ANY && sortKeys->isVector()) {
    for (INDEX i = 0; i < sortKeys->size(); ++i) given.push_back(sortKeys->get(i));
  } else if ((sortKeys->getType() == DT_STRING || sortKeys->getType() == DT_SYMBOL) && sortKeys->isVector()) {
    for (INDEX i = 0; i < sortKeys->size(); ++i) given.push_back(sortKeys->get(i));
  } else {
    given.push_back(sortKeys);
  }
  if (given.empty()) throw RuntimeException("sortBy needs at least one sort key.");
  std::vector<bool> ascending = readOrders(sortOrder, given.size());
  RowSort sort(size_);
  for (size_t k = 0; k < given.size(); ++k) {
    const ConstantPtr& key = given[k];
    if (key->isScalar() && (key->getType() == DT_STRING || key->getType() == DT_SYMBOL)) {
      INDEX column = getColumnIndex(key->getString());
      if (column < 0) throw RuntimeException("The table has no column named '" + key->getString() + "' to sort by.");
      sort.addColumn(columns_[column], ascending[k], names_[column]);
    } else if (key->isVector() && key->size() == size_) {
      sort.addColumn(key, ascending[k], "sort key " + std::to_string(k));
    } else {
      throw RuntimeException("A sort key must be a column name or a vector of the table's " + std::to_string(size_) +
                             " rows.");
    }
  }
  std::vector<INDEX> order = sort.sorted();
  for (INDEX i = 0; i < size_; ++i)
    if (order[i] != i) return reorderRows(order);  // rows already in order stay as they are
}

}  // namespace vlm
