// Element access: `at` (x[index]), the positions of a mask, and assignment in place
// (`fillInPlace`, x[index] = value).
//
// Index forms of a vector or pair: an integral scalar (one element; a position
// outside the vector reads as null), an integral vector (those elements), a pair
// start:end (the elements from start up to end; a null bound is open, a negative
// bound counts from the end, bounds are clamped), a BOOL vector of the vector's length
// (the elements where it is true). A matrix is indexed by columns in the same ways,
// or by a tuple (an ANY vector) of a row index and a column index. A dictionary is
// indexed by keys, a table by column names, row positions, row ranges and masks, or by
// a tuple of rows and columns. Assignment takes the same index forms, refuses
// positions outside the target, converts the value to the target's type (text is not
// parsed: assigning text into a vector of numbers is refused), and assigns a scalar to
// every selected position or a vector element by element.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ops/elementwise.h"
#include "engine/ops/operand.h"
#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/weighed_write.h"
#include "engine_support/exceptions.h"

namespace vlm {

namespace element_access_detail {

// The positions an index selects along one axis of `size` items.
struct Selection {
  bool single = false;  // a scalar index: the axis is dropped from the result
  std::vector<INDEX> positions;
  long long beyond = 0;  // the first index beyond 32 bits (selected as -1), or 0
};

bool isWholeNumberType(int type) { return type == DT_BOOL || ops::isIntegralType(type); }

std::string describe(const ConstantPtr& index) {
  return getDataTypeName(index->getType()) + " " + getDataFormName(index->getForm());
}

Selection selectRange(const Constant& pair, INDEX size) {
  auto bound = [&](INDEX i, INDEX open) -> INDEX {
    if (pair.isNull(i)) return open;
    long long b = pair.getLong(i);
    if (b < 0) b += size;
    return static_cast<INDEX>(std::clamp<long long>(b, 0, size));
  };
  INDEX start = bound(0, 0), end = bound(1, size);
  Selection s;
  for (INDEX i = start; i < end; ++i) s.positions.push_back(i);
  return s;
}

Selection selectMask(const ConstantPtr& mask, INDEX size) {
  if (mask->size() != size)
    throw RuntimeException("A mask must have one element per element indexed: it has " + std::to_string(mask->size()) +
                           ", the value has " + std::to_string(size));
  Selection s;
  std::vector<char> flags(static_cast<size_t>(size));
  if (size > 0 && !mask->getBool(0, size, flags.data())) throw RuntimeException("The mask can't be read as BOOL values");
  for (INDEX i = 0; i < size; ++i)
    if (flags[i] == 1) s.positions.push_back(i);
  return s;
}

// An integral index read at 64 bits: one beyond the 32 bits of positions is outside
// every value (-1), where its low 32 bits would name another element.
INDEX position(long long index, Selection& s) {
  if (index >= INT_MIN && index <= INT_MAX) return static_cast<INDEX>(index);
  if (!s.beyond) s.beyond = index;
  return -1;
}

// `what` names the indexed value in messages ("vector", "matrix").
Selection select(const ConstantPtr& index, INDEX size, const char* what) {
  Selection s;
  if (index->getType() == DT_VOID) {  // no index: everything
    for (INDEX i = 0; i < size; ++i) s.positions.push_back(i);
    return s;
  }
  if (index->isPair() && ops::isIntegralType(index->getType())) return selectRange(*index, size);
  if (!index->isScalar() && !index->isArray())
    throw RuntimeException(std::string("A ") + what + " can't be indexed by a " + describe(index));
  if (!index->isScalar() && index->getType() == DT_BOOL) return selectMask(index, size);
  if (!isWholeNumberType(index->getType()) || index->getType() == DT_BOOL)
    throw RuntimeException(std::string("A ") + what + " can't be indexed by a " + describe(index));
  if (index->isScalar()) {
    s.single = true;
    s.positions.push_back(index->isNull() ? -1 : position(index->getLong(), s));
    return s;
  }
  INDEX n = index->size();
  std::vector<long long> values(static_cast<size_t>(n));
  if (n > 0 && !index->getLong(0, n, values.data())) throw RuntimeException("The positions can't be read as integers");
  s.positions.reserve(values.size());
  for (long long v : values) s.positions.push_back(v == LONG_NULL || v == INT_NULL ? -1 : position(v, s));
  return s;
}

// Flat positions of the cells of a matrix with `rows` rows at the given columns and rows.
std::vector<INDEX> cellPositions(const Selection& columns, const Selection& rowSel, INDEX cols, INDEX rows) {
  std::vector<INDEX> flat;
  flat.reserve(columns.positions.size() * rowSel.positions.size());
  for (INDEX c : columns.positions)
    for (INDEX r : rowSel.positions) flat.push_back(c >= 0 && c < cols && r >= 0 && r < rows ? c * rows + r : -1);
  return flat;
}

VectorPtr byPositions(const Vector& v, const std::vector<INDEX>& positions) {
  return v.getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
}

ConstantPtr labelsAt(const ConstantPtr& labels, const Selection& s) {
  if (!labels || !labels->isArray()) return ConstantPtr();
  return byPositions(static_cast<const Vector&>(*labels), s.positions);
}

// A matrix read by a selection of rows and of columns.
ConstantPtr matrixCells(const Vector& m, const Selection& rowSel, const Selection& colSel) {
  INDEX rows = m.rows(), cols = m.columns();
  VectorPtr cells = byPositions(m, cellPositions(colSel, rowSel, cols, rows));
  if (rowSel.single && colSel.single) return cells->get(0);
  if (rowSel.single || colSel.single) return cells;
  cells->reshape(static_cast<INDEX>(colSel.positions.size()), static_cast<INDEX>(rowSel.positions.size()));
  cells->setRowLabel(labelsAt(m.getRowLabel(), rowSel));
  cells->setColumnLabel(labelsAt(m.getColumnLabel(), colSel));
  return cells;
}

Selection everything(INDEX size) {
  Selection s;
  for (INDEX i = 0; i < size; ++i) s.positions.push_back(i);
  return s;
}

ConstantPtr vectorAt(const Vector& v, const ConstantPtr& index) {
  if (index->isArray() && index->getType() == DT_ANY) {
    if (index->size() == 1) return vectorAt(v, index->get(0));
    if (v.isMatrix() && index->size() == 2)
      return matrixCells(v, select(index->get(0), v.rows(), "matrix"), select(index->get(1), v.columns(), "matrix"));
    throw RuntimeException("A " + std::string(v.isMatrix() ? "matrix" : "vector") + " can't take " +
                           std::to_string(index->size()) + " indices");
  }
  if (v.isMatrix()) {
    Selection columns = select(index, v.columns(), "matrix");
    if (columns.single) return v.getColumn(columns.positions[0]);
    return matrixCells(v, everything(v.rows()), columns);
  }
  // One whole-number position, the read of scalar code: no selection to build.
  if (index->isScalar() && ops::isIntegralType(index->getType())) {
    if (index->isNull()) return v.get(-1);
    Selection unused;
    return v.get(position(index->getLong(), unused));
  }
  Selection s = select(index, v.size(), "vector");
  if (s.single) return v.get(s.positions[0]);
  return byPositions(v, s.positions);
}

ConstantPtr tableAt(const Table& t, const ConstantPtr& index) {
  if (index->isArray() && index->getType() == DT_ANY) {
    if (index->size() == 1) return tableAt(t, index->get(0));
    if (index->size() != 2) throw RuntimeException("A table takes a row index and a column index");
    ConstantPtr rowsIndex = index->get(0), columnsIndex = index->get(1);
    ConstantPtr columns = columnsIndex->getType() == DT_VOID ? ConstantPtr(const_cast<Table*>(&t)) : t.get(columnsIndex);
    if (rowsIndex->getType() == DT_VOID) return columns;
    return columns->isTable() ? tableAt(static_cast<const Table&>(*columns), rowsIndex)
                              : vectorAt(static_cast<const Vector&>(*columns), rowsIndex);
  }
  if (!index->isScalar() && index->getType() == DT_BOOL) {
    Selection s = selectMask(index, t.rows());
    ConstantPtr positions = Util::createVector(DT_INT, 0, static_cast<INDEX>(s.positions.size()));
    static_cast<Vector&>(*positions).appendInt(s.positions.data(), static_cast<int>(s.positions.size()));
    return t.getRows(positions);
  }
  return t.get(index);
}

[[noreturn]] void outOfRange(long long position, INDEX size) {
  throw RuntimeException("Index " + std::to_string(position) + " is out of range: the value has " + std::to_string(size) +
                         " elements");
}

// The selection of a write, refusing an index beyond 32 bits with its own value.
Selection writable(const ConstantPtr& index, INDEX size, const char* what) {
  Selection s = select(index, size, what);
  if (s.beyond) outOfRange(s.beyond, size);
  return s;
}

// Writes `value` (a scalar, or one element per position) at `positions` of `target`.
void assignAt(Vector& target, const std::vector<INDEX>& positions, const ConstantPtr& value) {
  INDEX size = target.size();
  for (INDEX p : positions)
    if (p < 0 || p >= size) outOfRange(p, size);
  INDEX count = static_cast<INDEX>(positions.size());
  if (!value->isScalar() && value->size() != count)
    throw RuntimeException("The value assigned has " + std::to_string(value->size()) + " elements, but " +
                           std::to_string(count) + " positions are selected");
  if (value->isTable() || value->isSet()) throw RuntimeException("A " + describe(value) + " can't be assigned into a vector");
  // Assignment converts between numbers, temporal values and decimals, and between
  // text types, but does not parse or format text: that takes an explicit cast.
  bool textTarget = ops::isLiteralType(target.getType()), textValue = ops::isLiteralType(value->getType());
  if (target.getType() != DT_ANY && value->getType() != DT_VOID && textTarget != textValue)
    throw IncompatibleTypeException("Can't assign a " + getDataTypeName(value->getType()) + " value into a " +
                                    getDataTypeName(target.getType()) + " vector");
  ConstantPtr source = target.getType() == DT_ANY ? value : ops::castValue(value, ops::elemTypeOf(target));
  // Fixed-width storage takes raw elements; text and ANY vectors take values, and so
  // does a view, whose storage is another vector's (a read-only window refuses).
  bool fixedWidth = ops::rawWidthOf(target.getType()) > 0 && ops::rawKindOf(target.getType()) != ops::RawKind::STR;
  char* storage = fixedWidth && !target.isView() ? static_cast<char*>(target.getDataArray()) : nullptr;
  if (storage && !source->isDictionary()) {
    ops::OperandReader reader(*source);
    const size_t width = static_cast<size_t>(ops::rawWidthOf(target.getType()));
    ops::BlockBuffer buffer;
    for (long long start = 0; start < count; start += ops::kBlockSize) {
      INDEX len = static_cast<INDEX>(std::min<long long>(ops::kBlockSize, count - start));
      const char* block = static_cast<const char*>(reader.block(start, len, buffer));
      for (INDEX k = 0; k < len; ++k)
        std::memcpy(storage + positions[start + k] * width, block + (reader.isScalar() ? 0 : k * width), width);
    }
    if (!target.getNullFlag() && (source->isScalar() ? source->isNull() : source->getNullFlag())) target.setNullFlag(true);
    return;
  }
  // The memory the writes take is weighed before the first: the limit refuses them whole.
  weighed_write::Scope whole(target, *source, count);
  for (INDEX k = 0; k < count; ++k) {
    bool ok = source->isScalar() ? target.set(positions[k], source) : target.set(positions[k], source, k);
    if (!ok) throw RuntimeException("Can't assign a " + describe(value) + " into a " + getDataTypeName(target.getType()) + " vector");
  }
}

void fillVector(Vector& target, const ConstantPtr& index, const ConstantPtr& value) {
  if (index->isArray() && index->getType() == DT_ANY) {
    if (index->size() == 1) return fillVector(target, index->get(0), value);
    if (!target.isMatrix() || index->size() != 2)
      throw RuntimeException("Can't assign by " + std::to_string(index->size()) + " indices");
    Selection rows = writable(index->get(0), target.rows(), "matrix");
    Selection columns = writable(index->get(1), target.columns(), "matrix");
    return assignAt(target, cellPositions(columns, rows, target.columns(), target.rows()), value);
  }
  if (target.isMatrix() && !(index->isArray() && index->getType() == DT_BOOL && index->size() == target.size())) {
    Selection columns = writable(index, target.columns(), "matrix");
    for (INDEX c : columns.positions)
      if (c < 0 || c >= target.columns()) outOfRange(c, target.columns());
    return assignAt(target, cellPositions(columns, everything(target.rows()), target.columns(), target.rows()), value);
  }
  assignAt(target, writable(index, target.size(), "vector").positions, value);
}

}  // namespace element_access_detail

ConstantPtr OperatorImp::at(Heap*, const ConstantPtr& value, const ConstantPtr& index) {
  using namespace element_access_detail;
  if (!value || !index) throw RuntimeException("Element access needs a value and an index");
  if (value->isDictionary()) return value->getMember(index);
  if (value->isTable()) return tableAt(static_cast<const Table&>(*value), index);
  if (value->isSet()) throw RuntimeException("A set has no positions: use in to test membership");
  if (value->isScalar()) {
    if (index->isScalar() || index->isArray()) return value->get(index);
    throw RuntimeException("A scalar can't be indexed by a " + describe(index));
  }
  if (!value->isArray()) throw RuntimeException("A " + describe(value) + " can't be indexed");
  return vectorAt(static_cast<const Vector&>(*value), index);
}

ConstantPtr OperatorImp::at(const ConstantPtr& mask, const ConstantPtr&) {
  if (!mask) throw RuntimeException("at needs a BOOL vector");
  ConstantPtr flags = ops::castValue(mask, {DT_BOOL, 0});
  INDEX n = flags->isScalar() ? 1 : flags->size();
  std::vector<char> values(static_cast<size_t>(n));
  if (n > 0 && !flags->getBool(0, n, values.data())) throw RuntimeException("at needs a BOOL vector");
  std::vector<int> positions;
  for (INDEX i = 0; i < n; ++i)
    if (values[i] == 1) positions.push_back(i);
  VectorPtr out = Util::createVector(DT_INT, 0, static_cast<INDEX>(positions.size()));
  out->appendInt(positions.data(), static_cast<int>(positions.size()));
  return out;
}

ConstantPtr OperatorImp::fillInPlace(Heap*, std::vector<ConstantPtr>& args) {
  using namespace element_access_detail;
  if (args.size() != 3 || !args[0] || !args[1] || !args[2])
    throw RuntimeException("Assignment by index needs a target, an index and a value");
  const ConstantPtr &target = args[0], &index = args[1], &value = args[2];
  if (target->isStatic()) throw RuntimeException("A constant value can't be changed");
  // A table's column is changed only as its table lets it.
  if (target->isArray()) static_cast<const Vector&>(*target).checkChange(Vector::Change::kValues, {});
  if (target->isDictionary()) {
    if (!target->set(index, value))
      throw RuntimeException("Can't assign a " + describe(value) + " into the dictionary under a " + describe(index));
    return target;
  }
  if (target->isTable()) throw RuntimeException("Assign table columns with update or by column name, not by index");
  if (!target->isArray()) throw RuntimeException("A " + describe(target) + " can't be assigned by index");
  fillVector(static_cast<Vector&>(*target), index, value);
  return target;
}

}  // namespace vlm
