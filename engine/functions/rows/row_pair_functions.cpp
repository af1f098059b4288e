// Row functions across each row's values that need no second operand beyond the
// rows (rowAnd, rowOr, rowXor, rowSize), the two-operand row functions (rowDot,
// rowWsum, rowWavg, rowCorr, rowCovar, rowBeta, rowEuclidean, rowTanimoto) and the
// distances between two vectors (euclidean, tanimoto). Pairs where either value is
// null are left out; a row without a complete pair gives null.
#include <cmath>

#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/registry.h"
#include "engine/functions/rows/row_source.h"

namespace vlm::row_pair_functions {

using namespace fnargs;
using row_source::perRow;
using row_source::perRowPair;

// Logic across a row: nulls are skipped and a row of nulls gives null.
enum class Logic { AND, OR, XOR };

template <Logic L>
ConstantPtr rowLogicFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = L == Logic::AND ? "rowAnd" : L == Logic::OR ? "rowOr" : "rowXor";
  return perRow<char>(name, a, DT_BOOL, [](const double* v, INDEX n) -> char {
    INDEX valid = 0, truths = 0;
    for (INDEX i = 0; i < n; ++i)
      if (!isNullValue(v[i])) ++valid, truths += v[i] != 0;
    if (valid == 0) return CHAR_NULL;
    if (L == Logic::AND) return truths == valid;
    if (L == Logic::OR) return truths > 0;
    return truths % 2 == 1;
  });
}

ConstantPtr rowSizeFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<int>("rowSize", a, DT_INT, [](const double*, INDEX n) { return static_cast<int>(n); });
}

namespace row_pair_detail {

// sqrt(sum (x - y)^2) over the complete pairs.
double euclideanOf(const double* x, const double* y, INDEX n) {
  double s = 0;
  INDEX valid = 0;
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x[i]) && !isNullValue(y[i])) {
      double d = x[i] - y[i];
      s += d * d;
      ++valid;
    }
  return valid ? kernels::finiteOrNull(std::sqrt(s)) : DOUBLE_NULL;
}

// x·y / (x·x + y·y − x·y) over the complete pairs; null when the denominator is 0.
double tanimotoOf(const double* x, const double* y, INDEX n) {
  double xy = 0, xx = 0, yy = 0;
  INDEX valid = 0;
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x[i]) && !isNullValue(y[i])) {
      xy += x[i] * y[i];
      xx += x[i] * x[i];
      yy += y[i] * y[i];
      ++valid;
    }
  double denominator = xx + yy - xy;
  return valid && denominator != 0 ? kernels::finiteOrNull(xy / denominator) : DOUBLE_NULL;
}

double covarianceSample(const double* x, const double* y, INDEX n) { return kernels::covarianceOf(x, y, n, true); }

using PairStat = double (*)(const double*, const double*, INDEX);

template <PairStat Stat>
ConstantPtr rowPairFn(const char* name, std::vector<ConstantPtr>& a) {
  return perRowPair<double>(name, a[0], a[1], DT_DOUBLE, Stat);
}

// The whole of two numeric vectors of one length as one pair of rows.
template <PairStat Stat>
ConstantPtr vectorPairFn(const char* name, std::vector<ConstantPtr>& a) {
  for (int k = 0; k < 2; ++k) {
    numericInput(name, a[k]);
    if (!a[k]->isVector() || a[k]->isMatrix()) throwArgument(name, std::string(name) + " expects two numeric vectors.");
  }
  if (a[0]->size() != a[1]->size()) throwArgument(name, std::string("The vectors given to ") + name + " must have the same length.");
  TypedArray<double> x(a[0]), y(a[1]);
  return doubleScalar(Stat(x.data(), y.data(), x.size()));
}

}  // namespace row_pair_detail

using namespace row_pair_detail;

ConstantPtr rowDotFn(Heap*, std::vector<ConstantPtr>& a) { return rowPairFn<kernels::weightedSum>("rowDot", a); }
ConstantPtr rowWsumFn(Heap*, std::vector<ConstantPtr>& a) { return rowPairFn<kernels::weightedSum>("rowWsum", a); }
ConstantPtr rowWavgFn(Heap*, std::vector<ConstantPtr>& a) { return rowPairFn<kernels::weightedAverage>("rowWavg", a); }
ConstantPtr rowCorrFn(Heap*, std::vector<ConstantPtr>& a) { return rowPairFn<kernels::correlationOf>("rowCorr", a); }
ConstantPtr rowCovarFn(Heap*, std::vector<ConstantPtr>& a) { return rowPairFn<covarianceSample>("rowCovar", a); }
ConstantPtr rowBetaFn(Heap*, std::vector<ConstantPtr>& a) { return rowPairFn<kernels::betaOf>("rowBeta", a); }
ConstantPtr rowEuclideanFn(Heap*, std::vector<ConstantPtr>& a) { return rowPairFn<euclideanOf>("rowEuclidean", a); }
ConstantPtr rowTanimotoFn(Heap*, std::vector<ConstantPtr>& a) { return rowPairFn<tanimotoOf>("rowTanimoto", a); }
ConstantPtr euclideanFn(Heap*, std::vector<ConstantPtr>& a) { return vectorPairFn<euclideanOf>("euclidean", a); }
ConstantPtr tanimotoFn(Heap*, std::vector<ConstantPtr>& a) { return vectorPairFn<tanimotoOf>("tanimoto", a); }

const FunctionRegistrar registrars[] = {
    {"rowAnd", rowLogicFn<Logic::AND>, 1, INT32_MAX, {"args"}},
    {"rowOr", rowLogicFn<Logic::OR>, 1, INT32_MAX, {"args"}},
    {"rowXor", rowLogicFn<Logic::XOR>, 1, INT32_MAX, {"args"}},
    {"rowSize", rowSizeFn, 1, INT32_MAX, {"args"}},
    {"rowDot", rowDotFn, 2, 2, {"X", "Y"}},
    {"rowWsum", rowWsumFn, 2, 2, {"X", "Y"}},
    {"rowWavg", rowWavgFn, 2, 2, {"X", "Y"}},
    {"rowCorr", rowCorrFn, 2, 2, {"X", "Y"}},
    {"rowCovar", rowCovarFn, 2, 2, {"X", "Y"}},
    {"rowBeta", rowBetaFn, 2, 2, {"Y", "X"}},
    {"rowEuclidean", rowEuclideanFn, 2, 2, {"X", "Y"}},
    {"rowTanimoto", rowTanimotoFn, 2, 2, {"X", "Y"}},
    {"euclidean", euclideanFn, 2, 2, {"X", "Y"}, FunctionFlags::aggregateFn(2)},
    {"tanimoto", tanimotoFn, 2, 2, {"X", "Y"}, FunctionFlags::aggregateFn(2)},
};

}  // namespace vlm::row_pair_functions
