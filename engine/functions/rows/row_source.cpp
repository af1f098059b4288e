/*
 * Gives the row functions one view of their arguments: matrices, array vectors, tables, tuples and
 * lists of vectors all become rows of doubles. RowSource settles on one of three forms while
 * reading its arguments, and width, row and shapeLike then branch on that form. Results written
 * row after row go back through shapeLike, which rebuilds the shape of the input. RowGrid instead
 * maps a row and a place to a flat position, so that callers can pick values without converting
 * their type. RowPairs puts two RowSources side by side and checks that their rows match.
 */
#include "engine/functions/rows/row_source.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"

namespace vlm::row_source {

using fnargs::throwArgument;

RowSource::RowSource(const std::string& name, const std::vector<ConstantPtr>& args) {
  // A lone plain vector or scalar doesn't qualify here; it falls through to readColumns and
  // becomes a single column.
  if (args.size() == 1 && (args[0]->isMatrix() || args[0]->isTable() || isArrayType(args[0]->getType()) ||
                           (args[0]->isVector() && args[0]->getType() == DT_ANY))) {
    readSingle(name, args[0]);
    return;
  }
  for (const auto& a : args)
    if (a->isMatrix() || a->isTable() || isArrayType(a->getType()) || (a->isVector() && a->getType() == DT_ANY))
      throwArgument(name, name + " takes one matrix, array vector, table or tuple, or vectors and scalars.");
  readColumns(name, args);
}

// Unlike the constructor, reads a plain vector as one row holding all its elements, kept as an
// array vector with a single row that starts at 0.
RowSource RowSource::operand(const std::string& name, const ConstantPtr& arg) {
  RowSource s;
  if (arg->isVector() && !isArrayType(arg->getType()) && arg->getType() != DT_ANY) {
    fnargs::numericInput(name, arg);
    s.form_ = Form::ARRAY;
    s.singleRow_ = true;
    s.rows_ = 1;
    s.data_.emplace_back(arg);
    s.starts_.assign(1, 0);
    s.lengths_.assign(1, arg->size());
    return s;
  }
  if (arg->isScalar()) throwArgument(name, name + " expects matrices, array vectors, tables, tuples or vectors.");
  s.readSingle(name, arg);
  return s;
}

void RowSource::readSingle(const std::string& name, const ConstantPtr& arg) {
  if (isArrayType(arg->getType()) && arg->isVector()) {
    auto* av = dynamic_cast<ArrayVector*>(arg.get());
    if (!av) throwArgument(name, name + " can't read the rows of this array vector.");
    // Decimal elements are let in beside the numeric types.
    if (!fnargs::isNumericType(av->getElementType()) && (av->getElementType() < DT_DECIMAL32 || av->getElementType() > DT_DECIMAL128))
      throwArgument(name, name + " expects numeric rows.");
    form_ = Form::ARRAY;
    data_.emplace_back(av->getValueVector());
    rows_ = av->size();
    starts_.resize(rows_);
    lengths_.resize(rows_);
    for (INDEX r = 0; r < rows_; ++r) starts_[r] = av->rowStart(r), lengths_[r] = av->rowLength(r);
    return;
  }
  if (arg->isMatrix()) {
    fnargs::numericInput(name, arg);
    form_ = Form::MATRIX;
    data_.emplace_back(arg);
    rows_ = arg->rows();
    matrixColumns_ = arg->columns();
    return;
  }
  std::vector<ConstantPtr> columns;
  if (arg->isTable()) {
    auto* table = static_cast<Table*>(arg.get());
    for (INDEX c = 0; c < table->columns(); ++c) {
      columns.push_back(table->getColumn(c));
      columnNames_.push_back(table->getColumnName(c));
    }
  } else if (arg->isVector() && arg->getType() == DT_ANY) {
    for (INDEX c = 0; c < arg->size(); ++c) columns.push_back(arg->get(c));
  } else {
    // Anything that is no vector ends up here and is rejected by the check below.
    columns.push_back(arg);
  }
  for (const auto& c : columns)
    if (!c->isVector() || c->isMatrix() || isArrayType(c->getType()))
      throwArgument(name, name + ": the columns of a table or tuple must be vectors.");
  readColumns(name, columns);
}

void RowSource::readColumns(const std::string& name, const std::vector<ConstantPtr>& columns) {
  form_ = Form::COLUMNS;
  // -1 means that no vector has fixed the row count yet; scalars leave it alone.
  rows_ = -1;
  for (const auto& a : columns) {
    fnargs::numericInput(name, a);
    if (!a->isScalar()) {
      if (rows_ >= 0 && a->size() != rows_) throwArgument(name, "The vectors given to " + name + " must have the same length.");
      rows_ = a->size();
    }
  }
  // Scalars alone make one row, and no columns at all make none.
  if (rows_ < 0) rows_ = columns.empty() ? 0 : 1;
  data_.reserve(columns.size());
  for (const auto& a : columns) data_.emplace_back(a);
}

INDEX RowSource::width(INDEX r) const {
  if (form_ == Form::ARRAY) return lengths_[r];
  if (form_ == Form::MATRIX) return matrixColumns_;
  return static_cast<INDEX>(data_.size());
}

// For array vectors the result points straight into the stored data and buffer stays untouched.
// The other forms gather the row into buffer, so the pointer holds only until buffer is next
// changed.
const double* RowSource::row(INDEX r, std::vector<double>& buffer) const {
  if (form_ == Form::ARRAY) return data_[0].data() + starts_[r];
  INDEX w = width(r);
  buffer.resize(w);
  if (form_ == Form::MATRIX) {
    const double* m = data_[0].data();
    // Matrices are stored column by column: with 3 rows, row 1 of column 2 is at 2 * 3 + 1 = 7.
    for (INDEX c = 0; c < w; ++c) buffer[c] = m[static_cast<long long>(c) * rows_ + r];
  } else {
    // A column of size 1 is a scalar repeated for every row, or a vector in a source of one row,
    // where r is 0 anyway.
    for (INDEX c = 0; c < w; ++c) buffer[c] = data_[c].size() == 1 ? data_[c].data()[0] : data_[c].data()[r];
  }
  return buffer.data();
}

// flat must hold one value per input value, row after row.
ConstantPtr RowSource::shapeLike(const VectorPtr& flat) const {
  if (form_ == Form::ARRAY) return arrayVectorOf(flat, lengths_);
  INDEX columns = form_ == Form::MATRIX ? matrixColumns_ : static_cast<INDEX>(data_.size());
  if (form_ == Form::MATRIX) {
    // Turns row order into the column order of a matrix: for 2 rows and 3 columns, order is 0, 3,
    // 1, 4, 2, 5.
    std::vector<INDEX> order(static_cast<size_t>(rows_) * columns);
    for (INDEX c = 0; c < columns; ++c)
      for (INDEX r = 0; r < rows_; ++r) order[static_cast<size_t>(c) * rows_ + r] = static_cast<long long>(r) * columns + c;
    VectorPtr m = flat->getByIndices(order.data(), static_cast<INDEX>(order.size()));
    m->reshape(columns, rows_);
    return m;
  }
  std::vector<INDEX> positions(static_cast<size_t>(rows_));
  std::vector<ConstantPtr> outColumns;
  for (INDEX c = 0; c < columns; ++c) {
    for (INDEX r = 0; r < rows_; ++r) positions[r] = static_cast<long long>(r) * columns + c;
    outColumns.push_back(flat->getByIndices(positions.data(), rows_));
  }
  // Names are present only when a table was read; tuples and separate vectors give a tuple.
  if (!columnNames_.empty()) return Util::createTable(columnNames_, outColumns);
  VectorPtr tuple = Util::createVector(DT_ANY, 0, columns);
  for (const auto& c : outColumns) tuple->appendRepeat(c, 1);
  return tuple;
}

// The grid points at the array vector without owning it, so x must outlive the grid.
RowGrid::RowGrid(const std::string& name, const ConstantPtr& x) {
  if (x->isMatrix()) {
    flat = x.as<Vector>();
    rows = x->rows();
    columns = x->columns();
  } else if (x->isVector() && isArrayType(x->getType()) && (array = dynamic_cast<const ArrayVector*>(x.get()))) {
    flat = array->getValueVector();
    rows = array->size();
  } else {
    throwArgument(name, name + " expects a matrix or an array vector.");
  }
}

INDEX RowGrid::width(INDEX r) const { return array ? array->rowLength(r) : columns; }

INDEX RowGrid::position(INDEX r, INDEX k) const {
  return array ? array->rowStart(r) + k : static_cast<long long>(k) * rows + r;
}

// Stores running row ends rather than lengths: lengths 2, 0, 3 give ends 2, 2, 5, an empty row
// repeating the end before it. The lengths must add up to the size of values.
ConstantPtr arrayVectorOf(const VectorPtr& values, const std::vector<INDEX>& lengths) {
  VectorPtr ends = Util::createVector(DT_INT, static_cast<INDEX>(lengths.size()));
  int* e = static_cast<int*>(ends->getDataArray());
  long long total = 0;
  for (size_t r = 0; r < lengths.size(); ++r) e[r] = static_cast<int>(total += lengths[r]);
  return ConstantPtr(new ArrayVector(ends, values));
}

RowPairs::RowPairs(const std::string& name, const ConstantPtr& x, const ConstantPtr& y)
    : x_(RowSource::operand(name, x)), y_(RowSource::operand(name, y)) {
  if (x_.isSingleRow() && y_.isSingleRow()) {
    // Two plain vectors are two columns, as in the one-operand forms: every element
    // is a row of one value (so that in a query the result has a value per row).
    x_ = RowSource(name, {x});
    y_ = RowSource(name, {y});
  }
  // A single row is paired with every row of the other operand, so only two operands with rows of
  // their own need equal counts.
  if (!x_.isSingleRow() && !y_.isSingleRow() && x_.rows() != y_.rows())
    throwArgument(name, "The arguments of " + name + " must have the same number of rows.");
  rows_ = x_.isSingleRow() ? y_.rows() : x_.rows();
  // Widths are compared row by row because those of an array vector can vary: a single row of 3
  // values fails against rows of 3 and 2.
  for (INDEX r = 0; r < rows_; ++r)
    if (x_.width(x_.isSingleRow() ? 0 : r) != y_.width(y_.isSingleRow() ? 0 : r))
      throwArgument(name, "The rows of the arguments of " + name + " must have the same length.");
}

}  // namespace vlm::row_source
