// Builtin multivariate models: the vector autoregression fitted by least squares
// equation by equation, and the one-way multivariate analysis of variance.
// Variables come as the columns of a matrix or of a table of numeric columns.
#include <algorithm>
#include <cmath>
#include <map>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/registry.h"
#include "engine/functions/math/special_math.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm::multivariate_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// The variables of X as the columns of a dense matrix (observations in rows), and
// their names; nulls are refused.
DenseMatrix variables(const char* name, const ConstantPtr& x, std::vector<std::string>& names) {
  // Each column is read as doubles and checked element by element, so the first null ends the call
  // with an error. The column names are kept in column order and later label the result's
  // equations.
  if (x->isTable()) {
    auto* t = static_cast<Table*>(x.get());
    DenseMatrix m(static_cast<size_t>(x->rows()), static_cast<size_t>(x->columns()));
    for (INDEX c = 0; c < x->columns(); ++c) {
      std::vector<double> col = allValues(name, x->getColumn(c));
      for (size_t r = 0; r < col.size(); ++r) {
        if (isNullValue(col[r])) throwArgument(name, std::string(name) + ": X must not contain nulls.");
        m(r, static_cast<size_t>(c)) = col[r];
      }
      names.push_back(t->getColumnName(c));
    }
    return m;
  }
  if (!x->isMatrix()) throwArgument(name, std::string(name) + ": X must be a matrix or a table.");
  DenseMatrix m = DenseMatrix::fromValue(name, x);
  // A matrix brings no names here, so its columns become y1, y2 and so on; with three columns the
  // second one's first lag is later labelled L1.y2.
  for (size_t c = 0; c < m.cols(); ++c) names.push_back("y" + std::to_string(c + 1));
  return m;
}

// Puts the names on the matrix as row and column labels. Both label vectors start empty and are
// filled by appending, so the names must be given in the same order as the rows and columns of m.
ConstantPtr labelledMatrix(const DenseMatrix& m, const std::vector<std::string>& rowNames, const std::vector<std::string>& colNames) {
  ConstantPtr v = m.toValue();
  auto* vec = static_cast<Vector*>(v.get());
  VectorPtr rows = Util::createVector(DT_STRING, 0, static_cast<INDEX>(rowNames.size()));
  rows->appendString(rowNames.data(), static_cast<int>(rowNames.size()));
  VectorPtr cols = Util::createVector(DT_STRING, 0, static_cast<INDEX>(colNames.size()));
  cols->appendString(colNames.data(), static_cast<int>(colNames.size()));
  vec->setRowLabel(rows);
  vec->setColumnLabel(cols);
  return v;
}

// vectorAR(X, [lags=1], [trend="c"]): VAR(lags) of X's columns with a constant
// ("c") or none ("n"). Dictionary of coefficients (one column per equation; rows
// const, then lag 1 of every variable, lag 2, ...), sigma (residual covariance over
// the residual degrees of freedom), residuals, nobs and the information criteria
// aic, bic, hqic, fpe (from the log-determinant of the maximum-likelihood covariance).
ConstantPtr vectorARFn(Heap*, Args& a) {
  const char* name = "vectorAR";
  std::vector<std::string> names;
  DenseMatrix y = variables(name, a[0], names);
  ConstantPtr lagArg = givenArg(a, 1), trendArg = givenArg(a, 2);
  long long lags = lagArg ? countParam(name, "lags", lagArg, 1) : 1;
  std::string trend = trendArg ? fnargs::stringParam(name, "trend", trendArg) : "c";
  if (trend != "c" && trend != "n") throwArgument(name, "vectorAR: trend must be c or n.");
  // c0 is both the number of constant columns (0 or 1) and the index of the first lag column in
  // the design.
  size_t k = y.cols(), p = static_cast<size_t>(lags), c0 = trend == "c" ? 1 : 0;
  if (k == 0) throwArgument(name, "vectorAR: X must hold at least one variable.");
  // Coefficients per equation: two variables with two lags and a constant give 1 + 2 * 2 = 5.
  size_t regressors = c0 + k * p;
  // The first p rows serve only as lags, and the n left must outnumber the regressors. This keeps
  // the unsigned subtractions below from wrapping and dfResid at 1 or more. With two variables,
  // one lag and a constant there are 3 regressors, so at least 5 rows are needed: n = 4, dfResid =
  // 1.
  if (y.rows() <= p + regressors) throwArgument(name, "vectorAR: there are too few observations for " + std::to_string(lags) + " lags.");
  size_t n = y.rows() - p;
  DenseMatrix z(n, regressors), target(n, k);
  std::vector<std::string> rowNames;
  if (c0) rowNames.push_back("const");
  // The nesting, lag outside and variable inside, must match the column index used to fill z, or
  // the coefficients get the wrong labels.
  for (size_t l = 1; l <= p; ++l)
    for (size_t j = 0; j < k; ++j) rowNames.push_back("L" + std::to_string(l) + "." + names[j]);
  for (size_t t = 0; t < n; ++t) {
    if (c0) z(t, 0) = 1;
    // Row t explains observation t + p, and its lag l is observation t + p - l. With p = 2, row t
    // = 0 has row 2 of y as its target, row 1 as lag 1 and row 0 as lag 2. With k = 2 and a
    // constant, lag 2 of the first variable lands in column 1 + 1 * 2 + 0 = 3.
    for (size_t l = 1; l <= p; ++l)
      for (size_t j = 0; j < k; ++j) z(t, c0 + (l - 1) * k + j) = y(t + p - l, j);
    for (size_t j = 0; j < k; ++j) target(t, j) = y(t + p, j);
  }
  DenseMatrix coef;
  // Every equation has the same regressors, so one solve with k target columns fits them all;
  // column j of coef belongs to variable j.
  if (!z.leastSquares(target, coef)) throwArgument(name, "vectorAR: the lagged values are collinear.");
  DenseMatrix fitted = z * coef, resid(n, k);
  for (size_t t = 0; t < n; ++t)
    for (size_t j = 0; j < k; ++j) resid(t, j) = target(t, j) - fitted(t, j);
  // The cross products of the residuals serve two scalings: sigma divides by the residual degrees
  // of freedom and is returned, sigmaMle divides by n and is used just for the determinant.
  DenseMatrix ssr = resid.gram(), sigma(k, k), sigmaMle(k, k);
  double dfResid = static_cast<double>(n - regressors), nn = static_cast<double>(n);
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < k; ++j) sigma(i, j) = ssr(i, j) / dfResid, sigmaMle(i, j) = ssr(i, j) / nn;
  double det = sigmaMle.determinant();
  // A determinant that is zero, or negative through rounding, has no usable logarithm. Minus
  // infinity then carries into aic, bic and hqic, and makes fpe 0 because exp(-infinity) is 0.
  double logDet = det > 0 ? std::log(det) : -INFINITY;
  // Coefficients over all equations, k times regressors: two variables, one lag and a constant
  // give 4 + 2 = 6.
  double freeParams = static_cast<double>(p * k * k + k * c0);
  return ResultDict()
      .add("coefficients", labelledMatrix(coef, rowNames, names))
      .add("sigma", labelledMatrix(sigma, names, names))
      .add("residuals", resid.toValue())
      .add("nobs", Util::createInt(static_cast<int>(n)))
      .add("aic", logDet + 2 / nn * freeParams)
      .add("bic", logDet + std::log(nn) / nn * freeParams)
      .add("hqic", logDet + 2 * std::log(std::log(nn)) / nn * freeParams)
      .add("fpe", std::pow((nn + static_cast<double>(regressors)) / dfResid, static_cast<double>(k)) * std::exp(logDet))
      .result();
}

// manova(X, group): one-way multivariate analysis of variance of X's columns across
// the groups. A table of Wilks' lambda, Pillai's trace, the Hotelling-Lawley trace
// and Roy's greatest root with their F approximations: test, value, numDF, denDF,
// fValue, pValue.
ConstantPtr manovaFn(Heap*, Args& a) {
  const char* name = "manova";
  std::vector<std::string> names;
  DenseMatrix x = variables(name, a[0], names);
  const ConstantPtr& g = a[1];
  // A matrix is refused even if its element count equals the number of rows, since a group needs
  // one label per row.
  if (!g->isVector() || g->isMatrix() || g->size() != static_cast<INDEX>(x.rows()))
    throwArgument(name, "manova: group must be a vector with one label per row of X.");
  // Rows are gathered by the text of their label, so labels of any type work, and values with the
  // same text share a group.
  std::map<std::string, std::vector<size_t>> groups;
  for (INDEX i = 0; i < g->size(); ++i) {
    if (g->isNull(i)) throwArgument(name, "manova: group must not contain nulls.");
    groups[g->getString(i)].push_back(static_cast<size_t>(i));
  }
  size_t p = x.cols(), nObs = x.rows(), nGroups = groups.size();
  if (nGroups < 2) throwArgument(name, "manova: there must be at least two groups.");
  // The within-group matrix has rank at most nObs - nGroups, so fewer rows than this would make it
  // singular. Two variables in three groups need at least 5 rows.
  if (nObs < nGroups + p) throwArgument(name, "manova: there are too few observations for the variables and groups.");
  std::vector<double> grand(p, 0.0);
  for (size_t r = 0; r < nObs; ++r)
    for (size_t j = 0; j < p; ++j) grand[j] += x(r, j) / static_cast<double>(nObs);
  // e sums the variation within groups and h the variation between them; both are p by p and are
  // added to group by group.
  DenseMatrix e(p, p), h(p, p);
  for (const auto& [label, rows] : groups) {
    std::vector<double> mean(p, 0.0);
    for (size_t r : rows)
      for (size_t j = 0; j < p; ++j) mean[j] += x(r, j) / static_cast<double>(rows.size());
    for (size_t i = 0; i < p; ++i)
      for (size_t j = 0; j < p; ++j) {
        // The product of the group mean's distances from the grand mean is weighted by the group's
        // size.
        h(i, j) += static_cast<double>(rows.size()) * (mean[i] - grand[i]) * (mean[j] - grand[j]);
        for (size_t r : rows) e(i, j) += (x(r, i) - mean[i]) * (x(r, j) - mean[j]);
      }
  }
  // Eigenvalues of E^-1 H through the symmetric form L^-1 H L^-T with E = L L^T.
  DenseMatrix lower, lowerInv;
  // The factorization needs a positive definite E. A variable that is constant inside every group,
  // or an exact linear combination of the others there, breaks that.
  if (!e.choleskyLower(lower) || !lower.inverse(lowerInv)) throwArgument(name, "manova: the within-group variation is singular.");
  DenseMatrix sym = lowerInv * h * lowerInv.transposed(), vectors;
  // Rounding can leave the two halves slightly different, so both get their average before the
  // symmetric eigenvalue routine runs.
  for (size_t i = 0; i < p; ++i)
    for (size_t j = 0; j < i; ++j) sym(i, j) = sym(j, i) = 0.5 * (sym(i, j) + sym(j, i));
  std::vector<double> eig;
  sym.symmetricEigen(eig, vectors);
  // H has no negative eigenvalues in exact arithmetic, so a negative one is rounding. Raising it
  // to 0 keeps 1 + l at 1 or more in the sums below.
  for (double& v : eig) v = std::max(v, 0.0);
  double pp = static_cast<double>(p), q = static_cast<double>(nGroups - 1), v = static_cast<double>(nObs - nGroups);
  double s = std::min(pp, q), m = (std::fabs(pp - q) - 1) / 2, nn = (v - pp - 1) / 2;
  double wilks = 1, pillai = 0, hotelling = 0, roy = 0;
  // All four statistics come from the same eigenvalues. For 1 and 0 they are Wilks 0.5, Pillai
  // 0.5, Hotelling-Lawley 1 and Roy 1.
  for (double l : eig) wilks /= 1 + l, pillai += l / (1 + l), hotelling += l, roy = std::max(roy, l);

  std::vector<std::string> tests = {"Wilks' lambda", "Pillai's trace", "Hotelling-Lawley trace", "Roy's greatest root"};
  std::vector<double> value = {wilks, pillai, hotelling, roy}, df1(4), df2(4), f(4), pv(4);
  double r = v - (pp - q + 1) / 2, u = (pp * q - 2) / 4;
  // The root is undefined or divides by zero for small cases such as one variable and three groups
  // (1 + 4 - 5 = 0), where t is 1. With p = q = 2 it is sqrt(12 / 3) = 2.
  double t = pp * pp + q * q - 5 > 0 ? std::sqrt((pp * pp * q * q - 4) / (pp * pp + q * q - 5)) : 1;
  df1[0] = pp * q, df2[0] = r * t - 2 * u;
  f[0] = (1 - std::pow(wilks, 1 / t)) / std::pow(wilks, 1 / t) * df2[0] / df1[0];
  // With one variable and two groups s = 1, m = -0.5 and nn = (v - 2) / 2, so the degrees of
  // freedom come to 1 and v, the same as for the other three tests.
  df1[1] = s * (2 * m + s + 1), df2[1] = s * (2 * nn + s + 1);
  f[1] = df2[1] / df1[1] * pillai / (s - pillai);
  df1[2] = s * (2 * m + s + 1), df2[2] = 2 * (s * nn + 1);
  f[2] = 2 * (s * nn + 1) * hotelling / (s * s * (2 * m + s + 1));
  double big = std::max(pp, q);
  df1[3] = big, df2[3] = v - big + q;
  // The F for Roy's root is an upper bound, so its p-value is a lower bound and can look more
  // significant than the others.
  f[3] = df2[3] / df1[3] * roy;
  for (size_t i = 0; i < 4; ++i) pv[i] = special::fSurvival(df1[i], df2[i], f[i]);
  VectorPtr testCol = Util::createVector(DT_STRING, 0, 4);
  testCol->appendString(tests.data(), 4);
  return Util::createTable({"test", "value", "numDF", "denDF", "fValue", "pValue"},
                           {testCol, doubleVector(value), doubleVector(df1), doubleVector(df2), doubleVector(f), doubleVector(pv)});
}

// The two numbers are the fewest and the most arguments; vectorAR takes one to three because lags
// and trend may be left out.
const FunctionRegistrar registrars[] = {
    {"manova", manovaFn, 2, 2, {"X", "group"}},
    {"vectorAR", vectorARFn, 1, 3, {"X", "lags", "trend"}},
};

}  // namespace vlm::multivariate_functions
