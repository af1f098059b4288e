/*
 * Stores rows of varying length as two flat vectors: values_ holds the rows end to end and
 * rowEnds_ the position where each row stops. The ends never fall and the last one equals the
 * number of values, so a row's start is the end of the row before it. Appends run inside
 * appendWhole, which takes both vectors back to their old sizes on failure. Writes to existing
 * rows first turn their input into an array vector with rowsToWrite, then go to replaceRows. A set
 * keeper_ marks a read-only view over borrowed parts, and methods that change rows test for it.
 */
#include "engine/values/array_vector.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/util/util.h"
#include "engine/values/element_convert.h"
#include "engine/values/vector_storage.h"

namespace vlm {

namespace array_vector_detail {

// Makes the empty values vector for a new array vector. Rows index one flat vector of a single
// type, so array types and ANY are refused.
inline VectorPtr checkedValues(int elementType, INDEX capacity, int scale) {
  if (isArrayType(elementType) || elementType == DT_ANY)
    throw RuntimeException("An array vector can't hold elements of type " + getDataTypeName(elementType) + ".");
  VectorPtr v = Util::createVector(elementType, 0, capacity, true, scale);
  // createVector may return an empty pointer; the rest of the class uses values_ without a test,
  // so that case must end here.
  if (!v) throw RuntimeException("An array vector can't hold elements of type " + getDataTypeName(elementType) + ".");
  return v;
}

// Starting from 0 rejects a negative first end, and equal neighbours are allowed because they mark
// an empty row. For 5 values the ends 2,2,5 fit as rows of 2, 0 and 3 values; 2,1,5 fail by
// falling, and 2,4 fail the last test. Without rows there must be no values.
inline bool endsFit(const Constant& rowEnds, const Constant& values) {
  if (rowEnds.getType() != DT_INT || !rowEnds.isVector()) return false;
  INDEX n = rowEnds.size();
  int previous = 0;
  for (INDEX i = 0; i < n; ++i) {
    int end = rowEnds.getInt(i);
    if (end < previous) return false;
    previous = end;
  }
  return previous == values.size();
}

}  // namespace array_vector_detail

// The vectors are shared with the caller, not copied. The base class gets its type from `values`,
// which must not be empty, before setVectors runs its checks.
ArrayVector::ArrayVector(const VectorPtr& rowEnds, const VectorPtr& values)
    : Vector(DF_VECTOR, values->getType() + DT_ARRAY_BASE, ARRAY) {
  if (!setVectors(rowEnds, values))
    throw RuntimeException("The row ends of an array vector must be an ascending INT vector ending at the number of values.");
}

// The element type is checked while the members are built, so a bad one throws before the vector
// exists.
ArrayVector::ArrayVector(int elementType, INDEX capacity, INDEX valueCapacity, int scale)
    : Vector(DF_VECTOR, elementType + DT_ARRAY_BASE, ARRAY),
      rowEnds_(Util::createVector(DT_INT, 0, capacity)),
      values_(array_vector_detail::checkedValues(elementType, valueCapacity, scale)) {}

// Takes the pair without checking it, so callers must pass ends that fit the values. A keeper
// makes the result a read-only view; an empty one, as from copyWithRoomFor, leaves it changeable.
ArrayVector::ArrayVector(const VectorPtr& rowEnds, const VectorPtr& values, ObjectPtr<Object> keeper)
    : Vector(DF_VECTOR, values->getType() + DT_ARRAY_BASE, ARRAY),
      rowEnds_(rowEnds),
      values_(values),
      keeper_(std::move(keeper)) {}

VectorPtr ArrayVector::frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const {
  if (keeper_ || rows < 0 || rows > size()) return VectorPtr();
  VectorPtr ends = rowEnds_->frozenPrefix(rows, keeper);
  // The ends of a prefix need no shift, as its first row still starts at 0. With ends 2,2,5 a
  // prefix of 2 rows borrows rowStart(2) = 2 values. If either part can't be lent, the whole
  // result is empty.
  VectorPtr values = ends ? values_->frozenPrefix(rowStart(rows), keeper) : VectorPtr();
  if (!values) return VectorPtr();
  return new ArrayVector(ends, values, keeper);
}

VectorPtr ArrayVector::frozenWindow(INDEX start, INDEX length, const ObjectPtr<Object>& keeper) const {
  if (start == 0) return frozenPrefix(length, keeper);
  if (keeper_ || start < 0 || length < 0 || start > size() - length) return VectorPtr();
  INDEX first = rowStart(start);
  VectorPtr values = values_->frozenWindow(first, rowStart(start + length) - first, keeper);
  if (!values) return VectorPtr();
  // The ends are copied, not borrowed, because they must count from the window's first value. With
  // ends 2,2,5, start 1 and length 2, the window's first value is 2, it borrows 3 values, and its
  // ends 2,5 become 0,3.
  VectorPtr ends = Util::createVector(DT_INT, length, length);
  int* out = static_cast<int*>(ends->getDataArray());
  if (length > 0 && !rowEnds_->getInt(start, length, out)) return VectorPtr();
  for (INDEX i = 0; i < length; ++i) out[i] -= first;
  return new ArrayVector(ends, values, keeper);
}

// Tells how many values an append of `rows` rows would add, so that room can be checked or made
// beforehand. An ANY vector is counted element by element: (1,[2,3],void) gives 1 + 2 + 0 = 3. The
// sum is a long long, as the rows together may hold more than an INDEX can count.
long long ArrayVector::valuesAppended(const Constant& value, INDEX rows) {
  if (auto* other = dynamic_cast<const ArrayVector*>(&value)) return other->rowStart(std::min(rows, other->size()));
  if (value.isScalar()) return 1;
  if (value.getType() != DT_ANY) return rows;  // one row of `rows` values
  long long total = 0;
  for (INDEX i = 0; i < std::min(rows, value.size()); ++i) {
    ConstantPtr row = value.get(i);
    total += row->isScalar() ? (row->getType() == DT_VOID ? 0 : 1) : row->size();
  }
  return total;
}

bool ArrayVector::appendFitsInPlace(const Constant& value, INDEX rows) const {
  // Both vectors need spare room, since an append extends both.
  return rowEnds_->capacity() - rowEnds_->size() >= rows &&
         values_->capacity() - values_->size() >= valuesAppended(value, rows);
}

VectorPtr ArrayVector::copyWithRoomFor(const Constant& value, INDEX rows) const {
  long long values = valuesAppended(value, rows);
  // Tested before the cast below, which would otherwise cut the number short.
  if (values > INT_MAX) throw RuntimeException("An array vector can hold at most 2147483647 values.");
  return new ArrayVector(rowEnds_->copyWithRoom(rows),
                         values_->copyWithRoom(static_cast<INDEX>(values)), ObjectPtr<Object>());
}

// Serves methods that return nothing and so can't report a refusal by false; those with a bool
// result test keeper_ themselves.
void ArrayVector::checkChangeable() const {
  if (keeper_) throw RuntimeException("A read-only view of an array vector can't be changed.");
}

bool ArrayVector::setVectors(const VectorPtr& rowEnds, const VectorPtr& values) {
  if (keeper_) return false;
  if (!rowEnds || !values || isArrayType(values->getType()) || values->getType() == DT_ANY) return false;
  // The vector's own type was fixed from its first values, so later ones must have the same
  // element type. In the constructor values_ is still empty and this test is passed over.
  if (values_ && values->getType() != getElementType()) return false;
  // Both members are replaced after the last check, so a refused pair leaves the old one whole.
  if (!array_vector_detail::endsFit(*rowEnds, *values)) return false;
  rowEnds_ = rowEnds;
  values_ = values;
  return true;
}

// Also valid for row == size(), where it gives the total number of values. Range computations rely
// on that: the values of rows [a, b) are those from rowStart(a) to rowStart(b).
INDEX ArrayVector::rowStart(INDEX row) const { return row <= 0 ? 0 : rowEnds_->getInt(row - 1); }

INDEX ArrayVector::rowLength(INDEX row) const {
  // A row outside the vector counts as empty.
  if (row < 0 || row >= size()) return 0;
  return rowEnds_->getInt(row) - rowStart(row);
}

ConstantPtr ArrayVector::getValue() const {
  // The copy has no keeper, even when it is made from a view.
  return new ArrayVector(rowEnds_->getValue().cast<Vector>(), values_->getValue().cast<Vector>());
}

ConstantPtr ArrayVector::getInstance() const {
  auto* copy = new ArrayVector(getElementType(), size(), 0, getScale());
  // The new rows are all empty, so the result has this vector's row count but no values.
  copy->resize(size());
  return copy;
}

long long ArrayVector::getAllocatedMemory() const {
  return static_cast<long long>(sizeof(*this)) + rowEnds_->getAllocatedMemory() + values_->getAllocatedMemory();
}

// The shift keeps two equal hashes from cancelling each other out in the XOR.
uint64_t ArrayVector::hash() const { return mixHash(rowEnds_->hash() ^ (values_->hash() << 1)); }

bool ArrayVector::equal(const ConstantPtr& other) const {
  if (other.get() == this) return true;
  auto* o = dynamic_cast<const ArrayVector*>(other.get());
  // The ends must match as well as the values: rows [1,2],[3] and [1],[2,3] hold the same values
  // but differ.
  return o && o->getType() == getType() && o->rowEnds_->equal(rowEnds_) && o->values_->equal(values_);
}

std::string ArrayVector::getString(INDEX index) const { return getRow(index)->getString(); }

std::string ArrayVector::getScript() const {
  return "arrayVector(" + rowEnds_->getScript() + ", " + values_->getScript() + ")";
}

VectorPtr ArrayVector::getRow(INDEX index) const {
  // An index outside gives a vector without values, so callers needn't test for an empty pointer.
  if (index < 0 || index >= size()) return values_->getSubVector(0, 0);
  return values_->getSubVector(rowStart(index), rowLength(index));
}

VectorPtr ArrayVector::selectRows(const std::vector<INDEX>& rows) const {
  auto* out = new ArrayVector(getElementType(), static_cast<INDEX>(rows.size()), 0, getScale());
  // Takes ownership at once, so the throw below doesn't leak the new vector.
  VectorPtr result(out);
  for (INDEX row : rows) {
    // A position outside becomes an empty row: rows 1 and 9 of a vector of three give row 1
    // followed by an empty row. Positions may repeat and come in any order.
    bool inside = row >= 0 && row < size();
    if (!out->appendRow(values_, inside ? rowStart(row) : 0, inside ? rowLength(row) : 0))
      throw RuntimeException("Can't copy the rows of an array vector.");
  }
  return result;
}

VectorPtr ArrayVector::getSubVector(INDEX start, INDEX length) const {
  if (length < 0) throw RuntimeException("The length of a sub vector can't be negative.");
  std::vector<INDEX> rows(length);
  // Positions past the end are passed on as they are; selectRows makes empty rows of them.
  for (INDEX i = 0; i < length; ++i) rows[i] = start + i;
  return selectRows(rows);
}

VectorPtr ArrayVector::getByIndices(const INDEX* indices, INDEX count) const {
  return selectRows(std::vector<INDEX>(indices, indices + count));
}

bool ArrayVector::hasNull() { return hasNull(0, size()); }

bool ArrayVector::hasNull(INDEX start, INDEX length) {
  for (INDEX i = std::max(start, 0); i < size() && i < start + length; ++i)
    if (rowLength(i) == 0) return true;
  return values_->hasNull();
}

bool ArrayVector::isNull(INDEX start, int len, char* buf) const {
  if (start < 0 || len < 0 || start > size() - len) return false;
  // A row is null when it has no values; a row that holds nothing but nulls is not.
  for (int i = 0; i < len; ++i) buf[i] = rowLength(start + i) == 0 ? 1 : 0;
  return true;
}

bool ArrayVector::isValid(INDEX start, int len, char* buf) const {
  // Reuses the null flags already in the buffer and flips them.
  if (!isNull(start, len, buf)) return false;
  for (int i = 0; i < len; ++i) buf[i] = static_cast<char>(1 - buf[i]);
  return true;
}

// Runs `append`, which may extend the values and the ends in several steps, as one change. If it
// returns false or throws, both vectors are cut to the sizes noted before: with 3 rows and 5
// values, a failure after 3 more values were added brings the 8 back to 5.
template <class Append>
bool ArrayVector::appendWhole(Append&& append) {
  if (keeper_) return false;
  const INDEX rows = rowEnds_->size(), values = values_->size();
  auto takeBack = [&] {
    // Just a vector that has grown is cut, as the failure may come before the ends were touched.
    if (rowEnds_->size() > rows) rowEnds_->resize(rows);
    if (values_->size() > values) values_->resize(values);
  };
  bool ok = false;
  try {
    ok = append();
  } catch (...) {
    takeBack();
    throw;
  }
  if (!ok) takeBack();
  return ok;
}

bool ArrayVector::appendRow(const ConstantPtr& row, INDEX start, INDEX length) {
  return appendWhole([&] {
    // Computed before the values grow, since their size is the new row's start: 5 values and a row
    // of 3 give the end 8. An empty row repeats the previous end.
    INDEX end = static_cast<INDEX>(vector_storage::checkedSize(values_->size(), length));
    return values_->append(row, start, length) && rowEnds_->appendInt(&end, 1);
  });
}

bool ArrayVector::appendRows(const ArrayVector& other, INDEX start, INDEX length) {
  if (other.getElementType() != getElementType() || start < 0 || length < 0 || start > other.size() - length) return false;
  return appendWhole([&] {
    // The source may be this vector, so its bounds and all the new ends are worked out before
    // anything is appended.
    INDEX from = other.rowStart(start), to = other.rowStart(start + length);
    INDEX base = values_->size();
    vector_storage::checkedSize(base, to - from);
    std::vector<int> ends(length);
    // Moves the ends from the source's positions to this vector's. Rows 1 and 2 of a source with
    // ends 2,2,5 have from = 2; appended after 7 values they get the ends 7 and 10.
    for (INDEX i = 0; i < length; ++i) ends[i] = base + other.rowEnds_->getInt(start + i) - from;
    return values_->append(other.values_, from, to - from) && rowEnds_->appendInt(ends.data(), length);
  });
}

bool ArrayVector::append(const ConstantPtr& value) {
  if (!value) return false;
  if (value->isScalar()) return appendRow(value, 0, 1);
  return append(value, 0, value->size());
}

// What `start` and `length` count depends on `value`: rows of an array vector, elements of an ANY
// vector with one row each, or the values of a typed vector that together form a single row. So
// [4,5,6] with start 1 and length 2 adds the one row [5,6]. A scalar adds one row of one value
// whatever the length.
bool ArrayVector::append(const ConstantPtr& value, INDEX start, INDEX length) {
  if (!value || length < 0 || keeper_) return false;
  if (auto* other = dynamic_cast<const ArrayVector*>(value.get())) {
    ConstantPtr keep = value;  // the source may be this vector
    return appendRows(*other, start, length);
  }
  if (value->isScalar()) return appendRow(value, 0, 1);
  if (!value->isArray() || start < 0 || start > value->size() - length) return false;
  if (value->getType() != DT_ANY) return appendRow(value, start, length);
  // Each element of an ANY vector is a row.
  return appendWhole([&] {
    // All the rows are added under one appendWhole, so a bad element also takes back the rows
    // before it.
    for (INDEX i = 0; i < length; ++i) {
      ConstantPtr row = value->get(start + i);
      // A void element is an empty row, another scalar a one-value row.
      INDEX rowSize = row->isScalar() ? (row->getType() == DT_VOID ? 0 : 1) : row->size();
      INDEX end = static_cast<INDEX>(vector_storage::checkedSize(values_->size(), rowSize));
      // Elements that are neither scalars nor arrays are refused. The values go in before the end,
      // so an end isn't recorded for a row that failed.
      if (!(row->isScalar() || row->isArray()) || !values_->append(row, 0, rowSize) || !rowEnds_->appendInt(&end, 1))
        return false;
    }
    return true;
  });
}

// Brings `value` into the form replaceRows reads: an array vector with this element type and
// scale. `oneRow` tells the caller that a single row was given, to be repeated at every position
// written. An empty result means that the value can't be used.
ObjectPtr<ArrayVector> ArrayVector::rowsToWrite(const ConstantPtr& value, bool& oneRow) const {
  oneRow = false;
  if (!value || !(value->isScalar() || value->isArray())) return nullptr;
  ObjectPtr<ArrayVector> rows = value.as<ArrayVector>();
  if (!rows) {
    // An ANY vector holds a row in each element; a scalar or a vector of elements is one row.
    oneRow = value->isScalar() || value->getType() != DT_ANY;
    INDEX n = value->isScalar() ? 1 : value->size();
    rows = new ArrayVector(getElementType(), oneRow ? 1 : n, 0, getScale());
    // A typed vector of 3 values becomes one row of 3, an ANY vector of 3 elements becomes 3 rows.
    bool ok = oneRow ? rows->appendRow(value, 0, n) : rows->append(value, 0, n);
    return ok ? rows : nullptr;
  }
  // Rows of this very vector are read from a copy, as the writes change them.
  if (rows.get() == this) return new ArrayVector(rowEnds_->getValue().cast<Vector>(), values_->getValue().cast<Vector>());
  if (rows->values_->getType() == values_->getType() && rows->getScale() == getScale()) return rows;
  // Rows of another element type (or scale): their values converted, the row ends kept.
  VectorPtr values = Util::createVector(getElementType(), 0, rows->values_->size(), true, getScale());
  if (!values->append(rows->values_, 0, rows->values_->size())) return nullptr;
  // The row ends are shared with the source, which is fine because replaceRows just reads them.
  // The constructor checks that they still fit the converted values.
  return new ArrayVector(rows->rowEnds_, values);
}

// Each pair names a row here and the row of `source` that replaces it. The rows must ascend
// without repeats, because the rebuild copies the unwritten rows between one pair and the next.
bool ArrayVector::replaceRows(const std::vector<std::pair<INDEX, INDEX>>& rows, const ArrayVector& source) {
  if (keeper_) return false;
  if (rows.empty()) return true;
  bool sameLengths = true;
  long long total = values_->size();
  for (const auto& [row, at] : rows) {
    INDEX length = source.rowLength(at);
    sameLengths = sameLengths && length == rowLength(row);
    // Follows the total number of values as rows grow or shrink, so the limit is tested before
    // anything is built.
    total += length - rowLength(row);
  }
  if (sameLengths && (values_->getDataArray() || rows.size() == 1)) {
    // Rows that keep their places are written in place: fixed-width values, which take
    // nothing and can't fail halfway, or one row, which its values take whole.
    for (const auto& [row, at] : rows)
      if (INDEX length = rowLength(row)) values_->fill(rowStart(row), length, source.values_, source.rowStart(at));
    return true;
  }
  if (total > INT_MAX) throw RuntimeException("An array vector can hold at most 2147483647 values.");
  // The values and row ends made anew, then taken at once: the rows between two written
  // rows are copied as one run.
  VectorPtr values = Util::createVector(getElementType(), 0, static_cast<INDEX>(total), true, getScale());
  VectorPtr ends = rowEnds_->getValue().cast<Vector>();
  int* end = static_cast<int*>(ends->getDataArray());
  INDEX next = 0;       // the first row not copied yet
  long long shift = 0;  // how far the values of the rows from `next` on move
  // Copies the untouched rows from `next` up to `to` and moves their ends by `shift`. Positions
  // are read from the old row ends, as those in the new vector may have moved already.
  auto copyRun = [&](INDEX to) {
    INDEX from = rowStart(next), length = rowStart(to) - from;
    if (length > 0 && !values->append(values_, from, length)) return false;
    for (INDEX r = next; r < to; ++r) end[r] = static_cast<int>(end[r] + shift);
    return true;
  };
  // With ends 2,2,5, giving row 1 two values copies row 0 with its end 2, appends the two values
  // so that row 1 ends at 4, and sets the shift to 2. The last copyRun then brings the 3 values of
  // row 2, whose end 5 becomes 7.
  for (const auto& [row, at] : rows) {
    if (!copyRun(row)) return false;
    INDEX length = source.rowLength(at);
    if (length > 0 && !values->append(source.values_, source.rowStart(at), length)) return false;
    shift += length - rowLength(row);
    end[row] = static_cast<int>(values->size());
    next = row + 1;
  }
  if (!copyRun(size())) return false;
  // Up to here the old vectors are untouched, so the false returns above leave this vector as it
  // was.
  rowEnds_ = ends;
  values_ = values;
  return true;
}

bool ArrayVector::set(INDEX index, const ConstantPtr& value) {
  if (keeper_) return false;
  if (index < 0 || index >= size() || !value || !(value->isScalar() || value->isArray())) return false;
  bool oneRow = false;
  ObjectPtr<ArrayVector> rows;
  // rowsToWrite would make a row of each element, but here one row is written: (1,2,3) becomes the
  // row [1,2,3].
  if (value->getType() == DT_ANY && !value->isScalar()) {
    // The elements of an ANY vector are the values of the one row.
    rows = new ArrayVector(getElementType(), 1, 0, getScale());
    // The flag doubles as the success report: a failed append leaves it false and `rows` empty,
    // which the test below refuses.
    oneRow = rows->appendRow(value, 0, value->size());
  } else {
    rows = rowsToWrite(value, oneRow);
  }
  if (!rows || !(oneRow || rows->size() == 1)) return false;
  return replaceRows({{index, 0}}, *rows);
}

bool ArrayVector::set(const ConstantPtr& index, const ConstantPtr& value) {
  if (keeper_ || !index) return false;
  if (index->isScalar()) return set(index->getIndex(), value);
  std::vector<INDEX> positions;
  if (!vector_storage::readPositions(*index, size(), positions)) return false;
  bool oneRow = false;
  ObjectPtr<ArrayVector> rows = rowsToWrite(value, oneRow);
  // Unless one row is repeated, there must be as many rows as positions, counting repeated
  // positions.
  if (!rows || (!oneRow && rows->size() != static_cast<INDEX>(positions.size()))) return false;
  std::vector<std::pair<INDEX, INDEX>> writes(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) writes[i] = {positions[i], oneRow ? 0 : static_cast<INDEX>(i)};
  // By position; of a position given twice, the last row written stays.
  std::stable_sort(writes.begin(), writes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    if (kept > 0 && writes[kept - 1].first == writes[i].first) writes[kept - 1] = writes[i];
    else writes[kept++] = writes[i];
  }
  writes.resize(kept);
  return replaceRows(writes, *rows);
}

void ArrayVector::fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset) {
  if (length <= 0) return;
  checkChangeable();
  if (start < 0 || start > size() - length)
    throw RuntimeException("Can't fill rows [" + std::to_string(start) + ", " + std::to_string(start + static_cast<long long>(length)) +
                           ") of an array vector of " + std::to_string(size()) + " rows.");
  bool oneRow = false;
  ObjectPtr<ArrayVector> rows = rowsToWrite(value, oneRow);
  if (!rows) throw RuntimeException("Can't fill a " + getDataTypeName(getType()) + " vector with " + getDataTypeName(value->getType()) + " values.");
  // The one row goes to all the positions, so an offset into the values has no meaning.
  if (oneRow) valueOffset = 0;
  else if (valueOffset < 0 || valueOffset > rows->size() - length)
    throw RuntimeException("The fill values are shorter than the range to fill.");
  std::vector<std::pair<INDEX, INDEX>> writes(length);
  // The pairs come out ascending and without repeats, as replaceRows needs.
  for (INDEX i = 0; i < length; ++i) writes[i] = {start + i, oneRow ? 0 : valueOffset + i};
  if (!replaceRows(writes, *rows))
    throw RuntimeException("Can't fill a " + getDataTypeName(getType()) + " vector with " + getDataTypeName(value->getType()) + " values.");
}

void ArrayVector::fillIfNull(const ConstantPtr& value) {
  checkChangeable();
  // Works on the values inside the rows; row ends stay as they are, so an empty row remains empty.
  values_->replaceNull(value);
}

bool ArrayVector::remove(INDEX count) {
  if (keeper_) return false;
  if (count < 0 || count > size()) return false;
  // The values are cut first, while the ends of the removed rows can still be read. Removing one
  // row from ends 2,2,5 leaves rowStart(2) = 2 values and the ends 2,2.
  values_->resize(rowStart(size() - count));
  return rowEnds_->remove(count);
}

bool ArrayVector::removeRanges(const ElementRange* ranges, size_t count) {
  // The call with no ranges asks whether the values support removal at all. Asking first means
  // that a refusal comes before any change.
  if (keeper_ || !rowEnds_->getDataArray() || !values_->removeRanges(nullptr, 0)) return false;
  if (count == 0) return true;
  // The values of each removed range of rows, and of those before it, read before any
  // row end changes.
  std::vector<ElementRange> values;
  std::vector<INDEX> removedThrough(count);
  INDEX removed = 0;
  for (size_t i = 0; i < count; ++i) {
    INDEX from = rowStart(ranges[i].start), to = rowStart(ranges[i].end);
    // A range made up of empty rows has no values to remove.
    if (to > from) values.push_back({from, to});
    // A running total: the number of values removed up to and including this range.
    removedThrough[i] = removed += to - from;
  }
  // The kept rows between two removed ranges move down together, their ends less the
  // values removed before them.
  int* ends = static_cast<int*>(rowEnds_->getDataArray());
  const INDEX rows = size();
  INDEX out = ranges[0].start;
  // The ranges must ascend without overlapping. With ends 2,2,5,9 and rows 0 and 2 removed, the
  // totals are 2 and 5: row 1 moves to place 0 with the end 2 - 2 = 0, and row 3 to place 1 with
  // the end 9 - 5 = 4. `out` stays behind `row`, so an end is read before its place is reused.
  for (size_t i = 0; i < count; ++i) {
    INDEX to = i + 1 < count ? ranges[i + 1].start : rows;
    int shift = static_cast<int>(removedThrough[i]);
    for (INDEX row = ranges[i].end; row < to; ++row) ends[out++] = ends[row] - shift;
  }
  values_->removeRanges(values.data(), values.size());
  return rowEnds_->remove(rows - out);
}

void ArrayVector::clear() {
  checkChangeable();
  rowEnds_->clear();
  values_->clear();
}

void ArrayVector::reserve(INDEX capacity) {
  // Room is made for row ends alone, as a row count doesn't tell how many values will come. A view
  // ignores the request.
  if (!keeper_) rowEnds_->reserve(capacity);
}

bool ArrayVector::resize(INDEX newSize) {
  if (keeper_) return false;
  if (newSize < 0) return false;
  if (newSize <= size()) return remove(size() - newSize);
  // New rows are empty, so they all end at the current number of values: ends 2,5 resized to four
  // rows become 2,5,5,5.
  std::vector<int> ends(newSize - size(), values_->size());
  return rowEnds_->appendInt(ends.data(), static_cast<int>(ends.size()));
}

void ArrayVector::reverse() {
  checkChangeable();
  std::vector<INDEX> rows(size());
  for (INDEX i = 0; i < size(); ++i) rows[i] = size() - 1 - i;
  // The rows are rebuilt in reverse order while the values within a row keep theirs: [1,2],[3]
  // becomes [3],[1,2]. Both members are taken over after the copy is complete, so a throw while
  // copying changes nothing.
  VectorPtr reversed = selectRows(rows);
  auto* r = static_cast<ArrayVector*>(reversed.get());
  rowEnds_ = r->rowEnds_;
  values_ = r->values_;
}

}  // namespace vlm
