// Builtin row functions: a statistic across the columns of each row. The rows come
// from a matrix, from an array vector (each row its own list of values), or from
// several vectors of one length (and scalars, which stand for a constant column).
// Nulls are skipped as in the aggregates; a row of no non-null value gives null.
#include <cmath>

#include "engine/functions/function_args.h"
#include "engine/functions/reduce_kernels.h"
#include "engine/functions/registry.h"
#include "engine/values/array_vector.h"

namespace vlm::row_functions {

using namespace fnargs;

// The rows of the arguments as doubles: visit(row, values, count) for every row.
class RowSource {
 public:
  // The layout found here decides which members are filled, and forEachRow later tells the cases
  // apart by them: starts_ for an array vector, matrixColumns_ for a matrix, columns_ for vectors
  // and scalars. args must hold at least one value, because args[0] is read before any check.
  RowSource(const char* name, const std::vector<ConstantPtr>& args) {
    const ConstantPtr& first = args[0];
    if (args.size() == 1 && isArrayType(first->getType()) && first->isVector()) {
      // The type test above does not prove the class of the object, so the cast is tested before
      // rowStart and rowLength are called.
      auto* av = dynamic_cast<ArrayVector*>(first.get());
      if (!av) throwArgument(name, std::string(name) + " can't read the rows of this array vector.");
      if (!isNumericType(av->getElementType())) throwArgument(name, std::string(name) + " expects numeric rows.");
      flat_.emplace_back(av->getValueVector());
      rows_ = av->size();
      starts_.resize(rows_);
      lengths_.resize(rows_);
      // Rows may differ in length, so each keeps its offset into the flat values and its own
      // count: rows {1, 2} and {3} stored one after the other give starts 0, 2 and lengths 2, 1.
      for (INDEX r = 0; r < rows_; ++r) starts_[r] = av->rowStart(r), lengths_[r] = av->rowLength(r);
      return;
    }
    if (args.size() == 1 && first->isMatrix()) {
      numericInput(name, first);
      flat_.emplace_back(first);
      rows_ = first->rows();
      matrixColumns_ = first->columns();
      return;
    }
    // -1 stands for "no vector met yet", which keeps a vector of length 0 distinct: a longer
    // vector after it still fails the length check.
    rows_ = -1;
    for (const auto& a : args) {
      numericInput(name, a);
      if (a->isMatrix()) throwArgument(name, std::string(name) + " takes one matrix, or vectors and scalars.");
      if (!a->isScalar()) {
        if (rows_ >= 0 && a->size() != rows_) throwArgument(name, std::string("The vectors given to ") + name + " must have the same length.");
        rows_ = a->size();
      }
    }
    // Scalars alone make a single row: rowSum(1, 2, 3) visits {1, 2, 3} once.
    if (rows_ < 0) rows_ = 1;
    columns_.reserve(args.size());
    for (const auto& a : args) columns_.emplace_back(a);
  }

  INDEX rows() const { return rows_; }

  // The pointer handed to visit holds good only during that call, since matrix and column rows are
  // gathered in one buffer that the next row overwrites. Array vector rows are passed in place,
  // without a copy.
  template <class Visit>
  void forEachRow(Visit visit) const {
    // A matrix without columns leaves both sizes at 0, so its rows take the last branch below and
    // are visited with a count of 0.
    std::vector<double> buffer(matrixColumns_ > 0 ? matrixColumns_ : columns_.size());
    for (INDEX r = 0; r < rows_; ++r) {
      if (!starts_.empty()) {
        visit(r, flat_[0].data() + starts_[r], lengths_[r]);
      } else if (matrixColumns_ > 0) {
        // Matrix values lie column after column, so with 3 rows the value of row 1 in column 2 is
        // at 2 * 3 + 1 = 7. The product is widened first so that a large matrix does not overflow
        // INDEX.
        for (INDEX c = 0; c < matrixColumns_; ++c) buffer[c] = flat_[0].data()[static_cast<long long>(c) * rows_ + r];
        visit(r, buffer.data(), matrixColumns_);
      } else {
        // An argument of size 1 repeats its value in every row: the vector {1, 2} with the scalar
        // 10 gives the rows {1, 10} and {2, 10}. A vector of length 1 fits the same rule, because
        // there is then only row 0.
        for (size_t c = 0; c < columns_.size(); ++c) buffer[c] = columns_[c].size() == 1 ? columns_[c].data()[0] : columns_[c].data()[r];
        visit(r, buffer.data(), static_cast<INDEX>(columns_.size()));
      }
    }
  }

 private:
  INDEX rows_ = 0, matrixColumns_ = 0;
  // flat_ gets one element, the array vector's values or the whole matrix; columns_ gets one per
  // argument in the remaining case.
  std::vector<TypedArray<double>> flat_, columns_;
  std::vector<INDEX> starts_, lengths_;
};

// A DOUBLE (or INT) per row from statistic(values, count).
template <class R, class Stat>
ConstantPtr perRow(const char* name, std::vector<ConstantPtr>& args, int resultType, Stat statistic) {
  // Arguments are checked here, before the result is allocated. R has to be the C++ type that
  // resultType stores, since the results are written straight into the vector's memory.
  RowSource source(name, args);
  VectorPtr out = newVector(resultType, source.rows());
  R* dst = dataOf<R>(out);
  source.forEachRow([&](INDEX r, const double* values, INDEX count) { dst[r] = statistic(values, count); });
  return out;
}

ConstantPtr rowSumFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>("rowSum", a, DT_DOUBLE, [](const double* v, INDEX n) { return kernels::sumOrNull(v, n); });
}

ConstantPtr rowSum2Fn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>("rowSum2", a, DT_DOUBLE, [](const double* v, INDEX n) { return kernels::sumOfPowersOrNull(v, n, 2); });
}

ConstantPtr rowProdFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>("rowProd", a, DT_DOUBLE, [](const double* v, INDEX n) { return kernels::productOrNull(v, n); });
}

ConstantPtr rowAvgFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>("rowAvg", a, DT_DOUBLE, [](const double* v, INDEX n) { return kernels::meanOf(v, n); });
}

ConstantPtr rowCountFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<int>("rowCount", a, DT_INT, [](const double* v, INDEX n) { return kernels::countValid(v, n); });
}

template <bool Max>
ConstantPtr rowExtremeFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>(Max ? "rowMax" : "rowMin", a, DT_DOUBLE,
                        [](const double* v, INDEX n) { return Max ? kernels::maxValid(v, n) : kernels::minValid(v, n); });
}

// Sample and Root pick one of four functions at compile time. For the row {2, 4} the sample
// variance is 2 and the population variance 1, and Root takes the square root of either.
template <bool Sample, bool Root>
ConstantPtr rowSpreadFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Sample ? (Root ? "rowStd" : "rowVar") : (Root ? "rowStdp" : "rowVarp");
  return perRow<double>(name, a, DT_DOUBLE, [](const double* v, INDEX n) {
    double var = kernels::varianceOf(v, n, Sample);
    // A null variance is passed on untouched, because the square root of a null's stored value
    // need not be null.
    return Root && !isNullValue(var) ? std::sqrt(var) : var;
  });
}

template <bool Kurtosis>
ConstantPtr rowShapeFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>(Kurtosis ? "rowKurtosis" : "rowSkew", a, DT_DOUBLE, [](const double* v, INDEX n) {
    return Kurtosis ? kernels::kurtosisOf(v, n, true) : kernels::skewnessOf(v, n, true);
  });
}

// The column of each row's largest / smallest value (first, or last when `Last`).
template <bool Max, bool Last>
ConstantPtr rowExtremeIndexFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Max ? (Last ? "rowImaxLast" : "rowImax") : (Last ? "rowIminLast" : "rowImin");
  return perRow<int>(name, a, DT_INT, [](const double* v, INDEX n) {
    // The index counts from the start of the row, also for an array vector, whose rows are passed
    // from their own first value. A negative index means that no value was found and becomes a
    // null.
    INDEX at = Max ? kernels::indexOfMax(v, n, Last) : kernels::indexOfMin(v, n, Last);
    return at < 0 ? INT_NULL : at;
  });
}

// Constructing this array registers the functions. The minimum of 1 matches the read of args[0] in
// RowSource, and INT32_MAX marks a function as variadic, so the single name "args" stands for
// however many arguments are given.
const FunctionRegistrar registrars[] = {
    {"rowAvg", rowAvgFn, 1, INT32_MAX, {"args"}},
    {"rowCount", rowCountFn, 1, INT32_MAX, {"args"}},
    {"rowImax", rowExtremeIndexFn<true, false>, 1, INT32_MAX, {"args"}},
    {"rowImaxLast", rowExtremeIndexFn<true, true>, 1, INT32_MAX, {"args"}},
    {"rowImin", rowExtremeIndexFn<false, false>, 1, INT32_MAX, {"args"}},
    {"rowIminLast", rowExtremeIndexFn<false, true>, 1, INT32_MAX, {"args"}},
    {"rowKurtosis", rowShapeFn<true>, 1, INT32_MAX, {"args"}},
    {"rowMax", rowExtremeFn<true>, 1, INT32_MAX, {"args"}},
    {"rowMin", rowExtremeFn<false>, 1, INT32_MAX, {"args"}},
    {"rowProd", rowProdFn, 1, INT32_MAX, {"args"}},
    {"rowSkew", rowShapeFn<false>, 1, INT32_MAX, {"args"}},
    {"rowStd", rowSpreadFn<true, true>, 1, INT32_MAX, {"args"}},
    {"rowStdp", rowSpreadFn<false, true>, 1, INT32_MAX, {"args"}},
    {"rowSum", rowSumFn, 1, INT32_MAX, {"args"}},
    {"rowSum2", rowSum2Fn, 1, INT32_MAX, {"args"}},
    {"rowVar", rowSpreadFn<true, false>, 1, INT32_MAX, {"args"}},
    {"rowVarp", rowSpreadFn<false, false>, 1, INT32_MAX, {"args"}},
};

}  // namespace vlm::row_functions
