// Builtin regressions: ordinary and weighted least squares with their statistics,
// ridge, lasso and elastic net (the objectives scikit-learn uses), residuals, and
// polynomial fitting. Regressors come as a vector, a matrix, a tuple of vectors or a
// table; rows where Y, a regressor or a weight is null are left out.
#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/linalg/blas_threads.h"
#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/registry.h"
#include "engine/functions/statistics/regression_support.h"
#include "engine/functions/math/special_math.h"
#include "engine/tables/table.h"

namespace vlm::regression_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// The regressors of X as columns of doubles (nulls kept).
std::vector<std::vector<double>> regressorColumns(const char* name, const ConstantPtr& x) {
  // The lengths of the columns are not compared here; residualFn does that before it reads them. A
  // tuple gives one regressor per element, and a plain vector is a single regressor.
  std::vector<std::vector<double>> cols;
  if (x->isTable()) {
    for (INDEX c = 0; c < x->columns(); ++c) cols.push_back(allValues(name, x->getColumn(c)));
  } else if (x->isVector() && x->getType() == DT_ANY) {
    for (INDEX c = 0; c < x->size(); ++c) cols.push_back(allValues(name, x->get(c)));
  } else if (x->isMatrix()) {
    std::vector<double> all = allValues(name, x);
    size_t rows = static_cast<size_t>(x->rows());
    // The matrix's elements lie column after column: with 3 rows, column 1 is elements 3 to 5.
    for (INDEX c = 0; c < x->columns(); ++c) cols.emplace_back(all.begin() + c * rows, all.begin() + (c + 1) * rows);
  } else {
    cols.push_back(allValues(name, x));
  }
  return cols;
}

namespace {
// The regressors of X read where they are (converted to doubles only when they are
// not DOUBLE already): each column's elements and their number.
struct RegressorViews {
  // Keeps the arrays that the pointers in columns lead into, so those pointers must not be used
  // after this object is gone. They also rely on each array's elements staying in place when held
  // grows.
  std::vector<fnargs::TypedArray<double>> held;
  std::vector<std::pair<const double*, size_t>> columns;

  RegressorViews(const char* name, const ConstantPtr& x) {
    if (x->isTable()) {
      for (INDEX c = 0; c < x->columns(); ++c) add(name, x->getColumn(c));
    } else if (x->isVector() && x->getType() == DT_ANY) {
      for (INDEX c = 0; c < x->size(); ++c) add(name, x->get(c));
    } else if (x->isMatrix()) {
      // add records the whole matrix as one long column. That entry is cleared and replaced by one
      // slice per matrix column, while held still keeps the elements.
      const double* all = add(name, x);
      columns.clear();
      size_t rows = static_cast<size_t>(x->rows());
      for (INDEX c = 0; c < x->columns(); ++c) columns.emplace_back(all + c * rows, rows);
    } else {
      add(name, x);
    }
  }

  // Checks that v is numeric before reading it, then records it as one column. The returned
  // pointer lets the matrix branch cut the same elements into slices.
  const double* add(const char* name, const ConstantPtr& v) {
    fnargs::numericInput(name, v);
    const auto& in = held.emplace_back(v);
    columns.emplace_back(in.data(), static_cast<size_t>(in.size()));
    return in.data();
  }
};
}  // namespace

// Turns the arguments into a Problem without nulls: it views the inputs, checks their lengths,
// picks the complete rows and copies those into the design, y and w. A null wArg means no weights.
// The other functions here can then compute without testing for nulls.
Problem buildProblem(const char* name, const ConstantPtr& yArg, const ConstantPtr& xArg, const ConstantPtr& wArg, bool intercept) {
  fnargs::numericInput(name, yArg);
  fnargs::TypedArray<double> yIn(yArg);
  RegressorViews xs(name, xArg);
  size_t n = static_cast<size_t>(yIn.size());
  const double* w = nullptr;
  // Declared outside the branch so that the weights' array lives as long as w, which points into
  // it; w stays null when there are no weights.
  std::optional<fnargs::TypedArray<double>> wIn;
  if (wArg) {
    fnargs::numericInput(name, wArg);
    wIn.emplace(wArg);
    w = wIn->data();
  }
  const double* y = yIn.data();
  if (xs.columns.empty()) throwArgument(name, "X must hold at least one regressor.");
  for (const auto& c : xs.columns)
    if (c.second != n) throwArgument(name, "Y and every regressor of X must have the same length.");
  if (wIn && static_cast<size_t>(wIn->size()) != n) throwArgument(name, "Y and the weights must have the same length.");
  // The rows where Y, the weight and every regressor are present, column by column.
  std::vector<unsigned char> complete(n);
  // A row is kept when nothing in it is null. With y = {1, null, 3} and one regressor {5, 6,
  // null}, row 1 falls out here, row 2 in the loop over the regressors, and keep ends as {0}.
  for (size_t i = 0; i < n; ++i) complete[i] = !isNullValue(y[i]) && !(w && isNullValue(w[i]));
  for (const auto& c : xs.columns)
    for (size_t i = 0; i < n; ++i) complete[i] &= !isNullValue(c.first[i]);
  std::vector<size_t> keep;
  keep.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (complete[i]) {
      // Just complete rows are tested, so a negative weight in a row that is left out raises no
      // error. A zero weight is accepted and its row still counts as an observation.
      if (w && w[i] < 0) throwArgument(name, "The weights must not be negative.");
      keep.push_back(i);
    }
  size_t k = xs.columns.size() + (intercept ? 1 : 0), rows = keep.size();
  // As many rows as coefficients is allowed; the fit then leaves no residual degrees of freedom,
  // which regressionResult has to handle.
  if (rows < k) throwArgument(name, "There are fewer complete observations than coefficients.");
  // When no row was dropped, each column is copied in one piece instead of element by element.
  bool whole = rows == n;
  DenseMatrix::Elements elements;
  elements.reserve(rows * k);
  // The elements go in column by column, so the ones form column 0. Coefficient 0 is therefore the
  // intercept, which factorNames, ridgeFit, elasticNetFit and residualFn count on.
  if (intercept) elements.insert(elements.end(), rows, 1.0);
  for (const auto& c : xs.columns) {
    if (whole) elements.insert(elements.end(), c.first, c.first + n);
    else for (size_t r : keep) elements.push_back(c.first[r]);
  }
  Problem p;
  p.intercept = intercept;
  p.x = DenseMatrix(rows, k, std::move(elements));
  p.y.reserve(rows);
  p.w.reserve(rows);
  // Unweighted problems get weights of 1, so the weighted sums in regressionResult need no
  // separate case.
  for (size_t r : keep) p.y.push_back(y[r]), p.w.push_back(w ? w[r] : 1.0);
  return p;
}

// The names of the coefficients: "intercept", then the table's column names or
// beta1, beta2, ...
std::vector<std::string> factorNames(const ConstantPtr& xArg, const Problem& p) {
  std::vector<std::string> names;
  if (p.intercept) names.push_back("intercept");
  // i counts the regressors and not the names, so the first regressor is beta1, or the table's
  // column 0, whether or not "intercept" comes before it.
  for (size_t i = 0; names.size() < p.factors(); ++i)
    names.push_back(xArg->isTable() ? static_cast<Table*>(xArg.get())->getColumnName(static_cast<INDEX>(i)) : "beta" + std::to_string(i + 1));
  return names;
}

using Fit = LeastSquaresFit;

Fit leastSquares(const char* name, const Problem& p) {
  Fit f;
  // With every weight 1 the solver is given no weights, so wls with such weights takes the same
  // path as ols.
  bool unweighted = std::all_of(p.w.begin(), p.w.end(), [](double w) { return w == 1; });
  // The scope object lives to the end of the function, so the thread count chosen from the number
  // of design elements covers the solve below.
  blas_threads::TeamScope threads(
      blas_threads::threadsFor(blas_threads::Routine::leastSquares, p.x.rows() * p.x.cols()));
  if (!fitLeastSquares(p.x, p.y, f, unweighted ? nullptr : &p.w)) throwArgument(name, "The regressors are collinear.");
  return f;
}

ConstantPtr stringColumn(const std::vector<std::string>& v) {
  VectorPtr out = Util::createVector(DT_STRING, 0, static_cast<INDEX>(v.size()));
  out->appendString(v.data(), static_cast<int>(v.size()));
  return out;
}

// mode 0: the coefficients; mode 1: a dictionary of the ANOVA, regression statistics
// and coefficient tables; mode 2: those and the residuals.
ConstantPtr regressionResult(const char* name, const Problem& p, const Fit& f, const ConstantPtr& xArg, long long mode) {
  // Returning here skips all the statistics when the caller wants nothing but the coefficients.
  if (mode == 0) return doubleVector(f.beta);
  size_t n = p.y.size(), k = p.factors();
  double wsum = 0, ymean = 0;
  // The mean of y is weighted, so that sst is measured around the same centre a weighted fit with
  // an intercept uses.
  for (size_t r = 0; r < n; ++r) wsum += p.w[r], ymean += p.w[r] * p.y[r];
  ymean /= wsum;
  double sst = 0, sse = 0;
  for (size_t r = 0; r < n; ++r) {
    // Without an intercept the total is taken around zero, not around the mean, so R2 values with
    // and without an intercept are not comparable.
    double centred = p.intercept ? p.y[r] - ymean : p.y[r];
    sst += p.w[r] * centred * centred;
    sse += p.w[r] * f.residual[r] * f.residual[r];
  }
  double ssr = sst - sse;
  // Ten rows and three coefficients including the intercept give 2, 7 and 9 degrees of freedom;
  // without an intercept they are 3, 7 and 10.
  double dfModel = static_cast<double>(p.intercept ? k - 1 : k), dfResid = static_cast<double>(n - k);
  double dfTotal = dfModel + dfResid;
  // With as many coefficients as rows there is no variance estimate. The NaN then spreads to F,
  // the standard errors and the t statistics instead of showing a perfect fit as certain.
  double mse = dfResid > 0 ? sse / dfResid : std::nan("");
  double msr = dfModel > 0 ? ssr / dfModel : std::nan("");
  double fstat = msr / mse;
  double significance = special::fSurvival(dfModel, dfResid, fstat);
  // A total of zero leaves nothing to explain, so R2 is NaN rather than the result of a division
  // by zero.
  double r2 = sst > 0 ? 1 - sse / sst : std::nan("");
  double adjR2 = 1 - (1 - r2) * dfTotal / dfResid;
  std::vector<double> se(k), t(k), pv(k);
  for (size_t i = 0; i < k; ++i) {
    // The variance of coefficient i is the residual variance times the i-th diagonal element of
    // the inverse that the fit left in gramInverse.
    se[i] = std::sqrt(mse * f.gramInverse(i, i));
    t[i] = f.beta[i] / se[i];
    // The p-value is two-sided: the upper tail beyond |t| is doubled, so the sign of the
    // coefficient does not matter.
    pv[i] = 2 * special::studentSurvival(dfResid, std::fabs(t[i]));
  }
  ConstantPtr anova = Util::createTable(
      {"Breakdown", "DF", "SS", "MS", "F", "Significance"},
      {stringColumn({"Regression", "Residual", "Total"}), doubleVector({dfModel, dfResid, dfTotal}),
       doubleVector({ssr, sse, sst}), doubleVector({msr, mse, std::nan("")}),
       doubleVector({fstat, std::nan(""), std::nan("")}), doubleVector({significance, std::nan(""), std::nan("")})});
  ConstantPtr stat = Util::createTable(
      {"item", "statistics"}, {stringColumn({"R2", "AdjustedR2", "StdError", "Observations"}),
                               doubleVector({r2, adjR2, std::sqrt(mse), static_cast<double>(n)})});
  ConstantPtr coef = Util::createTable({"factor", "beta", "stdError", "tstat", "pvalue"},
                                       {stringColumn(factorNames(xArg, p)), doubleVector(f.beta), doubleVector(se),
                                        doubleVector(t), doubleVector(pv)});
  ResultDict d;
  d.add("ANOVA", anova).add("RegressionStat", stat).add("Coefficient", coef);
  // The residuals belong to the complete rows only, so this vector is shorter than Y when rows
  // were dropped.
  if (mode == 2) d.add("Residual", doubleVector(f.residual));
  return d.result();
}

// A missing argument means mode 0. The range check matters because regressionResult treats any
// value other than 0 and 2 as mode 1.
long long modeParam(const char* name, const Args& a, size_t index) {
  ConstantPtr m = fnargs::optionalArg(a, index);
  long long mode = m ? fnargs::integerParam(name, "mode", m) : 0;
  if (mode < 0 || mode > 2) throwArgument(name, "mode must be 0, 1 or 2.");
  return mode;
}

// index is the argument's position in the builtin's own list; fallback is used when the argument
// was left out.
bool flagParam(const char* name, const char* param, const Args& a, size_t index, bool fallback) {
  ConstantPtr v = fnargs::optionalArg(a, index);
  return v ? fnargs::boolParam(name, param, v) : fallback;
}

// ols(Y, X, [intercept=true], [mode=0]).
ConstantPtr olsFn(Heap*, Args& a) {
  Problem p = buildProblem("ols", a[0], a[1], nullptr, flagParam("ols", "intercept", a, 2, true));
  // C++ leaves open whether the fit or the mode check runs first, so a call with collinear
  // regressors and a bad mode may report either error.
  return regressionResult("ols", p, leastSquares("ols", p), a[1], modeParam("ols", a, 3));
}

// wls(Y, X, W, [intercept=true], [mode=0]).
ConstantPtr wlsFn(Heap*, Args& a) {
  Problem p = buildProblem("wls", a[0], a[1], a[2], flagParam("wls", "intercept", a, 3, true));
  return regressionResult("wls", p, leastSquares("wls", p), a[1], modeParam("wls", a, 4));
}

// The Y column and the table of the X columns of a table.
std::pair<ConstantPtr, ConstantPtr> tableColumns(const char* name, const ConstantPtr& ds, const ConstantPtr& yName, const ConstantPtr& xNames) {
  if (!ds->isTable()) throwArgument(name, "ds must be a table.");
  auto* t = static_cast<Table*>(ds.get());
  // Looks the name up before fetching, so that a misspelt column is reported by name.
  auto column = [&](const std::string& col) {
    if (t->getColumnIndex(col) < 0) throwArgument(name, "The table has no column " + col + ".");
    return t->getColumn(col);
  };
  std::string yCol = fnargs::stringParam(name, "yColName", yName);
  std::vector<std::string> names;
  std::vector<ConstantPtr> cols;
  for (INDEX i = 0; i < xNames->size(); ++i) {
    names.push_back(xNames->getString(i));
    cols.push_back(column(names.back()));
  }
  if (names.empty()) throwArgument(name, "xColNames must name at least one column.");
  // The new table keeps the names in the order of xColNames. That order is the order of the
  // coefficients, and factorNames reads the labels from this table.
  return {column(yCol), Util::createTable(names, cols)};
}

// olsEx(ds, yColName, xColNames, [intercept=true], [mode=0]): ols over table columns.
ConstantPtr olsExFn(Heap*, Args& a) {
  auto [y, x] = tableColumns("olsEx", a[0], a[1], a[2]);
  Problem p = buildProblem("olsEx", y, x, nullptr, flagParam("olsEx", "intercept", a, 3, true));
  // x, the table of chosen columns, is passed instead of the whole ds, so that the names line up
  // with the coefficients.
  return regressionResult("olsEx", p, leastSquares("olsEx", p), x, modeParam("olsEx", a, 4));
}

// ---- penalized regressions ---------------------------------------------------------------
// Coefficients minimizing 1/(2n)|y - Xw|^2 + alpha * l1Ratio * |w|_1
// + alpha * (1 - l1Ratio) / 2 * |w|^2 by coordinate descent; the intercept (the
// first column when present) is not penalized: the data are centred instead.
std::vector<double> elasticNetFit(const char* name, const Problem& p, double alpha, double l1Ratio, long long maxIter, double tol,
                                  const std::vector<double>* start) {
  // first is the index of the first penalized coefficient: 1 when column 0 is the intercept's
  // ones, else 0.
  size_t n = p.y.size(), k = p.factors(), first = p.intercept ? 1 : 0;
  std::vector<double> mean(k, 0.0);
  double ymean = 0;
  if (p.intercept) {
    for (size_t r = 0; r < n; ++r) {
      // Centring y and the regressors lets the loop leave the intercept out; it is worked out from
      // the means at the end. Without an intercept the means stay 0 and the data are used as they
      // are.
      ymean += p.y[r] / n;
      for (size_t j = first; j < k; ++j) mean[j] += p.x(r, j) / n;
    }
  }
  std::vector<double> w(k, 0.0), colSq(k, 0.0), resid(n);
  // resid holds centred y minus the centred regressors times w at every step. It starts as centred
  // y because w starts at 0, and each later change of w must be matched in it.
  for (size_t r = 0; r < n; ++r) resid[r] = p.y[r] - ymean;
  for (size_t j = first; j < k; ++j)
    for (size_t r = 0; r < n; ++r) colSq[j] += (p.x(r, j) - mean[j]) * (p.x(r, j) - mean[j]);
  // A start vector of the right length gives the descent its first coefficients, and resid is
  // lowered to match them. A start of another length is ignored, and so is its intercept.
  if (start && start->size() == k)
    for (size_t j = first; j < k; ++j) {
      w[j] = (*start)[j];
      for (size_t r = 0; r < n; ++r) resid[r] -= w[j] * (p.x(r, j) - mean[j]);
    }
  // The objective is multiplied by n to avoid dividing every sum, so the penalties are too: alpha
  // = 0.5, l1Ratio = 0.5 and n = 10 give l1 = l2 = 2.5.
  double l1 = alpha * l1Ratio * n, l2 = alpha * (1 - l1Ratio) * n;
  for (long long it = 0; it < maxIter; ++it) {
    double maxChange = 0, maxW = 0;
    for (size_t j = first; j < k; ++j) {
      // A column with no variation after centring cannot lower the error. Skipping it leaves its
      // coefficient alone and avoids 0 / 0 when l2 is 0.
      if (colSq[j] == 0) continue;
      double rho = 0;
      // Adding the column's own share back to resid gives the residual without regressor j, and
      // rho is that residual's product with the column.
      for (size_t r = 0; r < n; ++r) rho += (p.x(r, j) - mean[j]) * (resid[r] + (p.x(r, j) - mean[j]) * w[j]);
      // Soft thresholding pulls rho towards zero by l1 and stops at zero, which is how
      // coefficients become exactly 0. With l1 = 2.5, rho = 4 gives 1.5, -4 gives -1.5 and 2 gives
      // 0.
      double z = std::fabs(rho) > l1 ? (rho > 0 ? rho - l1 : rho + l1) : 0;
      double updated = z / (colSq[j] + l2);
      double change = updated - w[j];
      // Brings resid in line with the new coefficient before the next column uses it; an unchanged
      // coefficient saves the pass.
      if (change != 0)
        for (size_t r = 0; r < n; ++r) resid[r] -= change * (p.x(r, j) - mean[j]);
      w[j] = updated;
      maxChange = std::max(maxChange, std::fabs(change));
      maxW = std::max(maxW, std::fabs(updated));
    }
    // The descent stops when the largest change in a pass is small next to the largest
    // coefficient, or when all are zero. Reaching maxIter is not an error: the coefficients of the
    // last pass are returned.
    if (maxChange <= tol * std::max(maxW, 1e-300) || maxW == 0) break;
  }
  if (p.intercept) {
    // Undoes the centring: with a y mean of 10 and one regressor of mean 2 and coefficient 3, the
    // intercept is 10 - 2 * 3 = 4.
    w[0] = ymean;
    for (size_t j = first; j < k; ++j) w[0] -= mean[j] * w[j];
  }
  (void)name;
  return w;
}

// Ridge: minimizes |y - Xw|^2 + alpha |w|^2 (intercept unpenalized), in closed form.
std::vector<double> ridgeFit(const char* name, const Problem& p, double alpha) {
  // Solves the normal equations of the centred data in one step. Here alpha is not multiplied by n
  // as it is in elasticNetFit, so the same alpha means a different strength in the two.
  size_t n = p.y.size(), k = p.factors(), first = p.intercept ? 1 : 0;
  std::vector<double> mean(k, 0.0);
  double ymean = 0;
  if (p.intercept)
    for (size_t r = 0; r < n; ++r) {
      ymean += p.y[r] / n;
      for (size_t j = first; j < k; ++j) mean[j] += p.x(r, j) / n;
    }
  // m leaves out the intercept, so column j of the centred matrix is column j + first of p.x, and
  // the solution is shifted back by first.
  size_t m = k - first;
  DenseMatrix centred(n, m), yc(n, 1), sol;
  for (size_t j = 0; j < m; ++j)
    for (size_t r = 0; r < n; ++r) centred(r, j) = p.x(r, j + first) - mean[j + first];
  for (size_t r = 0; r < n; ++r) yc(r, 0) = p.y[r] - ymean;
  DenseMatrix a = centred.gram(), b = centred.transposeTimes(yc);
  // A positive alpha on the diagonal makes the system solvable even for collinear regressors. With
  // alpha 0 it is plain least squares, and the solve can fail.
  for (size_t i = 0; i < m; ++i) a(i, i) += alpha;
  if (!a.solve(b, sol)) throwArgument(name, "The regressors are collinear; use a positive alpha.");
  std::vector<double> w(k, 0.0);
  for (size_t i = 0; i < m; ++i) w[i + first] = sol(i, 0);
  if (p.intercept) {
    w[0] = ymean;
    for (size_t j = first; j < k; ++j) w[0] -= mean[j] * w[j];
  }
  return w;
}

// The initial values are the defaults, used for every parameter the caller left out.
struct PenaltyArgs {
  double alpha = 1, l1Ratio = 0.5, tol = 1e-4;
  bool intercept = true;
  long long maxIter = 1000;
};

// The optional parameters from `at` on: alpha, [l1Ratio when withRatio], intercept,
// maxIter, tolerance.
PenaltyArgs penaltyArgs(const char* name, const Args& a, size_t at, bool withRatio) {
  PenaltyArgs p;
  // at moves on even when the argument is missing, so each parameter keeps its position and an
  // omitted one does not shift those after it.
  if (auto v = fnargs::optionalArg(a, at++)) p.alpha = positiveParam(name, "alpha", v, true);
  // Without l1Ratio there is no slot for it. Starting at 3, elasticNet has alpha, l1Ratio and
  // intercept at 3, 4 and 5, while lasso has the intercept at 4.
  if (withRatio)
    if (auto v = fnargs::optionalArg(a, at++)) p.l1Ratio = probabilityParam(name, "l1Ratio", v);
  p.intercept = flagParam(name, "intercept", a, at++, true);
  if (auto v = fnargs::optionalArg(a, at++)) p.maxIter = countParam(name, "maxIter", v, 1);
  if (auto v = fnargs::optionalArg(a, at++)) p.tol = positiveParam(name, "tolerance", v);
  return p;
}

template <int Kind>  // 0 ridge, 1 lasso, 2 elastic net
ConstantPtr penalized(const char* name, const ConstantPtr& y, const ConstantPtr& x, const Args& a, size_t at) {
  // The arguments are read first because the intercept flag decides how the design is built.
  PenaltyArgs pa = penaltyArgs(name, a, at, Kind == 2);
  Problem p = buildProblem(name, y, x, nullptr, pa.intercept);
  if (Kind == 0) return doubleVector(ridgeFit(name, p, pa.alpha));
  // Lasso is the elastic net with l1Ratio 1, which makes the squared penalty 0. Ridge returned
  // above and uses neither maxIter nor tol.
  return doubleVector(elasticNetFit(name, p, pa.alpha, Kind == 1 ? 1.0 : pa.l1Ratio, pa.maxIter, pa.tol));
}

// ridgeBasic / lassoBasic(Y, X, [alpha=1], [intercept=true], [maxIter], [tolerance]).
template <int Kind>
ConstantPtr basicFn(Heap*, Args& a) {
  // The two operands come first, so the optional parameters start at position 2.
  return penalized<Kind>(Kind == 0 ? "ridgeBasic" : "lassoBasic", a[0], a[1], a, 2);
}

// ridge / lasso / elasticNet(ds, yColName, xColNames, [alpha=1], [l1Ratio=0.5 for
// elasticNet], [intercept=true], [maxIter=1000], [tolerance=1e-4]).
template <int Kind>
ConstantPtr tableFn(Heap*, Args& a) {
  const char* name = Kind == 0 ? "ridge" : Kind == 1 ? "lasso" : "elasticNet";
  auto [y, x] = tableColumns(name, a[0], a[1], a[2]);
  // The table and the two column arguments take positions 0 to 2, so the optional parameters start
  // at 3.
  return penalized<Kind>(name, y, x, a, 3);
}

// residual(Y, X, params, [intercept=true]): Y minus the fitted values X params.
ConstantPtr residualFn(Heap*, Args& a) {
  std::vector<double> y = allValues("residual", a[0]), params = validValues("residual", a[2]);
  std::vector<std::vector<double>> cols = regressorColumns("residual", a[1]);
  bool intercept = flagParam("residual", "intercept", a, 3, true);
  // The intercept is params[0], so coefficient c of the regressors is found one place later when
  // there is one. With params {1, 2}, x = 3 and y = 10 the residual is 10 - (1 + 2 * 3) = 3.
  if (params.size() != cols.size() + (intercept ? 1 : 0))
    throwArgument("residual", "params must hold one coefficient per regressor (and the intercept first).");
  std::vector<double> out(y.size());
  for (size_t r = 0; r < y.size(); ++r) {
    double fitted = intercept ? params[0] : 0;
    bool valid = !isNullValue(y[r]);
    for (size_t c = 0; c < cols.size(); ++c) {
      // Tested before the element is read, so a shorter column raises an error instead of being
      // read past its end.
      if (cols[c].size() != y.size()) throwArgument("residual", "Y and every regressor of X must have the same length.");
      valid = valid && !isNullValue(cols[c][r]);
      // A null element takes part in this sum as an ordinary number; valid is what keeps the
      // meaningless result out of the output.
      fitted += params[c + (intercept ? 1 : 0)] * cols[c][r];
    }
    // Rows with a null give null instead of being dropped, so the output has the length of Y,
    // unlike the residuals from ols.
    out[r] = valid ? y[r] - fitted : DOUBLE_NULL;
  }
  return doubleVector(out);
}

// ---- polynomials ----------------------------------------------------------------------------------
// Horner evaluation of coefficients given highest power first.
double hornerHighFirst(const std::vector<double>& c, double x) {
  double v = 0;
  // Each step multiplies what has been gathered by x and adds the next coefficient. For {2, 3, 4}
  // at x = 2, v goes 2, 7, 18, which is 2 * 4 + 3 * 2 + 4. No coefficients give 0.
  for (double k : c) v = v * x + k;
  return v;
}

// polyFit(X, Y, n): least-squares polynomial of degree n, highest power first (as numpy.polyfit).
ConstantPtr polyFitFn(Heap*, Args& a) {
  long long degree = countParam("polyFit", "n", a[2], 0);
  std::vector<double> x = allValues("polyFit", a[0]);
  // n + 1 coefficients need more than n points; checked before the n columns of powers
  // are made (an absurd n would ask for terabytes).
  if (static_cast<unsigned long long>(degree) >= x.size())
    throwArgument("polyFit", "A polynomial of degree n needs more than n points.");
  // powers[d - 1] holds x to the power d. There is no column for power 0, because the intercept
  // added by buildProblem takes that part.
  std::vector<std::vector<double>> powers(static_cast<size_t>(degree));
  for (long long d = 1; d <= degree; ++d) {
    powers[d - 1].resize(x.size());
    // A null x stays null in every power, so buildProblem drops that point.
    for (size_t i = 0; i < x.size(); ++i) powers[d - 1][i] = isNullValue(x[i]) ? DOUBLE_NULL : std::pow(x[i], static_cast<double>(d));
  }
  std::vector<ConstantPtr> cols;
  for (const auto& c : powers) cols.push_back(doubleVector(c));
  // buildProblem refuses an empty set of regressors, so degree 0 passes one column of zeros just
  // to get through.
  ConstantPtr design = degree == 0 ? ConstantPtr(doubleVector(std::vector<double>(x.size(), 0.0))) : Util::createVectorFrom(DT_ANY, cols);
  Problem p = buildProblem("polyFit", a[1], design, nullptr, true);
  if (degree == 0) {
    // Only the intercept: drop the placeholder column.
    DenseMatrix ones(p.y.size(), 1, 1.0);
    // The zero column would make the fit fail as collinear, so the design becomes the single
    // column of ones, and the fitted coefficient is the mean of Y.
    p.x = ones;
  }
  Fit f = leastSquares("polyFit", p);
  // The fit orders its coefficients from the intercept up, so they are reversed: 1 + 2x + 3x^2 is
  // returned as {3, 2, 1}, the order polyPredict expects.
  std::vector<double> high(f.beta.rbegin(), f.beta.rend());
  return doubleVector(high);
}

// polyPredict(model, X) and poly1d(model, X): the polynomial with coefficients
// highest power first at each X.
template <bool Poly1d>
ConstantPtr polyPredictFn(Heap*, Args& a) {
  const char* name = Poly1d ? "poly1d" : "polyPredict";
  std::vector<double> c = validValues(name, a[0]);
  // The two builtins differ only in the name used in their error messages; the calculation is
  // shared.
  return mapToDouble(name, a[1], [&](double x) { return hornerHighFirst(c, x); });
}

// polynomial(X, coeffs): coeffs[0] + coeffs[1] X + coeffs[2] X^2 + ...
ConstantPtr polynomialFn(Heap*, Args& a) {
  std::vector<double> c = validValues("polynomial", a[1]);
  // The coefficients come lowest power first, the opposite of polyPredict, so they are reversed
  // for Horner's scheme. {1, 2, 3} at X = 2 gives 1 + 4 + 12 = 17.
  std::vector<double> high(c.rbegin(), c.rend());
  return mapToDouble("polynomial", a[0], [&](double x) { return hornerHighFirst(high, x); });
}

// The argument limits must agree with the positions penaltyArgs reads. Ridge stops at the
// intercept, so maxIter and tolerance cannot be passed to it, while elasticNet allows one more
// argument than lasso for l1Ratio.
const FunctionRegistrar registrars[] = {
    {"elasticNet", tableFn<2>, 3, 8, {"ds", "yColName", "xColNames", "alpha", "l1Ratio", "intercept", "maxIter", "tolerance"}},
    {"lasso", tableFn<1>, 3, 7, {"ds", "yColName", "xColNames", "alpha", "intercept", "maxIter", "tolerance"}},
    {"lassoBasic", basicFn<1>, 2, 6, {"Y", "X", "alpha", "intercept", "maxIter", "tolerance"}},
    {"ols", olsFn, 2, 4, {"Y", "X", "intercept", "mode"}},
    {"olsEx", olsExFn, 3, 5, {"ds", "Y", "X", "intercept", "mode"}},
    {"poly1d", polyPredictFn<true>, 2, 2, {"model", "X"}},
    {"polyFit", polyFitFn, 3, 3, {"X", "Y", "n"}},
    {"polyPredict", polyPredictFn<false>, 2, 2, {"model", "X"}},
    {"polynomial", polynomialFn, 2, 2, {"X", "coeffs"}},
    {"residual", residualFn, 3, 4, {"Y", "X", "params", "intercept"}},
    {"ridge", tableFn<0>, 3, 5, {"ds", "yColName", "xColNames", "alpha", "intercept"}},
    {"ridgeBasic", basicFn<0>, 2, 4, {"Y", "X", "alpha", "intercept"}},
    {"wls", wlsFn, 3, 5, {"Y", "X", "W", "intercept", "mode"}},
};

}  // namespace vlm::regression_functions
