// Builders of composite values: matrices from columns or from a type and a shape,
// array vectors from row ends and values, and ranges.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ops/binary_plan.h"
#include "engine/ops/elementwise.h"
#include "engine/ops/operand.h"
#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine_support/exceptions.h"

namespace vlm {

namespace builders_detail {

// Nulls are refused here, so a matrix call with a null row count is not read as a type and a
// shape; it goes on to matrixOfColumns, which rejects scalars.
bool isIntegralScalar(const ConstantPtr& v) { return v && v->isScalar() && ops::isIntegralType(v->getType()) && !v->isNull(); }

// matrix(type, rows, columns [, column capacity [, default value]])
ConstantPtr newMatrix(std::vector<ConstantPtr>& args) {
  int type = 0, scale = 0;
  // The first argument packs a type and a scale into one integer.
  unpackTypeAndScale(args[0]->getInt(), type, scale);
  long long rows = args[1]->getLong(), columns = args[2]->getLong();
  // A capacity that is void, null or not integral falls back to the column count, so a caller can
  // give a default value without choosing a capacity.
  long long capacity = args.size() > 3 && isIntegralScalar(args[3]) ? args[3]->getLong() : columns;
  // Dividing the limit avoids a product that could itself overflow: with 100000 columns the
  // quotient is 21474, so 21475 rows are refused. The test for columns above zero guards the
  // division.
  if (rows < 0 || columns < 0 || (columns > 0 && rows > 2147483647LL / columns))
    throw RuntimeException("A matrix can't have " + std::to_string(rows) + " rows and " + std::to_string(columns) + " columns");
  // createMatrix takes the columns before the rows, the reverse of the argument order here. The
  // capacity is clamped first because the cast to INDEX would otherwise change a larger number.
  VectorPtr m = Util::createMatrix(type, static_cast<INDEX>(columns), static_cast<INDEX>(rows),
                                   static_cast<INDEX>(std::clamp<long long>(capacity, 0, 2147483647LL)), scale);
  if (!m) throw IncompatibleTypeException("There is no matrix of type " + getDataTypeName(type));
  // A void default leaves the matrix as it was created. Any other is cast to the matrix's own
  // element type, including its scale.
  if (args.size() > 4 && args[4]->getType() != DT_VOID)
    m->fill(0, m->size(), ops::castValue(args[4], ops::elemTypeOf(*m)));
  return m;
}

// The columns that one argument contributes to a matrix.
void collectColumns(const ConstantPtr& arg, std::vector<ConstantPtr>& columns) {
  // Appends in argument order and calls itself for lists, so a list of one vector and a matrix of
  // two columns contributes three columns.
  if (!arg) throw RuntimeException("A column of the matrix is missing");
  if (arg->isTable()) {
    for (INDEX i = 0; i < arg->columns(); ++i) columns.push_back(static_cast<const Table&>(*arg).getColumn(i));
  } else if (arg->isMatrix()) {
    for (INDEX i = 0; i < arg->columns(); ++i) columns.push_back(arg->getColumn(i));
  } else if (arg->isVector() && arg->getType() == DT_ANY) {
    // A list of columns: each element is a vector (or a matrix or table of columns).
    for (INDEX i = 0; i < arg->size(); ++i) {
      ConstantPtr item = arg->get(i);
      // Stops a scalar before the recursive call, so that the message speaks of the list element.
      if (item->isScalar()) throw RuntimeException("A matrix is built from columns; an element of the list is a scalar");
      collectColumns(item, columns);
    }
  } else if (arg->isVector() || arg->isPair()) {
    // A pair serves as a column of two values.
    columns.push_back(arg);
  } else {
    throw RuntimeException("A matrix is built from vectors, matrices and tables, not from a " +
                           getDataTypeName(arg->getType()) + " " + getDataFormName(arg->getForm()));
  }
}

// Gathers all columns, settles one length and one element type, and only then allocates, so a
// mismatch is reported before any data is copied.
ConstantPtr matrixOfColumns(const std::vector<ConstantPtr>& args) {
  std::vector<ConstantPtr> columns;
  for (const ConstantPtr& arg : args) collectColumns(arg, columns);
  if (columns.empty()) throw RuntimeException("A matrix needs at least one column");
  INDEX rows = columns[0]->size();
  ops::ElemType type = ops::elemTypeOf(*columns[0]);
  for (const ConstantPtr& c : columns) {
    if (c->size() != rows)
      throw RuntimeException("The columns of a matrix must have the same length, but they have " + std::to_string(rows) +
                             " and " + std::to_string(c->size()) + " elements");
    ops::ElemType t = ops::elemTypeOf(*c);
    // The common type is borrowed from the comparison rules, whose plan converts both sides to one
    // type. INT with DOUBLE gives DOUBLE, while CHAR with SHORT stays SHORT, where the rules for
    // addition would give INT. Columns that cannot be compared raise the error here, and it names
    // the eq operator.
    if (!(t == type)) type = ops::planBinary(ops::BinaryOp::EQ, type, t).left;
  }
  INDEX count = static_cast<INDEX>(columns.size());
  if (static_cast<long long>(rows) * count > 2147483647LL) throw RuntimeException("The matrix would be too large");
  // Text has no fixed width to copy, so no matrix is made for it and the check on storage below
  // raises the error. A matrix without a flat data array ends there too.
  bool fixedWidth = ops::rawKindOf(type.type) != ops::RawKind::STR;
  VectorPtr m = fixedWidth ? Util::createMatrix(type.type, count, rows, 0, type.scale) : VectorPtr();
  char* storage = m ? static_cast<char*>(m->getDataArray()) : nullptr;
  if (!storage) throw IncompatibleTypeException("There is no matrix of type " + ops::elemTypeName(type));
  const size_t width = static_cast<size_t>(ops::rawWidthOf(type.type));
  bool mayHoldNull = false;
  for (INDEX c = 0; c < count; ++c) {
    // After the cast each column has the final type, so the copy below can move raw bytes of one
    // width.
    ConstantPtr column = ops::castValue(columns[c], type);
    mayHoldNull = mayHoldNull || column->getNullFlag();
    ops::OperandReader reader(*column);
    ops::BlockBuffer buffer;
    // Columns lie one after another in storage, so row r of column c is element c * rows + r: with
    // 3 rows, column 2 starts at element 6. The long long counter keeps the last step from
    // overflowing.
    for (long long start = 0; start < rows; start += ops::kBlockSize) {
      INDEX len = static_cast<INDEX>(std::min<long long>(ops::kBlockSize, rows - start));
      std::memcpy(storage + (static_cast<size_t>(c) * rows + start) * width, reader.block(start, len, buffer), len * width);
    }
  }
  m->setNullFlag(mayHoldNull);
  // Labels carry over only when a single matrix is converted; with several arguments there is no
  // one set of labels that fits the result.
  if (args.size() == 1 && args[0]->isMatrix()) {
    m->setRowLabel(args[0]->getRowLabel());
    m->setColumnLabel(args[0]->getColumnLabel());
  }
  return m;
}

// The raw type of a range between two scalars of these types.
int rangeType(const ConstantPtr& first, const ConstantPtr& last) {
  // One temporal bound forces the other to have exactly the same type, since the range steps
  // through raw counts and these differ in unit between types.
  int a = first->getType(), b = last->getType();
  if (isTemporalType(a) || isTemporalType(b)) {
    if (a != b) throw IncompatibleTypeException("The bounds of a range must have one temporal type, not " +
                                                getDataTypeName(a) + " and " + getDataTypeName(b));
    return a;
  }
  if (!ops::isIntegralType(a) || !ops::isIntegralType(b))
    throw IncompatibleTypeException("The bounds of a range must be integers or temporal values, not " +
                                    getDataTypeName(a) + " and " + getDataTypeName(b));
  // Smaller integral types give an INT range: CHAR to SHORT yields INT values.
  return (a == DT_LONG || b == DT_LONG) ? DT_LONG : DT_INT;
}

}  // namespace builders_detail

ConstantPtr OperatorImp::seq(const ConstantPtr& first, const ConstantPtr& last) {
  using namespace builders_detail;
  if (!first || !last || !first->isScalar() || !last->isScalar()) throw RuntimeException("The bounds of a range must be scalars");
  int type = rangeType(first, last);
  if (first->isNull() || last->isNull()) throw RuntimeException("The bounds of a range can't be null");
  long long from = first->getLong(), to = last->getLong();
  // The distance in unsigned arithmetic: bounds far apart would overflow a signed one.
  unsigned long long distance = to >= from ? static_cast<unsigned long long>(to) - static_cast<unsigned long long>(from)
                                           : static_cast<unsigned long long>(from) - static_cast<unsigned long long>(to);
  // The distance is one less than the number of values, so the largest one accepted, 2147483646,
  // gives 2147483647 values.
  if (distance >= 2147483647ULL) throw RuntimeException("A range can hold at most 2147483647 values");
  long long count = static_cast<long long>(distance) + 1;
  // A last bound below the first counts down: 5 to 3 gives 5, 4, 3. Equal bounds give one value.
  long long step = to >= from ? 1 : -1;
  ops::ResultBuffer out(ops::ElemType{type, 0}, static_cast<INDEX>(count));
  // The raw kind decides and not the type, so 64-bit temporal types are written as long long
  // together with LONG. Each value stays between the bounds, so neither loop can overflow its
  // element type.
  if (ops::rawKindOf(type) == ops::RawKind::I64) {
    auto* p = static_cast<long long*>(out.data());
    for (long long i = 0; i < count; ++i) p[i] = from + i * step;
  } else {
    auto* p = static_cast<int*>(out.data());
    for (long long i = 0; i < count; ++i) p[i] = static_cast<int>(from + i * step);
  }
  return out.toVector(false);
}

ConstantPtr OperatorImp::arrayVector(const ConstantPtr& index, const ConstantPtr& values) {
  if (!index || !index->isArray() || !ops::isIntegralType(index->getType()))
    throw RuntimeException("The index of an array vector must be an integral vector of row ends");
  // Lists of mixed values and vectors that are array vectors themselves are refused, as the values
  // must be one flat run of a single type.
  if (!values || !values->isArray() || values->getType() == DT_ANY || isArrayType(values->getType()))
    throw RuntimeException("The values of an array vector must be a vector of one fixed type");
  // Copies: the array vector must not change when the caller's vectors do.
  VectorPtr ends = ops::castValue(index, {DT_INT, 0})->getValue().cast<Vector>();
  VectorPtr flat = values->getValue().cast<Vector>();
  // Both are marked as plain vectors, whatever form the inputs had. This is done on the copies, so
  // the caller's values keep their form.
  ends->setForm(DF_VECTOR);
  flat->setForm(DF_VECTOR);
  return new ArrayVector(ends, flat);
}

ConstantPtr OperatorImp::matrix(Heap*, std::vector<ConstantPtr>& args) {
  using namespace builders_detail;
  if (args.empty()) throw RuntimeException("matrix needs columns, or a type, a row count and a column count");
  // Columns are never scalars, so three leading integral scalars can only mean a type and a shape.
  // The upper limit of five leaves room for the optional capacity and default value.
  bool typed = args.size() >= 3 && args.size() <= 5 && isIntegralScalar(args[0]) && isIntegralScalar(args[1]) &&
               isIntegralScalar(args[2]);
  return typed ? newMatrix(args) : matrixOfColumns(args);
}

}  // namespace vlm
