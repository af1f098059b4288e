/*
 * Carries out table operations for derived tables that supply little more than column names,
 * columns and a row count. Row, window and index reads check their positions, fetch columns
 * through the virtual `getColumn`, pick rows from them and build a new BasicTable or a dictionary.
 * Indexing by a value sorts the value by kind and hands it to one of those reads. Operations that
 * can't be built from columns refuse, some by throwing and some by returning false with a reason.
 * Only `makeReadOnly` takes the table lock here, so a caller that needs several reads of a
 * changing shared table to agree holds the lock or reads a snapshot.
 */
#include "engine/tables/table.h"

#include "engine/tables/basic_table.h"
#include "engine/tables/column_values.h"
#include "engine/tables/row_positions.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/element_iterator.h"

namespace vlm::table_detail {

// Being noreturn lets the defaults below that have a return type end in this call without a return
// statement.
[[noreturn]] void notSupported(const char* message) { throw RuntimeException(message); }

bool isTextValue(const ConstantPtr& v) { return v->getType() == DT_STRING || v->getType() == DT_SYMBOL; }

// The names held by a STRING or SYMBOL scalar or vector.
std::vector<std::string> readNames(const ConstantPtr& v) {
  // A scalar counts as one name, so callers handle one name and many alike. With no names the read
  // below is skipped and an empty list comes back.
  INDEX n = v->isScalar() ? 1 : v->size();
  std::vector<std::string> names(n);
  if (n > 0 && !v->getString(0, n, names.data())) throw RuntimeException("Column names can't be read as text.");
  return names;
}

// The bounds come in at 64 bits so that the message shows the window as it was asked for, even
// when its end doesn't fit an INDEX.
[[noreturn]] void rowWindowOutside(long long start, long long end, INDEX rows) {
  throw RuntimeException("The row window [" + std::to_string(start) + ", " + std::to_string(end) +
                         ") is outside the table of " + std::to_string(rows) + " rows.");
}

}  // namespace vlm::table_detail

namespace vlm {

using namespace table_detail;

ConstantPtr Table::getColumnRef(INDEX) const { notSupported("unsupport table getColumnRef."); }

bool Table::rename(const std::string& name) {
  // A placeholder name can be replaced on a table that is not temporary, but only once: `setName`
  // clears the bit, and the next rename is then refused.
  if (!isTemporary() && !isNamePending()) return false;
  setName(name);  // also clears the placeholder bit
  return true;
}

ConstantPtr Table::getInstance(INDEX size) const {
  INDEX n = columns();
  std::vector<std::string> names(n);
  // Scales travel with the types because a type alone doesn't describe a column whose values have
  // a scale.
  std::vector<int> types(n), scales(n);
  for (INDEX i = 0; i < n; ++i) {
    names[i] = getColumnName(i);
    types[i] = getColumnType(i);
    scales[i] = getColumnScale(i);
  }
  return Util::createTable(names, types, size, size, scales);
}

void Table::setColumnName(INDEX, const std::string&) { notSupported("Table::setColumnName() not supported"); }

// Compares names exactly, case included, and in column order, so the first of two equal names
// wins. The cost grows with the number of columns.
INDEX Table::getColumnIndex(const std::string& name) const {
  for (INDEX i = 0, n = columns(); i < n; ++i)
    if (getColumnName(i) == name) return i;
  return -1;
}

// Fetches the whole column just to read its type, as the scale below does. A table that builds its
// columns on demand does better to override both, as SubTable does by asking its source.
int Table::getColumnType(INDEX index) const { return getColumn(index)->getType(); }
int Table::getColumnScale(INDEX index) const { return getColumn(index)->getScale(); }

ConstantPtr Table::getColumn(INDEX) const { notSupported("Table::getColumn() not supported"); }

ConstantPtr Table::columnToChange(INDEX index) {
  // The check comes before the fetch so that a refused caller never gets a vector to write to. The
  // base refusal is never empty, so a table must override `columnChangeRefusal` before this can
  // return a column.
  checkColumnChangeable(index);
  return getColumn(index);
}

std::string Table::columnChangeRefusal(INDEX) const {
  // Read-only is tested first so that the user gets the lasting reason, not the general one about
  // this kind of table.
  if (isReadOnly()) return readOnlyRefusal();
  return "The columns of this table can't be changed in place.";
}

void Table::makeReadOnly() {
  // On a shared table this waits for a writer that holds the lock, so the bit is not set in the
  // middle of its change. The lock is recursive, so a thread already holding it can call this.
  auto guard = lockIfShared();
  setFlag(tableflags::READONLY, true);
}

std::string Table::readOnlyRefusal() const {
  return "The table [" + getName() + "] is shared read-only: it can't be changed.";
}

void Table::throwReadOnly() const { throw RuntimeException(readOnlyRefusal()); }

void Table::checkColumnChangeable(INDEX index) const {
  std::string refusal = columnChangeRefusal(index);
  if (!refusal.empty()) throw RuntimeException(refusal);
}

ConstantPtr Table::frozenColumn(ConstantPtr column, INDEX index) const {
  // The array test also guards the cast to Vector; an empty pointer or a value that is not an
  // array is passed through unfrozen. The refusal text is worked out now, when the column is
  // handed out.
  if (column && column->isArray())
    static_cast<const Vector&>(*column).freezeAsColumn(getColumnName(index), columnChangeRefusal(index));
  return column;
}

ConstantPtr Table::getColumn(const std::string& name) const {
  INDEX index = getColumnIndex(name);
  // The table's name is quoted only when it has one: "The table 't' has no column named 'x'." or
  // "The table has no column named 'x'."
  if (index < 0)
    throw RuntimeException("The table " + (getName().empty() ? std::string() : "'" + getName() + "' ") +
                           "has no column named '" + name + "'.");
  return getColumn(index);
}

ConstantPtr Table::getColumn(INDEX index, const ConstantPtr& rowFilter) const {
  checkColumnIndex(index);
  ConstantPtr column = getColumn(index);
  // Without a filter the caller gets what `getColumn` gave, not a selection from it. A filter
  // vector that holds no positions is not an empty pointer and goes on to the selection below.
  if (!rowFilter) return column;
  std::vector<INDEX> positions = row_positions::read(rowFilter, size());
  return column.cast<Vector>()->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
}

ConstantPtr Table::getColumn(const std::string& name, const ConstantPtr& rowFilter) const {
  INDEX index = getColumnIndex(name);
  if (index < 0) return getColumn(name);  // throws the missing-column error
  return getColumn(index, rowFilter);
}

// The default key column count is 0, so code that loops up to that count never reaches this.
int Table::getKeyColumnIndex(int) const { notSupported("Table::getKeyColumnIndex() not supported"); }
int Table::getKeyTimeColumnIndex() const { notSupported("Table::getKeyTimeColumnIndex() not supported"); }

// Here, and in the plain `update` and `remove` below, an unsupported change is reported by false
// and errMsg. The upserts and the SQL forms throw instead and leave errMsg untouched, so a caller
// of both kinds must handle both.
bool Table::append(std::vector<ConstantPtr>&, INDEX& insertedRows, std::string& errMsg) {
  insertedRows = 0;
  errMsg = "Table::append() not supported";
  return false;
}

bool Table::appendFailed(const std::exception& failure, std::string& errMsg) const {
  // This must come first: once the failure is turned into text and false, a caller can no longer
  // tell a memory refusal from refused rows.
  rethrowIfOutOfMemory(failure);
  return appendRefused(failure, errMsg);
}

bool Table::appendRefused(const std::exception& failure, std::string& errMsg) const {
  errMsg = failure.what();
  if (errMsg.empty()) errMsg = "The append to table '" + getName() + "' failed.";
  return false;
}

bool Table::update(std::vector<ConstantPtr>&, const ConstantPtr&, std::vector<std::string>&, std::string& errMsg) {
  errMsg = "Table::update() not supported";
  return false;
}

bool Table::remove(const ConstantPtr&, std::string& errMsg) {
  errMsg = "Table::remove() not supported";
  return false;
}

bool Table::upsert(std::vector<ConstantPtr>&, bool, INDEX&, std::string&) { notSupported("Table::upsert() not supported"); }
bool Table::upsert(std::vector<ConstantPtr>&, bool, INDEX&, INDEX&, std::string&) {
  notSupported("Table::upsert() not supported");
}
void Table::remove(Heap*, const SQLContextPtr&, const ConstantPtr&) { notSupported("Table::remove() not supported"); }
void Table::update(Heap*, const SQLContextPtr&, const ConstantPtr&, const ConstantPtr&, const ConstantPtr&) {
  notSupported("Table::update() not supported");
}
void Table::sortBy(Heap*, const ConstantPtr&, const ConstantPtr&) { notSupported("Table::sortBy() not supported"); }

// This and the storage queries after it throw, whereas `getGlobalPartition` answers with an empty
// value, so a caller can ask whether there is a partition domain without catching anything.
void Table::setGlobalPartition(const ConstantPtr&, const std::string&) {
  notSupported("Table::setGlobalPartition() not supported");
}
int Table::getPartitionCount() const { notSupported("Table::getPartitionCount() not supported"); }
TablePtr Table::getSegment(Heap*, const ConstantPtr&) { notSupported("Table::getSegment() not supported"); }
TablePtr Table::getSegment(Heap*, const ConstantPtr&, const ConstantPtr&) {
  notSupported("Table::getSegment() not supported");
}
TablePtr Table::getEmptySegment() const { notSupported("Table::getEmptySegment() not supported"); }
ConstantPtr Table::getFilter() const { notSupported("Table::getFilter() not supported"); }
INDEX Table::getBlockStartIdxsSize() const { notSupported("Table::getBlockStartIdxsSize() not supported"); }
ConstantPtr Table::filterTopKVector(const ConstantPtr&, INDEX, bool) const {
  notSupported("Table::filterTopKVector() not supported");
}
void Table::setCastIotAnyCol(bool) { notSupported("Table::setCastIotAnyCol() not supported"); }
bool Table::segmentExists(const ConstantPtr&) const { notSupported("Table::segmentExists() not supported"); }
ConstantPtr Table::retrieveMessage(long long, int, bool, const ConstantPtr&, long long&) {
  notSupported("Table::retrieveMessage() not supported");
}
void Table::transferAsString(bool) { notSupported("Table::transferAsString() not supported"); }
bool Table::isSortedOnColumn(INDEX) const { notSupported("Table::isSortedOnColumn() not supported"); }

// Also catches the -1 that `getColumnIndex` gives for an unknown name, if a caller passes it on
// unchecked.
void Table::checkColumnIndex(INDEX index) const {
  if (index < 0 || index >= columns())
    throw RuntimeException("The column position " + std::to_string(index) + " is outside the table of " +
                           std::to_string(columns()) + " columns.");
}

void Table::checkRowIndex(INDEX row) const {
  if (row < 0 || row >= size())
    throw RuntimeException("The row position " + std::to_string(row) + " is outside the table of " +
                           std::to_string(size()) + " rows.");
}

// ---- rows ------------------------------------------------------------------------------

ConstantPtr Table::get(INDEX column, INDEX row) const {
  // Both positions are checked before the column is fetched, so the error names the table's limits
  // and doesn't depend on what the column's own `get` does.
  checkColumnIndex(column);
  checkRowIndex(row);
  return getColumn(column)->get(row);
}

ConstantPtr Table::getRow(INDEX row) const {
  // Needed even though `get(i, row)` may check again: in a table without columns the loop never
  // runs, and a wrong row would otherwise give an empty dictionary.
  checkRowIndex(row);
  DictionaryPtr dict = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true);
  for (INDEX i = 0, n = columns(); i < n; ++i) dict->set(Util::createString(getColumnName(i)), get(i, row));
  return dict;
}

TablePtr Table::getRows(const ConstantPtr& indexes) const {
  // The positions are read once and used for each column, which keeps the cells of a row together
  // in the result.
  std::vector<INDEX> positions = row_positions::read(indexes, size());
  INDEX n = columns();
  std::vector<ConstantPtr> cols(n);
  std::vector<std::string> names(n);
  for (INDEX i = 0; i < n; ++i) {
    names[i] = getColumnName(i);
    cols[i] = getColumn(i).cast<Vector>()->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
  }
  return new BasicTable(cols, names);
}

TablePtr Table::getSubTable(INDEX start, INDEX length) const {
  return getWindow(0, columns(), start, length).as<Table>();
}

ConstantPtr Table::getWindow(INDEX colStart, int colLength, INDEX rowStart, int rowLength) const {
  // The sum is made at 64 bits because start plus length can pass the 32-bit limit, wrap to a
  // negative number and slip through the test.
  if (colStart < 0 || colLength < 0 || colStart + static_cast<long long>(colLength) > columns())
    throw RuntimeException("The column window [" + std::to_string(colStart) + ", " +
                           std::to_string(static_cast<long long>(colStart) + colLength) +
                           ") is outside the table of " + std::to_string(columns()) + " columns.");
  // The end is exclusive. With 10 rows, start 8 and length 3 end at 11 and are refused, while
  // start 10 and length 0 pass and give a table with no rows.
  if (rowStart < 0 || rowLength < 0 || rowStart + static_cast<long long>(rowLength) > size())
    rowWindowOutside(rowStart, static_cast<long long>(rowStart) + rowLength, size());
  std::vector<ConstantPtr> cols(colLength);
  std::vector<std::string> names(colLength);
  for (int i = 0; i < colLength; ++i) {
    names[i] = getColumnName(colStart + i);
    cols[i] = getColumn(colStart + i).cast<Vector>()->getSubVector(rowStart, rowLength);
  }
  return new BasicTable(cols, names);
}

ConstantPtr Table::get(const ConstantPtr& index) const {
  if (!index) throw RuntimeException("A table can't be indexed by an empty value.");
  if (isTextValue(index)) {
    // One name gives the column as `getColumn` hands it out. A vector of names, even of a single
    // name, gives a table, and its columns go through `getValue` so that it shares no storage with
    // this one.
    if (index->isScalar()) return getColumn(index->getString());
    std::vector<std::string> names = readNames(index);
    std::vector<ConstantPtr> cols;
    for (const auto& name : names) cols.push_back(getColumn(name)->getValue());
    return new BasicTable(cols, names);
  }
  // Positions are read at 64 bits, so that one beyond 32 bits is refused rather than
  // read as the row its low 32 bits name.
  if (row_positions::isIndexValue(index)) {
    // A scalar holds one position, so `front` is the row asked for.
    if (index->isScalar()) return getRow(row_positions::read(index, size()).front());
    return getRows(index);
  }
  // Pairs are tested after plain positions, and only integral ones are taken as row ranges. For 10
  // rows, 2:5 becomes start 2 and length 3, that is rows 2, 3 and 4; an open end after 7 becomes
  // 7:10.
  if (index->isPair() && index->getCategory() == INTEGRAL) {
    // start:end, an open end (null) meaning the table's first or last row
    long long start = index->isNull(0) ? 0 : index->getLong(0);
    long long end = index->isNull(1) ? size() : index->getLong(1);
    // Tested once open ends are filled in, so a start of 12 with an open end on 10 rows becomes
    // 12:10 and fails here, not in the window test below.
    if (end < start) throw RuntimeException("The row range of a table must not end before it starts.");
    if (start < 0 || end > size()) rowWindowOutside(start, end, size());
    return getSubTable(static_cast<INDEX>(start), static_cast<INDEX>(end - start));
  }
  throw RuntimeException("A table can't be indexed by a " + getDataTypeName(index->getType()) + " " +
                         getDataFormName(index->getForm()) + ".");
}

ConstantPtr Table::getIterator(const ConstantPtr& self) const { return new ElementIterator(self); }

ConstantPtr Table::keys() const {
  INDEX n = columns();
  // Created with n elements already in place, because `setString` below writes by position and
  // does not append.
  VectorPtr names = column_values::createColumn(DT_STRING, 0, n, n);
  for (INDEX i = 0; i < n; ++i) names->setString(i, getColumnName(i));
  return names;
}

ConstantPtr Table::values() const {
  INDEX n = columns();
  // An ANY vector is needed because the columns may differ in type.
  VectorPtr cols = column_values::createColumn(DT_ANY, 0, n, n);
  for (INDEX i = 0; i < n; ++i) cols->set(i, getColumn(i));
  return cols;
}

}  // namespace vlm
