#include "engine/values/array_vector.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/util/util.h"
#include "engine/values/element_convert.h"
#include "engine/values/vector_storage.h"

namespace vlm {

namespace array_vector_detail {

inline VectorPtr checkedValues(int elementType, INDEX capacity, int scale) {
  if (isArrayType(elementType) || elementType == DT_ANY)
    throw RuntimeException("An array vector can't hold elements of type " + getDataTypeName(elementType) + ".");
  VectorPtr v = Util::createVector(elementType, 0, capacity, true, scale);
  if (!v) throw RuntimeException("An array vector can't hold elements of type " + getDataTypeName(elementType) + ".");
  return v;
}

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

ArrayVector::ArrayVector(const VectorPtr& rowEnds, const VectorPtr& values)
    : Vector(DF_VECTOR, values->getType() + DT_ARRAY_BASE, ARRAY) {
  if (!setVectors(rowEnds, values))
    throw RuntimeException("The row ends of an array vector must be an ascending INT vector ending at the number of values.");
}

ArrayVector::ArrayVector(int elementType, INDEX capacity, INDEX valueCapacity, int scale)
    : Vector(DF_VECTOR, elementType + DT_ARRAY_BASE, ARRAY),
      rowEnds_(Util::createVector(DT_INT, 0, capacity)),
      values_(array_vector_detail::checkedValues(elementType, valueCapacity, scale)) {}

ArrayVector::ArrayVector(const VectorPtr& rowEnds, const VectorPtr& values, ObjectPtr<Object> keeper)
    : Vector(DF_VECTOR, values->getType() + DT_ARRAY_BASE, ARRAY),
      rowEnds_(rowEnds),
      values_(values),
      keeper_(std::move(keeper)) {}

VectorPtr ArrayVector::frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const {
  if (keeper_ || rows < 0 || rows > size()) return VectorPtr();
  VectorPtr ends = rowEnds_->frozenPrefix(rows, keeper);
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
  VectorPtr ends = Util::createVector(DT_INT, length, length);
  int* out = static_cast<int*>(ends->getDataArray());
  if (length > 0 && !rowEnds_->getInt(start, length, out)) return VectorPtr();
  for (INDEX i = 0; i < length; ++i) out[i] -= first;
  return new ArrayVector(ends, values, keeper);
}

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
  return rowEnds_->capacity() - rowEnds_->size() >= rows &&
         values_->capacity() - values_->size() >= valuesAppended(value, rows);
}

VectorPtr ArrayVector::copyWithRoomFor(const Constant& value, INDEX rows) const {
  long long values = valuesAppended(value, rows);
  if (values > INT_MAX) throw RuntimeException("An array vector can hold at most 2147483647 values.");
  return new ArrayVector(rowEnds_->copyWithRoom(rows),
                         values_->copyWithRoom(static_cast<INDEX>(values)), ObjectPtr<Object>());
}

void ArrayVector::checkChangeable() const {
  if (keeper_) throw RuntimeException("A read-only view of an array vector can't be changed.");
}

bool ArrayVector::setVectors(const VectorPtr& rowEnds, const VectorPtr& values) {
  if (keeper_) return false;
  if (!rowEnds || !values || isArrayType(values->getType()) || values->getType() == DT_ANY) return false;
  if (values_ && values->getType() != getElementType()) return false;
  if (!array_vector_detail::endsFit(*rowEnds, *values)) return false;
  rowEnds_ = rowEnds;
  values_ = values;
  return true;
}

INDEX ArrayVector::rowStart(INDEX row) const { return row <= 0 ? 0 : rowEnds_->getInt(row - 1); }

INDEX ArrayVector::rowLength(INDEX row) const {
  if (row < 0 || row >= size()) return 0;
  return rowEnds_->getInt(row) - rowStart(row);
}

ConstantPtr ArrayVector::getValue() const {
  return new ArrayVector(rowEnds_->getValue().cast<Vector>(), values_->getValue().cast<Vector>());
}

ConstantPtr ArrayVector::getInstance() const {
  auto* copy = new ArrayVector(getElementType(), size(), 0, getScale());
  copy->resize(size());
  return copy;
}

long long ArrayVector::getAllocatedMemory() const {
  return static_cast<long long>(sizeof(*this)) + rowEnds_->getAllocatedMemory() + values_->getAllocatedMemory();
}

uint64_t ArrayVector::hash() const { return mixHash(rowEnds_->hash() ^ (values_->hash() << 1)); }

bool ArrayVector::equal(const ConstantPtr& other) const {
  if (other.get() == this) return true;
  auto* o = dynamic_cast<const ArrayVector*>(other.get());
  return o && o->getType() == getType() && o->rowEnds_->equal(rowEnds_) && o->values_->equal(values_);
}

std::string ArrayVector::getString(INDEX index) const { return getRow(index)->getString(); }

std::string ArrayVector::getScript() const {
  return "arrayVector(" + rowEnds_->getScript() + ", " + values_->getScript() + ")";
}

VectorPtr ArrayVector::getRow(INDEX index) const {
  if (index < 0 || index >= size()) return values_->getSubVector(0, 0);
  return values_->getSubVector(rowStart(index), rowLength(index));
}

VectorPtr ArrayVector::selectRows(const std::vector<INDEX>& rows) const {
  auto* out = new ArrayVector(getElementType(), static_cast<INDEX>(rows.size()), 0, getScale());
  VectorPtr result(out);
  for (INDEX row : rows) {
    bool inside = row >= 0 && row < size();
    if (!out->appendRow(values_, inside ? rowStart(row) : 0, inside ? rowLength(row) : 0))
      throw RuntimeException("Can't copy the rows of an array vector.");
  }
  return result;
}

VectorPtr ArrayVector::getSubVector(INDEX start, INDEX length) const {
  if (length < 0) throw RuntimeException("The length of a sub vector can't be negative.");
  std::vector<INDEX> rows(length);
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
  for (int i = 0; i < len; ++i) buf[i] = rowLength(start + i) == 0 ? 1 : 0;
  return true;
}

bool ArrayVector::isValid(INDEX start, int len, char* buf) const {
  if (!isNull(start, len, buf)) return false;
  for (int i = 0; i < len; ++i) buf[i] = static_cast<char>(1 - buf[i]);
  return true;
}

bool ArrayVector::appendRow(const ConstantPtr& row, INDEX start, INDEX length) {
  if (keeper_) return false;
  INDEX end = static_cast<INDEX>(vector_storage::checkedSize(values_->size(), length));
  if (!values_->append(row, start, length)) return false;
  return rowEnds_->appendInt(&end, 1);
}

bool ArrayVector::appendRows(const ArrayVector& other, INDEX start, INDEX length) {
  if (keeper_) return false;
  if (other.getElementType() != getElementType() || start < 0 || length < 0 || start > other.size() - length) return false;
  INDEX from = other.rowStart(start), to = other.rowStart(start + length);
  INDEX base = values_->size();
  if (!values_->append(other.values_, from, to - from)) return false;
  std::vector<int> ends(length);
  for (INDEX i = 0; i < length; ++i) ends[i] = base + other.rowEnds_->getInt(start + i) - from;
  return rowEnds_->appendInt(ends.data(), length);
}

bool ArrayVector::append(const ConstantPtr& value) {
  if (!value) return false;
  if (value->isScalar()) return appendRow(value, 0, 1);
  return append(value, 0, value->size());
}

bool ArrayVector::append(const ConstantPtr& value, INDEX start, INDEX length) {
  if (!value || length < 0 || keeper_) return false;
  if (auto* other = dynamic_cast<const ArrayVector*>(value.get())) {
    ConstantPtr keep = value;  // the source may be this vector
    return appendRows(*other, start, length);
  }
  if (value->isScalar()) return appendRow(value, 0, 1);
  if (!value->isArray() || start < 0 || start > value->size() - length) return false;
  if (value->getType() != DT_ANY) return appendRow(value, start, length);
  // Each element of an ANY vector is a row; on refusal the rows added are taken back.
  INDEX rows = size(), values = values_->size();
  for (INDEX i = 0; i < length; ++i) {
    ConstantPtr row = value->get(start + i);
    // A void element is an empty row, another scalar a one-value row.
    INDEX rowSize = row->isScalar() ? (row->getType() == DT_VOID ? 0 : 1) : row->size();
    bool ok = (row->isScalar() || row->isArray()) && appendRow(row, 0, rowSize);
    if (!ok) {
      rowEnds_->resize(rows);
      values_->resize(values);
      return false;
    }
  }
  return true;
}

bool ArrayVector::set(INDEX index, const ConstantPtr& value) {
  if (keeper_) return false;
  if (index < 0 || index >= size() || !value || !(value->isScalar() || value->isArray())) return false;
  INDEX start = rowStart(index), oldLength = rowLength(index);
  INDEX newLength = value->isScalar() ? 1 : value->size();
  VectorPtr values = Util::createVector(getElementType(), 0, values_->size() - oldLength + newLength, true, getScale());
  bool ok = values->append(values_, 0, start) &&
            (value->isScalar() ? values->append(value, 0, 1) : values->append(value, 0, newLength)) &&
            values->append(values_, start + oldLength, values_->size() - start - oldLength);
  if (!ok) return false;
  INDEX delta = newLength - oldLength;
  int* ends = static_cast<int*>(rowEnds_->getDataArray());
  for (INDEX i = index; i < size(); ++i) ends[i] += delta;
  values_ = values;
  return true;
}

bool ArrayVector::remove(INDEX count) {
  if (keeper_) return false;
  if (count < 0 || count > size()) return false;
  values_->resize(rowStart(size() - count));
  return rowEnds_->remove(count);
}

bool ArrayVector::removeRanges(const ElementRange* ranges, size_t count) {
  if (keeper_ || !rowEnds_->getDataArray() || !values_->removeRanges(nullptr, 0)) return false;
  if (count == 0) return true;
  // The values of each removed range of rows, and of those before it, read before any
  // row end changes.
  std::vector<ElementRange> values;
  std::vector<INDEX> removedThrough(count);
  INDEX removed = 0;
  for (size_t i = 0; i < count; ++i) {
    INDEX from = rowStart(ranges[i].start), to = rowStart(ranges[i].end);
    if (to > from) values.push_back({from, to});
    removedThrough[i] = removed += to - from;
  }
  // The kept rows between two removed ranges move down together, their ends less the
  // values removed before them.
  int* ends = static_cast<int*>(rowEnds_->getDataArray());
  const INDEX rows = size();
  INDEX out = ranges[0].start;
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
  if (!keeper_) rowEnds_->reserve(capacity);
}

bool ArrayVector::resize(INDEX newSize) {
  if (keeper_) return false;
  if (newSize < 0) return false;
  if (newSize <= size()) return remove(size() - newSize);
  std::vector<int> ends(newSize - size(), values_->size());
  return rowEnds_->appendInt(ends.data(), static_cast<int>(ends.size()));
}

void ArrayVector::reverse() {
  checkChangeable();
  std::vector<INDEX> rows(size());
  for (INDEX i = 0; i < size(); ++i) rows[i] = size() - 1 - i;
  VectorPtr reversed = selectRows(rows);
  auto* r = static_cast<ArrayVector*>(reversed.get());
  rowEnds_ = r->rowEnds_;
  values_ = r->values_;
}

}  // namespace vlm
