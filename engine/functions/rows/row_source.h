// The rows that the row functions (rowSum, rowDot, rowRank, …) work across. Rows come
// from one matrix (its columns), one array vector (each row its own list of values),
// one table (its numeric columns), one tuple of vectors (each vector a column), or
// several vectors of one length and scalars (a scalar stands for a constant column).
// Values are read as doubles, nulls as DOUBLE_NULL.
#pragma once

#include <string>
#include <vector>

#include "engine/functions/support/function_args.h"

namespace vlm {
class ArrayVector;
}

namespace vlm::row_source {

class RowSource {
 public:
  // How the rows were given, so that results shaped like the input can be rebuilt.
  enum class Form { MATRIX, ARRAY, COLUMNS };

  // The rows of a row function's arguments.
  RowSource(const std::string& name, const std::vector<ConstantPtr>& args);
  // One operand of a two-operand row function: as above for a single argument,
  // except that a plain vector is a single row.
  static RowSource operand(const std::string& name, const ConstantPtr& arg);

  INDEX rows() const { return rows_; }
  Form form() const { return form_; }
  // True for a plain vector given as one row (see operand()).
  bool isSingleRow() const { return singleRow_; }
  // Number of values of row r (nulls included).
  INDEX width(INDEX r) const;
  // Row r's values: a pointer into the source, or into `buffer` after filling it.
  const double* row(INDEX r, std::vector<double>& buffer) const;

  template <class Visit>
  void forEachRow(Visit visit) const {
    std::vector<double> buffer;
    for (INDEX r = 0; r < rows_; ++r) visit(r, row(r, buffer), width(r));
  }

  // A result laid out like the input from `flat`, which holds one value per input
  // value in row order (row 0's values, then row 1's, …): a matrix of the input's
  // shape, an array vector with the input's row lengths, a table with the input's
  // column names, or a tuple of columns.
  ConstantPtr shapeLike(const VectorPtr& flat) const;

 private:
  RowSource() = default;
  void readSingle(const std::string& name, const ConstantPtr& arg);
  void readColumns(const std::string& name, const std::vector<ConstantPtr>& columns);

  Form form_ = Form::COLUMNS;
  bool singleRow_ = false;
  INDEX rows_ = 0;
  INDEX matrixColumns_ = 0;
  std::vector<fnargs::TypedArray<double>> data_;  // the flat values, the matrix, or one per column
  std::vector<INDEX> starts_, lengths_;            // array vector rows
  std::vector<std::string> columnNames_;           // the table's, when the rows came from one
};

// The rows of two operands X and Y, row r of one paired with row r of the other: the
// rows must have the same lengths, and a plain vector is a single row that pairs with
// every row of the other operand, unless both are plain vectors, which are read as one
// column each. visit(r, x, y, count) for every row.
class RowPairs {
 public:
  RowPairs(const std::string& name, const ConstantPtr& x, const ConstantPtr& y);
  INDEX rows() const { return rows_; }

  template <class Visit>
  void forEachRow(Visit visit) const {
    std::vector<double> bx, by;
    for (INDEX r = 0; r < rows_; ++r) {
      INDEX rx = x_.isSingleRow() ? 0 : r, ry = y_.isSingleRow() ? 0 : r;
      visit(r, x_.row(rx, bx), y_.row(ry, by), x_.width(rx));
    }
  }

 private:
  RowSource x_, y_;
  INDEX rows_ = 0;
};

// The values of a matrix or an array vector with their row layout and their own type:
// element k of row r is flat[position(r, k)].
struct RowGrid {
  VectorPtr flat;
  INDEX rows = 0, columns = 0;  // columns: of a matrix
  const ArrayVector* array = nullptr;

  // Throws "<name> expects a matrix or an array vector." for anything else.
  RowGrid(const std::string& name, const ConstantPtr& x);
  INDEX width(INDEX r) const;
  INDEX position(INDEX r, INDEX k) const;
};

// A new array vector of `values` whose row r holds lengths[r] of them.
ConstantPtr arrayVectorOf(const VectorPtr& values, const std::vector<INDEX>& lengths);

// A vector of `resultType` (storage R) holding statistic(values, count) for every row
// of the arguments.
template <class R, class Stat>
ConstantPtr perRow(const std::string& name, const std::vector<ConstantPtr>& args, int resultType, Stat statistic) {
  RowSource source(name, args);
  VectorPtr out = fnargs::newVector(resultType, source.rows());
  R* dst = fnargs::dataOf<R>(out);
  source.forEachRow([&](INDEX r, const double* values, INDEX count) { dst[r] = statistic(values, count); });
  return out;
}

// The same for two operands: statistic(x, y, count) for every row pair.
template <class R, class Stat>
ConstantPtr perRowPair(const std::string& name, const ConstantPtr& x, const ConstantPtr& y, int resultType, Stat statistic) {
  RowPairs pairs(name, x, y);
  VectorPtr out = fnargs::newVector(resultType, pairs.rows());
  R* dst = fnargs::dataOf<R>(out);
  pairs.forEachRow([&](INDEX r, const double* xs, const double* ys, INDEX count) { dst[r] = statistic(xs, ys, count); });
  return out;
}

}  // namespace vlm::row_source
