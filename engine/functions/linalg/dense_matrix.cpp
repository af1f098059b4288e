#include "engine/functions/linalg/dense_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#define LAPACK_COMPLEX_CPP
#include <cblas.h>
#include <lapacke.h>

#include "engine/functions/support/function_args.h"

namespace vlm {

namespace dense_detail {
using Int = lapack_int;

Int dim(size_t n) { return static_cast<Int>(n); }
// A leading dimension: LAPACK wants at least 1, even for an empty matrix.
Int lead(size_t n) { return static_cast<Int>(std::max<size_t>(n, 1)); }

double largestMagnitude(const std::vector<double>& v) {
  double scale = 0;
  for (double x : v) scale = std::max(scale, std::fabs(x));
  return scale;
}

// Whether a pivot of an LU factorization counts as zero: the same relative test for
// every caller, so that det, inverse, solve and lu agree on what is singular.
bool vanishingPivot(double pivot, double scale) { return std::fabs(pivot) <= 1e-14 * std::max(scale, 1e-300); }

void requireFinite(const DenseMatrix& m) {
  if (!m.allFinite()) throw RuntimeException("The matrix must hold finite values only.");
}

// out[i] = in[i], a NaN (a result of LAPACK's arithmetic) written as the null.
void copyNanAsNull(const double* in, double* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = in[i] != in[i] ? DOUBLE_NULL : in[i];
}

[[noreturn]] void notConverged(const char* what) {
  throw RuntimeException(std::string("The ") + what + " did not converge.");
}

// Factors the square matrix lu in place (PA = LU, LAPACK's row interchanges in
// ipiv); false when a pivot vanishes next to `scale`, the largest element of A.
bool factorLu(DenseMatrix& lu, std::vector<Int>& ipiv, double scale) {
  size_t n = lu.rows();
  ipiv.assign(n, 0);
  if (n == 0) return true;
  LAPACKE_dgetrf(LAPACK_COL_MAJOR, dim(n), dim(n), lu.column(0), lead(n), ipiv.data());
  for (size_t i = 0; i < n; ++i)
    if (vanishingPivot(lu(i, i), scale)) return false;
  return true;
}

// The square matrix m with its strict upper triangle copied from the lower one.
void mirrorLower(DenseMatrix& m) {
  for (size_t j = 0; j < m.cols(); ++j)
    for (size_t i = 0; i < j; ++i) m(i, j) = m(j, i);
}
}  // namespace dense_detail

using namespace dense_detail;

DenseMatrix DenseMatrix::identity(size_t n) {
  DenseMatrix m(n, n);
  for (size_t i = 0; i < n; ++i) m(i, i) = 1;
  return m;
}

DenseMatrix DenseMatrix::fromValue(const std::string& function, const ConstantPtr& value) {
  fnargs::numericInput(function, value);
  if (value->isScalar()) fnargs::throwArgument(function, function + " expects a matrix or a vector.");
  fnargs::TypedArray<double> in(value);
  size_t rows = static_cast<size_t>(value->isMatrix() ? value->rows() : value->size());
  size_t cols = value->isMatrix() ? static_cast<size_t>(value->columns()) : 1;
  DenseMatrix m(rows, cols);
  const double* src = in.data();
  // A vector knows whether it holds a null once it has been scanned.
  if (value->hasNull()) fnargs::throwArgument(function, "The matrix given to " + function + " must not hold nulls.");
  if (rows * cols > 0) std::memcpy(m.data_.data(), src, rows * cols * sizeof(double));
  return m;
}

ConstantPtr DenseMatrix::toValue() const {
  VectorPtr out = Util::createMatrix(DT_DOUBLE, static_cast<INDEX>(cols_), static_cast<INDEX>(rows_));
  double* dst = static_cast<double*>(out->getDataArray());
  copyNanAsNull(data_.data(), dst, data_.size());
  return out;
}

std::vector<double> DenseMatrix::row(size_t r) const {
  std::vector<double> out(cols_);
  for (size_t c = 0; c < cols_; ++c) out[c] = (*this)(r, c);
  return out;
}

bool DenseMatrix::allFinite() const {
  return std::all_of(data_.begin(), data_.end(), [](double v) { return std::isfinite(v); });
}

DenseMatrix DenseMatrix::transposed() const {
  DenseMatrix t(cols_, rows_);
  for (size_t c = 0; c < cols_; ++c)
    for (size_t r = 0; r < rows_; ++r) t(c, r) = (*this)(r, c);
  return t;
}

DenseMatrix DenseMatrix::operator*(const DenseMatrix& o) const {
  DenseMatrix p(rows_, o.cols_);
  if (rows_ == 0 || o.cols_ == 0 || cols_ == 0) return p;
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, dim(rows_), dim(o.cols_), dim(cols_), 1.0, data_.data(),
              lead(rows_), o.data_.data(), lead(o.rows_), 0.0, p.data_.data(), lead(rows_));
  return p;
}

DenseMatrix DenseMatrix::transposeTimes(const DenseMatrix& o) const {
  DenseMatrix p(cols_, o.cols_);
  if (cols_ == 0 || o.cols_ == 0 || rows_ == 0) return p;
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, dim(cols_), dim(o.cols_), dim(rows_), 1.0, data_.data(),
              lead(rows_), o.data_.data(), lead(o.rows_), 0.0, p.data_.data(), lead(cols_));
  return p;
}

DenseMatrix DenseMatrix::gram() const {
  DenseMatrix g(cols_, cols_);
  if (cols_ == 0 || rows_ == 0) return g;
  cblas_dsyrk(CblasColMajor, CblasLower, CblasTrans, dim(cols_), dim(rows_), 1.0, data_.data(), lead(rows_), 0.0,
              g.data_.data(), lead(cols_));
  mirrorLower(g);
  return g;
}

DenseMatrix DenseMatrix::gram(const std::vector<double>& rowWeights) const {
  DenseMatrix scaled = *this;
  for (size_t c = 0; c < cols_; ++c)
    for (size_t r = 0; r < rows_; ++r) scaled(r, c) *= std::sqrt(rowWeights[r]);
  return scaled.gram();
}

bool DenseMatrix::isSymmetric(double tolerance) const {
  if (rows_ != cols_) return false;
  double scale = largestMagnitude(data_);
  for (size_t i = 0; i < rows_; ++i)
    for (size_t j = i + 1; j < cols_; ++j)
      if (std::fabs((*this)(i, j) - (*this)(j, i)) > tolerance * std::max(1.0, scale)) return false;
  return true;
}

bool DenseMatrix::luDecompose(DenseMatrix& lu, std::vector<size_t>& pivots, int& swaps) const {
  lu = *this;
  std::vector<Int> ipiv;
  bool regular = factorLu(lu, ipiv, largestMagnitude(data_));
  pivots.resize(rows_);
  std::iota(pivots.begin(), pivots.end(), 0);
  swaps = 0;
  for (size_t i = 0; i < rows_; ++i) {
    size_t other = static_cast<size_t>(ipiv[i] - 1);
    if (other != i) std::swap(pivots[i], pivots[other]), ++swaps;
  }
  return regular;
}

double DenseMatrix::determinant() const {
  DenseMatrix lu;
  std::vector<size_t> pivots;
  int swaps;
  if (!luDecompose(lu, pivots, swaps)) return 0;
  double det = swaps % 2 ? -1 : 1;
  for (size_t i = 0; i < rows_; ++i) det *= lu(i, i);
  return det;
}

bool DenseMatrix::solve(const DenseMatrix& b, DenseMatrix& x) const {
  DenseMatrix lu = *this;
  std::vector<Int> ipiv;
  x = b;
  if (!factorLu(lu, ipiv, largestMagnitude(data_))) return false;
  if (rows_ == 0 || b.cols_ == 0) return true;
  LAPACKE_dgetrs(LAPACK_COL_MAJOR, 'N', dim(rows_), dim(b.cols_), lu.data_.data(), lead(rows_), ipiv.data(),
                 x.data_.data(), lead(rows_));
  return true;
}

bool DenseMatrix::inverse(DenseMatrix& out) const {
  out = *this;
  std::vector<Int> ipiv;
  if (!factorLu(out, ipiv, largestMagnitude(data_))) return false;
  if (rows_ == 0) return true;
  return LAPACKE_dgetri(LAPACK_COL_MAJOR, dim(rows_), out.data_.data(), lead(rows_), ipiv.data()) == 0;
}

bool DenseMatrix::choleskyLower(DenseMatrix& lower) const {
  if (!isSymmetric()) return false;
  size_t n = rows_;
  lower = *this;
  if (n == 0) return true;
  if (LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', dim(n), lower.data_.data(), lead(n)) != 0) return false;
  for (size_t j = 1; j < n; ++j)
    for (size_t i = 0; i < j; ++i) lower(i, j) = 0;
  return true;
}

void DenseMatrix::qr(DenseMatrix& q, DenseMatrix& r, bool full) const {
  size_t m = rows_, n = cols_, k = std::min(m, n);
  size_t qCols = full ? m : k;
  DenseMatrix factored = *this;
  std::vector<double> tau(std::max<size_t>(k, 1));
  if (k > 0) LAPACKE_dgeqrf(LAPACK_COL_MAJOR, dim(m), dim(n), factored.data_.data(), lead(m), tau.data());
  r = DenseMatrix(qCols, n);
  for (size_t j = 0; j < n; ++j)
    for (size_t i = 0; i < std::min(j + 1, qCols); ++i) r(i, j) = factored(i, j);
  if (k == 0) {
    q = full ? identity(m) : DenseMatrix(m, 0);
    return;
  }
  // Q from the Householder reflectors kept below R's diagonal.
  q = DenseMatrix(m, qCols);
  for (size_t j = 0; j < k; ++j) std::memcpy(q.column(j), factored.column(j), m * sizeof(double));
  LAPACKE_dorgqr(LAPACK_COL_MAJOR, dim(m), dim(qCols), dim(k), q.data_.data(), lead(m), tau.data());
}

void DenseMatrix::svd(DenseMatrix& u, std::vector<double>& s, DenseMatrix& v, bool full) const {
  size_t m = rows_, n = cols_, k = std::min(m, n);
  requireFinite(*this);
  size_t vtRows = full ? n : k;
  s.assign(k, 0.0);
  u = full ? identity(m) : DenseMatrix(m, k);
  DenseMatrix vt = full ? identity(n) : DenseMatrix(k, n);
  if (k > 0) {
    DenseMatrix a = *this;
    if (LAPACKE_dgesdd(LAPACK_COL_MAJOR, full ? 'A' : 'S', dim(m), dim(n), a.data_.data(), lead(m), s.data(),
                       u.data_.data(), lead(m), vt.data_.data(), lead(vtRows)) != 0)
      notConverged("singular value decomposition");
  }
  v = vt.transposed();
}

std::vector<double> DenseMatrix::singularValues() const {
  size_t m = rows_, n = cols_, k = std::min(m, n);
  requireFinite(*this);
  std::vector<double> s(k);
  if (k == 0) return s;
  DenseMatrix a = *this;
  double none = 0;
  if (LAPACKE_dgesdd(LAPACK_COL_MAJOR, 'N', dim(m), dim(n), a.data_.data(), lead(m), s.data(), &none, 1, &none, 1) != 0)
    notConverged("singular value decomposition");
  return s;
}

void DenseMatrix::symmetricEigen(std::vector<double>& values, DenseMatrix& vectors) const {
  size_t n = rows_;
  requireFinite(*this);
  vectors = *this;
  values.assign(n, 0.0);
  if (n == 0) return;
  if (LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'L', dim(n), vectors.data_.data(), lead(n), values.data()) != 0)
    notConverged("eigenvalue iteration");
}

bool DenseMatrix::generalEigen(std::vector<double>& real, std::vector<double>& imaginary, DenseMatrix& vectors) const {
  size_t n = rows_;
  requireFinite(*this);
  real.assign(n, 0.0);
  imaginary.assign(n, 0.0);
  vectors = DenseMatrix(n, n);
  if (n == 0) return true;
  DenseMatrix a = *this;
  double none = 0;
  return LAPACKE_dgeev(LAPACK_COL_MAJOR, 'N', 'V', dim(n), a.data_.data(), lead(n), real.data(), imaginary.data(), &none,
                       1, vectors.data_.data(), lead(n)) == 0;
}

bool DenseMatrix::realSchur(DenseMatrix& t, DenseMatrix& z) const {
  size_t n = rows_;
  requireFinite(*this);
  t = *this;
  z = identity(n);
  if (n == 0) return true;
  std::vector<double> wr(n), wi(n);
  Int sdim = 0;
  if (LAPACKE_dgees(LAPACK_COL_MAJOR, 'V', 'N', nullptr, dim(n), t.data_.data(), lead(n), &sdim, wr.data(), wi.data(),
                    z.data_.data(), lead(n)) != 0)
    return false;
  for (size_t j = 0; j < n; ++j)
    for (size_t i = j + 2; i < n; ++i) t(i, j) = 0;
  return true;
}

bool DenseMatrix::leastSquares(const DenseMatrix& b, DenseMatrix& x, DenseMatrix* gramInverse) const {
  size_t m = rows_, n = cols_, nrhs = b.cols_;
  if (m < n || b.rows_ != m) return false;
  x = DenseMatrix(n, nrhs);
  if (n == 0) return true;
  DenseMatrix factored = *this;
  std::vector<double> tau(n);
  LAPACKE_dgeqrf(LAPACK_COL_MAJOR, dim(m), dim(n), factored.data_.data(), lead(m), tau.data());
  for (size_t j = 0; j < n; ++j) {
    double length = cblas_dnrm2(dim(m), column(j), 1);
    if (!(std::fabs(factored(j, j)) > 1e-10 * length)) return false;
  }
  if (nrhs > 0) {
    DenseMatrix c = b;
    LAPACKE_dormqr(LAPACK_COL_MAJOR, 'L', 'T', dim(m), dim(nrhs), dim(n), factored.data_.data(), lead(m), tau.data(),
                   c.data_.data(), lead(m));
    LAPACKE_dtrtrs(LAPACK_COL_MAJOR, 'U', 'N', 'N', dim(n), dim(nrhs), factored.data_.data(), lead(m), c.data_.data(),
                   lead(m));
    for (size_t j = 0; j < nrhs; ++j) std::memcpy(x.column(j), c.column(j), n * sizeof(double));
  }
  if (gramInverse) {
    // A^T A = R^T R, whose inverse LAPACK forms from the triangular factor R.
    DenseMatrix r(n, n);
    for (size_t j = 0; j < n; ++j)
      for (size_t i = 0; i <= j; ++i) r(i, j) = factored(i, j);
    if (LAPACKE_dpotri(LAPACK_COL_MAJOR, 'U', dim(n), r.data_.data(), lead(n)) != 0) return false;
    for (size_t j = 0; j < n; ++j)
      for (size_t i = j + 1; i < n; ++i) r(i, j) = r(j, i);
    *gramInverse = r;
  }
  return true;
}

ConstantPtr multiplyValues(const std::string& function, const ConstantPtr& a, size_t aRows, size_t aCols,
                           const ConstantPtr& b, size_t bCols, bool asVector) {
  fnargs::numericInput(function, a);
  fnargs::numericInput(function, b);
  fnargs::TypedArray<double> left(a), right(b);
  // A vector knows whether it holds a null once it has been scanned.
  for (const ConstantPtr* in : {&a, &b})
    if ((*in)->hasNull()) fnargs::throwArgument(function, "The matrix given to " + function + " must not hold nulls.");
  INDEX count = static_cast<INDEX>(aRows * bCols);
  VectorPtr out = asVector ? Util::createVector(DT_DOUBLE, count, count)
                           : Util::createMatrix(DT_DOUBLE, static_cast<INDEX>(bCols), static_cast<INDEX>(aRows));
  double* dst = static_cast<double*>(out->getDataArray());
  if (count == 0) return out;
  if (aCols == 0) {
    std::fill(dst, dst + count, 0.0);
    return out;
  }
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, dim(aRows), dim(bCols), dim(aCols), 1.0, left.data(),
              lead(aRows), right.data(), lead(aCols), 0.0, dst, lead(aRows));
  copyNanAsNull(dst, dst, static_cast<size_t>(count));
  return out;
}

bool fitLeastSquares(const DenseMatrix& x, const std::vector<double>& y, LeastSquaresFit& fit,
                     const std::vector<double>* weights) {
  size_t n = x.rows(), k = x.cols();
  DenseMatrix target(n, 1), beta;
  std::copy(y.begin(), y.end(), target.column(0));
  bool solved;
  if (weights) {
    // Rows scaled by the square roots of their weights.
    DenseMatrix scaled = x;
    for (size_t c = 0; c < k; ++c)
      for (size_t r = 0; r < n; ++r) scaled(r, c) *= std::sqrt((*weights)[r]);
    for (size_t r = 0; r < n; ++r) target(r, 0) *= std::sqrt((*weights)[r]);
    solved = scaled.leastSquares(target, beta, &fit.gramInverse);
  } else {
    solved = x.leastSquares(target, beta, &fit.gramInverse);
  }
  if (!solved) return false;
  fit.beta.assign(beta.column(0), beta.column(0) + k);
  DenseMatrix fitted = x * beta;
  fit.residual.resize(n);
  fit.ssr = 0;
  for (size_t r = 0; r < n; ++r) {
    fit.residual[r] = y[r] - fitted(r, 0);
    fit.ssr += (weights ? (*weights)[r] : 1) * fit.residual[r] * fit.residual[r];
  }
  return true;
}

}  // namespace vlm
