// varma(Y, p, q, [trend="c"], [initialOrder]): a VARMA(p, q) model of the k series in
// the columns of Y (a matrix, or a table of numeric columns), fitted by the
// Hannan-Rissanen method: a long VAR(initialOrder) fitted by least squares gives the
// innovations, then one least-squares regression of y_t on a constant (trend "c"; "n"
// none), y_{t-1..t-p} and the innovations e_{t-1..t-q}. With q = 0 this is the
// least-squares VAR(p). The result is a dictionary: const (k values), ar and ma (tuples
// of k x k matrices, lag 1 first; row i holds the coefficients of series i), sigma (the
// innovation covariance, divided by the number of observations), resid (a matrix of the
// residuals of the rows used), nobs, llf, aic and bic (Gaussian).
#include <cmath>

#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/breadth_support.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/support/tuple_support.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm::varma_functions {

using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// Y as a T x k matrix without nulls.
DenseMatrix seriesArg(const ConstantPtr& y) {
  const char* name = "varma";
  if (y->isTable()) {
    TablePtr t = y.as<Table>();
    DenseMatrix out(static_cast<size_t>(t->size()), static_cast<size_t>(t->columns()));
    for (INDEX c = 0; c < t->columns(); ++c) {
      std::vector<double> v = breadth::allValues(name, t->getColumn(c));
      for (size_t r = 0; r < v.size(); ++r) {
        if (isNullValue(v[r])) throwArgument(name, "varma: Y can't hold nulls.");
        out(r, static_cast<size_t>(c)) = v[r];
      }
    }
    return out;
  }
  if (!y->isMatrix() && !y->isVector()) throwArgument(name, "varma: Y must be a matrix or a table of series.");
  return DenseMatrix::fromValue(name, y);
}

// The least-squares coefficients (columns: one per series) of Y on X; false when X
// lacks rank.
bool regress(const DenseMatrix& x, const DenseMatrix& y, DenseMatrix& beta) { return x.leastSquares(y, beta); }

// The design row of observation t: [1,] y_{t-1..t-p}, e_{t-1..t-q}.
DenseMatrix design(const DenseMatrix& y, const DenseMatrix* e, size_t first, size_t p, size_t q, bool constant) {
  size_t k = y.cols(), n = y.rows() - first;
  DenseMatrix x(n, (constant ? 1 : 0) + k * (p + q));
  for (size_t i = 0; i < n; ++i) {
    size_t t = first + i, col = 0;
    if (constant) x(i, col++) = 1;
    for (size_t lag = 1; lag <= p; ++lag)
      for (size_t s = 0; s < k; ++s) x(i, col++) = y(t - lag, s);
    for (size_t lag = 1; lag <= q; ++lag)
      for (size_t s = 0; s < k; ++s) x(i, col++) = (*e)(t - lag, s);
  }
  return x;
}

DenseMatrix rowsFrom(const DenseMatrix& y, size_t first) {
  DenseMatrix out(y.rows() - first, y.cols());
  for (size_t r = first; r < y.rows(); ++r)
    for (size_t c = 0; c < y.cols(); ++c) out(r - first, c) = y(r, c);
  return out;
}

// Residuals Y - X beta.
DenseMatrix residuals(const DenseMatrix& x, const DenseMatrix& y, const DenseMatrix& beta) {
  DenseMatrix fit = x * beta, out = y;
  for (size_t r = 0; r < y.rows(); ++r)
    for (size_t c = 0; c < y.cols(); ++c) out(r, c) -= fit(r, c);
  return out;
}

ConstantPtr varmaFn(Heap*, Args& a) {
  const char* name = "varma";
  DenseMatrix y = seriesArg(a[0]);
  long long p = fnargs::integerParam(name, "p", a[1]), q = fnargs::integerParam(name, "q", a[2]);
  if (p < 0 || q < 0 || p + q == 0) throwArgument(name, "varma: p and q must be nonnegative and not both 0.");
  std::string trend = "c";
  if (ConstantPtr tr = fnargs::optionalArg(a, 3)) trend = Util::lower(fnargs::stringParam(name, "trend", tr));
  if (trend != "c" && trend != "n") throwArgument(name, "varma: trend must be \"c\" (a constant) or \"n\" (none).");
  bool constant = trend == "c";
  size_t T = y.rows(), k = y.cols();
  if (k == 0) throwArgument(name, "varma: Y has no series.");
  long long m = 0;
  if (q > 0) {
    m = std::max<long long>(p + q, static_cast<long long>(std::lround(std::cbrt(static_cast<double>(T)))));
    if (ConstantPtr io = fnargs::optionalArg(a, 4)) m = fnargs::integerParam(name, "initialOrder", io);
    if (m <= q) throwArgument(name, "varma: initialOrder must exceed q.");
  }
  size_t first = static_cast<size_t>(std::max<long long>(p, m + q));
  size_t params = (constant ? 1 : 0) + k * static_cast<size_t>(p + q);
  if (T <= first + params) throwArgument(name, "varma: Y has too few rows for the model (" + std::to_string(T) + ").");
  // Stage 1: the innovations of a long autoregression (zero before it can be fitted).
  DenseMatrix innovations(T, k);
  if (q > 0) {
    size_t mm = static_cast<size_t>(m);
    DenseMatrix x = design(y, nullptr, mm, mm, 0, constant), beta;
    DenseMatrix target = rowsFrom(y, mm);
    if (!regress(x, target, beta)) throwArgument(name, "varma: the initial autoregression is singular.");
    DenseMatrix e = residuals(x, target, beta);
    for (size_t r = 0; r < e.rows(); ++r)
      for (size_t c = 0; c < k; ++c) innovations(mm + r, c) = e(r, c);
  }
  // Stage 2: y on its lags and the lagged innovations.
  DenseMatrix x = design(y, &innovations, first, static_cast<size_t>(p), static_cast<size_t>(q), constant), beta;
  DenseMatrix target = rowsFrom(y, first);
  if (!regress(x, target, beta)) throwArgument(name, "varma: the regressors are collinear; lower p or q.");
  DenseMatrix resid = residuals(x, target, beta);
  size_t n = resid.rows();
  DenseMatrix sigma = resid.transposeTimes(resid);
  for (double* c = sigma.column(0); c < sigma.column(0) + k * k; ++c) *c /= static_cast<double>(n);
  // coefficient matrices: row i (series i) holds beta's column i
  auto lagMatrix = [&](size_t offset) {
    DenseMatrix out(k, k);
    for (size_t i = 0; i < k; ++i)
      for (size_t j = 0; j < k; ++j) out(i, j) = beta(offset + j, i);
    return out.toValue();
  };
  size_t at = constant ? 1 : 0;
  std::vector<ConstantPtr> ar, ma;
  for (long long l = 0; l < p; ++l, at += k) ar.push_back(lagMatrix(at));
  for (long long l = 0; l < q; ++l, at += k) ma.push_back(lagMatrix(at));
  std::vector<double> cst(k, 0.0);
  for (size_t i = 0; i < k && constant; ++i) cst[i] = beta(0, i);
  double logDet = std::log(std::max(sigma.determinant(), 1e-300));
  double llf = -0.5 * static_cast<double>(n) * (static_cast<double>(k) * (std::log(2 * M_PI) + 1) + logDet);
  double freeParams = static_cast<double>(params * k);
  breadth::ResultDict d;
  d.add("const", breadth::doubleVector(cst));
  d.add("ar", tuple_support::tupleOf(ar));
  d.add("ma", tuple_support::tupleOf(ma));
  d.add("sigma", sigma.toValue());
  d.add("resid", resid.toValue());
  d.add("nobs", Util::createLong(static_cast<long long>(n)));
  d.add("llf", llf);
  d.add("aic", -2 * llf + 2 * freeParams);
  d.add("bic", -2 * llf + std::log(static_cast<double>(n)) * freeParams);
  return d.result();
}

const FunctionRegistrar registrars[] = {
    {"varma", varmaFn, 3, 5, {"Y", "p", "q", "trend", "initialOrder"}},
};

}  // namespace vlm::varma_functions
