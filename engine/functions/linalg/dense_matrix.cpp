#include "engine/functions/linalg/dense_matrix.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/functions/support/function_args.h"

namespace vlm {

namespace dense_detail {
// Columns p and q of m rotated: (x, y) -> (c x - s y, s x + c y).
void rotateColumns(DenseMatrix& m, size_t p, size_t q, double c, double s) {
  for (size_t k = 0; k < m.rows(); ++k) {
    double x = m(k, p), y = m(k, q);
    m(k, p) = c * x - s * y;
    m(k, q) = s * x + c * y;
  }
}

// m times the identity that holds q on the diagonal block starting at `lo`.
DenseMatrix timesBlockOnRight(const DenseMatrix& m, size_t lo, const DenseMatrix& q) {
  DenseMatrix out = m;
  size_t size = q.rows();
  for (size_t i = 0; i < m.rows(); ++i)
    for (size_t j = 0; j < size; ++j) {
      double s = 0;
      for (size_t k = 0; k < size; ++k) s += m(i, lo + k) * q(k, j);
      out(i, lo + j) = s;
    }
  return out;
}
}  // namespace dense_detail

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
  for (size_t c = 0; c < cols; ++c)
    for (size_t r = 0; r < rows; ++r) {
      double v = in.data()[c * rows + r];
      if (isNullValue(v)) fnargs::throwArgument(function, "The matrix given to " + function + " must not hold nulls.");
      m(r, c) = v;
    }
  return m;
}

ConstantPtr DenseMatrix::toValue() const {
  VectorPtr out = Util::createMatrix(DT_DOUBLE, static_cast<INDEX>(cols_), static_cast<INDEX>(rows_));
  double* dst = static_cast<double*>(out->getDataArray());
  for (size_t c = 0; c < cols_; ++c)
    for (size_t r = 0; r < rows_; ++r) {
      double v = (*this)(r, c);
      dst[c * rows_ + r] = std::isnan(v) ? DOUBLE_NULL : v;
    }
  return out;
}

DenseMatrix DenseMatrix::transposed() const {
  DenseMatrix t(cols_, rows_);
  for (size_t r = 0; r < rows_; ++r)
    for (size_t c = 0; c < cols_; ++c) t(c, r) = (*this)(r, c);
  return t;
}

DenseMatrix DenseMatrix::operator*(const DenseMatrix& o) const {
  DenseMatrix p(rows_, o.cols_);
  for (size_t i = 0; i < rows_; ++i)
    for (size_t k = 0; k < cols_; ++k) {
      double a = (*this)(i, k);
      if (a == 0) continue;
      const double* src = &o.data_[k * o.cols_];
      double* dst = &p.data_[i * o.cols_];
      for (size_t j = 0; j < o.cols_; ++j) dst[j] += a * src[j];
    }
  return p;
}

bool DenseMatrix::isSymmetric(double tolerance) const {
  if (rows_ != cols_) return false;
  double scale = 0;
  for (double v : data_) scale = std::max(scale, std::fabs(v));
  for (size_t i = 0; i < rows_; ++i)
    for (size_t j = i + 1; j < cols_; ++j)
      if (std::fabs((*this)(i, j) - (*this)(j, i)) > tolerance * std::max(1.0, scale)) return false;
  return true;
}

bool DenseMatrix::luDecompose(DenseMatrix& lu, std::vector<size_t>& pivots, int& swaps) const {
  size_t n = rows_;
  lu = *this;
  pivots.resize(n);
  std::iota(pivots.begin(), pivots.end(), 0);
  swaps = 0;
  double scale = 0;
  for (double v : data_) scale = std::max(scale, std::fabs(v));
  bool singular = false;
  for (size_t k = 0; k < n; ++k) {
    size_t p = k;
    for (size_t i = k + 1; i < n; ++i)
      if (std::fabs(lu(i, k)) > std::fabs(lu(p, k))) p = i;
    if (std::fabs(lu(p, k)) <= 1e-14 * std::max(scale, 1e-300)) {
      singular = true;
      continue;
    }
    if (p != k) {
      for (size_t j = 0; j < n; ++j) std::swap(lu(k, j), lu(p, j));
      std::swap(pivots[k], pivots[p]);
      ++swaps;
    }
    for (size_t i = k + 1; i < n; ++i) {
      double f = lu(i, k) /= lu(k, k);
      for (size_t j = k + 1; j < n; ++j) lu(i, j) -= f * lu(k, j);
    }
  }
  return !singular;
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
  DenseMatrix lu;
  std::vector<size_t> pivots;
  int swaps;
  if (!luDecompose(lu, pivots, swaps)) return false;
  size_t n = rows_;
  x = DenseMatrix(n, b.cols_);
  for (size_t c = 0; c < b.cols_; ++c) {
    std::vector<double> y(n);
    for (size_t i = 0; i < n; ++i) {
      double s = b(pivots[i], c);
      for (size_t j = 0; j < i; ++j) s -= lu(i, j) * y[j];
      y[i] = s;
    }
    for (size_t i = n; i-- > 0;) {
      double s = y[i];
      for (size_t j = i + 1; j < n; ++j) s -= lu(i, j) * x(j, c);
      x(i, c) = s / lu(i, i);
    }
  }
  return true;
}

bool DenseMatrix::inverse(DenseMatrix& out) const { return solve(identity(rows_), out); }

bool DenseMatrix::choleskyLower(DenseMatrix& lower) const {
  if (!isSymmetric()) return false;
  size_t n = rows_;
  lower = DenseMatrix(n, n);
  for (size_t j = 0; j < n; ++j) {
    double d = (*this)(j, j);
    for (size_t k = 0; k < j; ++k) d -= lower(j, k) * lower(j, k);
    if (!(d > 0)) return false;
    lower(j, j) = std::sqrt(d);
    for (size_t i = j + 1; i < n; ++i) {
      double s = (*this)(i, j);
      for (size_t k = 0; k < j; ++k) s -= lower(i, k) * lower(j, k);
      lower(i, j) = s / lower(j, j);
    }
  }
  return true;
}

void DenseMatrix::qr(DenseMatrix& q, DenseMatrix& r) const {
  size_t m = rows_, n = cols_;
  r = *this;
  q = identity(m);
  for (size_t k = 0; k < std::min(m - (m > 0 ? 1 : 0), n); ++k) {
    double norm = 0;
    for (size_t i = k; i < m; ++i) norm += r(i, k) * r(i, k);
    norm = std::sqrt(norm);
    if (norm == 0) continue;
    double alpha = r(k, k) > 0 ? -norm : norm;
    std::vector<double> v(m, 0.0);
    v[k] = r(k, k) - alpha;
    for (size_t i = k + 1; i < m; ++i) v[i] = r(i, k);
    double vv = 0;
    for (size_t i = k; i < m; ++i) vv += v[i] * v[i];
    if (vv == 0) continue;
    for (size_t j = 0; j < n; ++j) {
      double s = 0;
      for (size_t i = k; i < m; ++i) s += v[i] * r(i, j);
      s = 2 * s / vv;
      for (size_t i = k; i < m; ++i) r(i, j) -= s * v[i];
    }
    for (size_t i = 0; i < m; ++i) {
      double s = 0;
      for (size_t j = k; j < m; ++j) s += q(i, j) * v[j];
      s = 2 * s / vv;
      for (size_t j = k; j < m; ++j) q(i, j) -= s * v[j];
    }
    for (size_t i = k + 1; i < m; ++i) r(i, k) = 0;
  }
}

void DenseMatrix::svd(DenseMatrix& u, std::vector<double>& s, DenseMatrix& v) const {
  // One-sided Jacobi on the taller orientation; a wide matrix is done transposed.
  if (rows_ < cols_) {
    transposed().svd(v, s, u);
    return;
  }
  size_t m = rows_, n = cols_;
  DenseMatrix a = *this;
  v = identity(n);
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0;
    for (size_t p = 0; p + 1 < n; ++p)
      for (size_t q = p + 1; q < n; ++q) {
        double alpha = 0, beta = 0, gamma = 0;
        for (size_t i = 0; i < m; ++i) {
          alpha += a(i, p) * a(i, p);
          beta += a(i, q) * a(i, q);
          gamma += a(i, p) * a(i, q);
        }
        if (gamma == 0 || std::fabs(gamma) <= 1e-15 * std::sqrt(alpha * beta)) continue;
        off = std::max(off, std::fabs(gamma) / std::sqrt(alpha * beta));
        double zeta = (beta - alpha) / (2 * gamma);
        double t = (zeta >= 0 ? 1 : -1) / (std::fabs(zeta) + std::sqrt(1 + zeta * zeta));
        double c = 1 / std::sqrt(1 + t * t), sn = c * t;
        dense_detail::rotateColumns(a, p, q, c, sn);
        dense_detail::rotateColumns(v, p, q, c, sn);
      }
    if (off < 1e-15) break;
  }
  std::vector<double> norms(n);
  for (size_t j = 0; j < n; ++j) {
    double sum = 0;
    for (size_t i = 0; i < m; ++i) sum += a(i, j) * a(i, j);
    norms[j] = std::sqrt(sum);
  }
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return norms[x] > norms[y]; });
  s.assign(n, 0);
  DenseMatrix uu(m, n), vv(n, n);
  for (size_t k = 0; k < n; ++k) {
    size_t j = order[k];
    s[k] = norms[j];
    for (size_t i = 0; i < m; ++i) uu(i, k) = norms[j] > 0 ? a(i, j) / norms[j] : 0;
    for (size_t i = 0; i < n; ++i) vv(i, k) = v(i, j);
  }
  // Columns of U for zero singular values (the last ones): an orthonormal completion.
  size_t positive = static_cast<size_t>(std::count_if(s.begin(), s.end(), [](double x) { return x > 0; }));
  if (positive < n) {
    DenseMatrix full = uu.completedBasis(positive);
    for (size_t k = positive; k < n; ++k)
      for (size_t i = 0; i < m; ++i) uu(i, k) = full(i, k);
  }
  u = uu;
  v = vv;
}

DenseMatrix DenseMatrix::completedBasis(size_t known) const {
  size_t m = rows_;
  DenseMatrix out(m, m);
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < known; ++j) out(i, j) = (*this)(i, j);
  size_t k = known;
  for (size_t e = 0; e < m && k < m; ++e) {
    std::vector<double> v(m, 0.0);
    v[e] = 1;
    for (size_t j = 0; j < k; ++j) {
      double d = 0;
      for (size_t i = 0; i < m; ++i) d += out(i, j) * v[i];
      for (size_t i = 0; i < m; ++i) v[i] -= d * out(i, j);
    }
    double norm = 0;
    for (double x : v) norm += x * x;
    norm = std::sqrt(norm);
    if (norm < 1e-8) continue;
    for (size_t i = 0; i < m; ++i) out(i, k) = v[i] / norm;
    ++k;
  }
  return out;
}

void DenseMatrix::symmetricEigen(std::vector<double>& values, DenseMatrix& vectors) const {
  size_t n = rows_;
  DenseMatrix a = *this;
  vectors = identity(n);
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0, total = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) (i == j ? total : off) += a(i, j) * a(i, j);
    if (off <= 1e-30 * std::max(total, 1e-300)) break;
    for (size_t p = 0; p + 1 < n; ++p)
      for (size_t q = p + 1; q < n; ++q) {
        if (a(p, q) == 0) continue;
        double theta = (a(q, q) - a(p, p)) / (2 * a(p, q));
        double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        double c = 1 / std::sqrt(t * t + 1), s = t * c;
        dense_detail::rotateColumns(a, p, q, c, s);
        for (size_t k = 0; k < n; ++k) {
          double x = a(p, k), y = a(q, k);
          a(p, k) = c * x - s * y;
          a(q, k) = s * x + c * y;
        }
        dense_detail::rotateColumns(vectors, p, q, c, s);
      }
  }
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return a(x, x) < a(y, y); });
  DenseMatrix sorted(n, n);
  values.resize(n);
  for (size_t k = 0; k < n; ++k) {
    values[k] = a(order[k], order[k]);
    for (size_t i = 0; i < n; ++i) sorted(i, k) = vectors(i, order[k]);
  }
  vectors = sorted;
}

bool DenseMatrix::realSchur(DenseMatrix& t, DenseMatrix& z) const {
  size_t n = rows_;
  t = *this;
  z = identity(n);
  if (n < 2) return true;
  double scale = 0;
  for (double v : data_) scale = std::max(scale, std::fabs(v));
  double eps = 1e-14 * std::max(scale, 1e-300);
  // Householder reduction to upper Hessenberg form, so that deflation only needs
  // to watch the subdiagonal.
  for (size_t k = 0; k + 2 < n; ++k) {
    std::vector<double> v(n, 0.0);
    double norm = 0;
    for (size_t i = k + 1; i < n; ++i) norm += t(i, k) * t(i, k);
    norm = std::sqrt(norm);
    if (norm == 0) continue;
    double alpha = t(k + 1, k) > 0 ? -norm : norm;
    v[k + 1] = t(k + 1, k) - alpha;
    for (size_t i = k + 2; i < n; ++i) v[i] = t(i, k);
    double vv = 0;
    for (double x : v) vv += x * x;
    if (vv == 0) continue;
    for (size_t j = 0; j < n; ++j) {
      double s = 0;
      for (size_t i = k + 1; i < n; ++i) s += v[i] * t(i, j);
      s = 2 * s / vv;
      for (size_t i = k + 1; i < n; ++i) t(i, j) -= s * v[i];
    }
    for (size_t i = 0; i < n; ++i) {
      double s = 0, sz = 0;
      for (size_t j = k + 1; j < n; ++j) s += t(i, j) * v[j], sz += z(i, j) * v[j];
      s = 2 * s / vv;
      sz = 2 * sz / vv;
      for (size_t j = k + 1; j < n; ++j) t(i, j) -= s * v[j], z(i, j) -= sz * v[j];
    }
    for (size_t i = k + 2; i < n; ++i) t(i, k) = 0;
  }
  // A 2x2 diagonal block at i with complex eigenvalues stands as it is.
  auto complexBlock = [&](size_t i) {
    double a = t(i, i), b = t(i, i + 1), c = t(i + 1, i), d = t(i + 1, i + 1);
    double tr = a + d, det = a * d - b * c;
    return tr * tr / 4 - det < 0;
  };
  size_t hi = n - 1;
  int iterations = 0;
  while (hi > 0) {
    if (++iterations > 1000 * static_cast<int>(n)) return false;
    // Find the active unreduced block [lo, hi].
    size_t lo = hi;
    while (lo > 0 && std::fabs(t(lo, lo - 1)) > eps) --lo;
    if (lo == hi) {
      t(hi, hi - 1) = 0;
      --hi;
      continue;
    }
    if (lo + 1 == hi && complexBlock(lo)) {
      if (lo == 0) break;
      t(lo, lo - 1) = 0;
      hi = lo - 1;
      continue;
    }
    // Wilkinson shift from the trailing 2x2 block (its real part when complex).
    double a = t(hi - 1, hi - 1), b = t(hi - 1, hi), c = t(hi, hi - 1), d = t(hi, hi);
    double tr = a + d, det = a * d - b * c, disc = tr * tr / 4 - det;
    double mu;
    if (disc >= 0) {
      double r1 = tr / 2 + std::sqrt(disc), r2 = tr / 2 - std::sqrt(disc);
      mu = std::fabs(r1 - d) < std::fabs(r2 - d) ? r1 : r2;
    } else {
      mu = tr / 2;
    }
    if (iterations % 11 == 0) mu += std::fabs(t(hi, hi - 1)) * 0.75;
    // One QR step on the block: B - mu I = Q R, B <- R Q + mu I, applied to all of t.
    size_t m = hi - lo + 1;
    DenseMatrix block(m, m);
    for (size_t i = 0; i < m; ++i)
      for (size_t j = 0; j < m; ++j) block(i, j) = t(lo + i, lo + j) - (i == j ? mu : 0);
    DenseMatrix q, r;
    block.qr(q, r);
    // t <- Qf^T t Qf with Qf the identity but for q on [lo, hi].
    DenseMatrix nt = t;
    for (size_t i = lo; i <= hi; ++i)
      for (size_t j = 0; j < n; ++j) {
        double s = 0;
        for (size_t k = 0; k < m; ++k) s += q(k, i - lo) * t(lo + k, j);
        nt(i, j) = s;
      }
    t = dense_detail::timesBlockOnRight(nt, lo, q);
    z = dense_detail::timesBlockOnRight(z, lo, q);
  }
  // Clear what lies below the (block) diagonal.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j + 1 < i; ++j) t(i, j) = 0;
  return true;
}

}  // namespace vlm
