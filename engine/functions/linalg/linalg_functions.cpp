// Builtin linear algebra on DOUBLE matrices (a vector counts as one column):
// products, determinants, inverses, solving, decompositions and norms. Results
// follow numpy / scipy.linalg: decompositions return tuples (ANY vectors) in the
// order scipy returns them. Matrices holding nulls are refused.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/linalg/blas_threads.h"
#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/linalg/shared_decompositions.h"
#include "engine/functions/registry.h"

namespace vlm::linalg_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;
using blas_threads::Routine;

// BLAS's threads around one decomposition of m: as many as pay at its size.
struct SizedThreads {
  SizedThreads(Routine routine, const DenseMatrix& m) : scope(blas_threads::threadsFor(routine, m.rows() * m.cols())) {}
  blas_threads::TeamScope scope;
};

DenseMatrix squareMatrix(const char* name, const ConstantPtr& x, double* largest = nullptr) {
  if (!x->isMatrix()) throwArgument(name, std::string(name) + " expects a square matrix.");
  DenseMatrix m = DenseMatrix::fromValue(name, x, largest);
  if (m.rows() != m.cols()) throwArgument(name, std::string(name) + " expects a square matrix.");
  return m;
}

ConstantPtr tuple(const std::vector<ConstantPtr>& items) { return Util::createVectorFrom(DT_ANY, items); }

// A vector stays a vector: a one-column result of a vector input. A matrix result
// takes over m's storage.
ConstantPtr likeInput(const ConstantPtr& input, DenseMatrix&& m) {
  if (!input->isMatrix() && m.cols() == 1) return m.toVector();
  return std::move(m).toValue();
}

// ---- products ---------------------------------------------------------------------------
// dot(X, Y): the inner product of two vectors, or the matrix product (a vector on
// the left is a row, on the right a column).
ConstantPtr dotFn(Heap*, Args& a) {
  const ConstantPtr &x = a[0], &y = a[1];
  if (x->isScalar() || y->isScalar()) {
    fnargs::numericInput("dot", x);
    fnargs::numericInput("dot", y);
    if (x->isScalar() && y->isScalar()) {
      if (x->isNull() || y->isNull()) return Util::createNullConstant(DT_DOUBLE);
      return Util::createDouble(x->getDouble() * y->getDouble());
    }
  }
  if (!x->isMatrix() && !y->isMatrix()) {
    std::vector<double> u = allValues("dot", x), v = allValues("dot", y);
    if (u.size() != v.size()) throwArgument("dot", "The vectors given to dot must have the same length.");
    double s = 0;
    for (size_t i = 0; i < u.size(); ++i) {
      if (isNullValue(u[i]) || isNullValue(v[i])) return Util::createNullConstant(DT_DOUBLE);
      s += u[i] * v[i];
    }
    return Util::createDouble(s);
  }
  if (x->isScalar() || y->isScalar()) throwArgument("dot", "dot expects a matrix or a vector.");
  // A vector on the left is a row, on the right a column.
  size_t m = x->isMatrix() ? static_cast<size_t>(x->rows()) : 1;
  size_t k = static_cast<size_t>(x->isMatrix() ? x->columns() : x->size());
  size_t rows = static_cast<size_t>(y->isMatrix() ? y->rows() : y->size());
  size_t n = y->isMatrix() ? static_cast<size_t>(y->columns()) : 1;
  if (k != rows)
    throwArgument("dot", "dot: the left operand has " + std::to_string(k) + " columns but the right has " +
                             std::to_string(rows) + " rows.");
  return multiplyValues("dot", x, m, k, y, n, !y->isMatrix() || !x->isMatrix());
}

ConstantPtr gramFn(Heap*, Args& a) {
  return DenseMatrix::fromValue("gram", a[0]).gram().toValue();
}

// ---- determinants, inverses, solving ----------------------------------------------------------
ConstantPtr detFn(Heap*, Args& a) { return Util::createDouble(squareMatrix("det", a[0]).determinant()); }

ConstantPtr inverseFn(Heap*, Args& a) {
  DenseMatrix inv;
  double largest;
  if (!squareMatrix("inverse", a[0], &largest).inverse(inv, largest))
    throwArgument("inverse", "The matrix is singular.");
  return std::move(inv).toValue();
}

ConstantPtr solveFn(Heap*, Args& a) {
  double largest;
  DenseMatrix m = squareMatrix("solve", a[0], &largest), b = DenseMatrix::fromValue("solve", a[1]), x;
  if (b.rows() != m.rows()) throwArgument("solve", "solve: B must have as many rows as A.");
  if (!std::move(m).solve(b, x, largest)) throwArgument("solve", "The matrix is singular.");
  return likeInput(a[1], std::move(x));
}

// ---- shapes ---------------------------------------------------------------------------------
// diag(X): a vector gives the square matrix with it on the diagonal; a matrix gives
// its diagonal.
ConstantPtr diagFn(Heap*, Args& a) {
  if (a[0]->isMatrix()) {
    DenseMatrix m = DenseMatrix::fromValue("diag", a[0]);
    std::vector<double> d(std::min(m.rows(), m.cols()));
    for (size_t i = 0; i < d.size(); ++i) d[i] = m(i, i);
    return doubleVector(d);
  }
  std::vector<double> v = allValues("diag", a[0]);
  DenseMatrix m(v.size(), v.size());
  for (size_t i = 0; i < v.size(); ++i) m(i, i) = v[i];
  return m.toValue();
}

ConstantPtr eyeFn(Heap*, Args& a) {
  long long n = countParam("eye", "n", a[0], 0);
  if (n > 46340) throwArgument("eye", "n is too large.");
  return DenseMatrix::identity(static_cast<size_t>(n)).toValue();
}

// tril / triu(X, [k=0]): X with the elements above (below) the k-th diagonal set to
// 0, of X's type.
template <bool Lower>
ConstantPtr triangleFn(Heap*, Args& a) {
  const char* name = Lower ? "tril" : "triu";
  const ConstantPtr& x = a[0];
  if (!x->isMatrix()) throwArgument(name, std::string(name) + " expects a matrix.");
  int type = fnargs::numericInput(name, x);
  ConstantPtr kArg = fnargs::optionalArg(a, 1);
  long long k = kArg ? fnargs::integerParam(name, "k", kArg) : 0;
  ConstantPtr out = x->getValue();
  INDEX rows = x->rows(), cols = x->columns();
  fnargs::withStorage(type, name, [&](auto tag) {
    using T = decltype(tag);
    T* data = static_cast<T*>(static_cast<Vector*>(out.get())->getDataArray());
    for (INDEX c = 0; c < cols; ++c)
      for (INDEX r = 0; r < rows; ++r) {
        long long offset = static_cast<long long>(c) - r;
        if (Lower ? offset > k : offset < k) data[static_cast<long long>(c) * rows + r] = 0;
      }
    return 0;
  });
  return out;
}

// repmat(X, rowRep, colRep): X tiled rowRep times down and colRep times across.
ConstantPtr repmatFn(Heap*, Args& a) {
  const ConstantPtr& x = a[0];
  if (!x->isMatrix()) throwArgument("repmat", "repmat expects a matrix.");
  long long rr = countParam("repmat", "rowRep", a[1], 1), cr = countParam("repmat", "colRep", a[2], 1);
  INDEX rows = x->rows(), cols = x->columns();
  double outRows = static_cast<double>(rows) * rr, outCols = static_cast<double>(cols) * cr;
  if (outRows * outCols > 2e9 || outRows > INT32_MAX || outCols > INT32_MAX)
    throwArgument("repmat", "The result would be too large.");
  std::vector<INDEX> picks;
  picks.reserve(static_cast<size_t>(outRows * outCols));
  if (outRows * outCols > 0)
    for (long long tc = 0; tc < cr; ++tc)
      for (INDEX c = 0; c < cols; ++c)
        for (long long tr = 0; tr < rr; ++tr)
          for (INDEX r = 0; r < rows; ++r) picks.push_back(c * rows + r);
  VectorPtr out = static_cast<Vector*>(x.get())->getByIndices(picks.data(), static_cast<INDEX>(picks.size()));
  out->reshape(static_cast<INDEX>(cols * cr), static_cast<INDEX>(rows * rr));
  return out;
}

// concatMatrix(X, [horizontal=true]): the matrices of the tuple X side by side (or
// stacked when horizontal is false).
ConstantPtr concatMatrixFn(Heap*, Args& a) {
  const ConstantPtr& x = a[0];
  if (!x->isVector() || x->getType() != DT_ANY || x->size() == 0)
    throwArgument("concatMatrix", "X must be a non-empty tuple of matrices.");
  ConstantPtr hArg = fnargs::optionalArg(a, 1);
  bool horizontal = hArg ? fnargs::boolParam("concatMatrix", "horizontal", hArg) : true;
  std::vector<DenseMatrix> parts;
  for (INDEX i = 0; i < x->size(); ++i) parts.push_back(DenseMatrix::fromValue("concatMatrix", x->get(i)));
  size_t rows = 0, cols = 0;
  for (const auto& p : parts) {
    if (horizontal ? (rows && p.rows() != rows) : (cols && p.cols() != cols))
      throwArgument("concatMatrix", horizontal ? "The matrices must have the same number of rows."
                                               : "The matrices must have the same number of columns.");
    if (horizontal) rows = p.rows(), cols += p.cols();
    else cols = p.cols(), rows += p.rows();
  }
  DenseMatrix out(rows, cols);
  size_t at = 0;
  for (const auto& p : parts) {
    for (size_t r = 0; r < p.rows(); ++r)
      for (size_t c = 0; c < p.cols(); ++c) (horizontal ? out(r, at + c) : out(at + r, c)) = p(r, c);
    at += horizontal ? p.cols() : p.rows();
  }
  return out.toValue();
}

// flip(X, [axis]): a vector reversed; a matrix reversed along its rows (axis 0), its
// columns (axis 1) or both (no axis). The type is kept.
ConstantPtr flipFn(Heap*, Args& a) {
  const ConstantPtr& x = a[0];
  if (x->isScalar()) return x;
  if (!x->isArray()) throwArgument("flip", "flip expects a vector or a matrix.");
  ConstantPtr axisArg = fnargs::optionalArg(a, 1);
  long long axis = axisArg ? fnargs::integerParam("flip", "axis", axisArg) : -1;
  if (axis < -1 || axis > 1) throwArgument("flip", "axis must be 0 or 1.");
  INDEX rows = x->rows(), cols = x->columns();
  bool flipRows = axis != 1 || !x->isMatrix(), flipCols = x->isMatrix() && axis != 0;
  std::vector<INDEX> picks;
  picks.reserve(static_cast<size_t>(x->size()));
  for (INDEX c = 0; c < cols; ++c)
    for (INDEX r = 0; r < rows; ++r) picks.push_back((flipCols ? cols - 1 - c : c) * rows + (flipRows ? rows - 1 - r : r));
  VectorPtr out = static_cast<Vector*>(x.get())->getByIndices(picks.data(), static_cast<INDEX>(picks.size()));
  if (x->isMatrix()) out->reshape(cols, rows);
  return out;
}

// reshape(X, [dim]): a vector as a matrix of dim = rows:cols (filled column by
// column); a matrix without dim as a vector.
ConstantPtr reshapeFn(Heap*, Args& a) {
  const ConstantPtr& x = a[0];
  if (!x->isArray()) throwArgument("reshape", "reshape expects a vector or a matrix.");
  ConstantPtr dim = fnargs::optionalArg(a, 1);
  INDEX n = x->size();
  std::vector<INDEX> all(static_cast<size_t>(n));
  for (INDEX i = 0; i < n; ++i) all[i] = i;
  VectorPtr out = static_cast<Vector*>(x.get())->getByIndices(all.data(), n);
  if (!dim) {
    if (!x->isMatrix()) throwArgument("reshape", "reshape of a vector needs dim (rows:cols).");
    return out;
  }
  if (!dim->isPair() || dim->size() != 2) throwArgument("reshape", "dim must be a pair rows:cols.");
  long long rows = dim->get(0)->getLong(), cols = dim->get(1)->getLong();
  if (rows < 0 && cols > 0 && n % cols == 0) rows = n / cols;
  if (cols < 0 && rows > 0 && n % rows == 0) cols = n / rows;
  if (rows <= 0 || cols <= 0 || rows * cols != n)
    throwArgument("reshape", "reshape can't make a " + std::to_string(rows) + " x " + std::to_string(cols) +
                                 " matrix of " + std::to_string(n) + " elements.");
  out->reshape(static_cast<INDEX>(cols), static_cast<INDEX>(rows));
  return out;
}

// ---- decompositions -------------------------------------------------------------------------------
// cholesky(X, [lower=true]): L with X = L L^T, or U = L^T.
ConstantPtr choleskyFn(Heap*, Args& a) {
  DenseMatrix m = squareMatrix("cholesky", a[0]), l;
  ConstantPtr lowerArg = fnargs::optionalArg(a, 1);
  bool lower = lowerArg ? fnargs::boolParam("cholesky", "lower", lowerArg) : true;
  if (!std::move(m).choleskyLower(l)) throwArgument("cholesky", "The matrix is not symmetric positive definite.");
  return lower ? l.toValue() : l.transposed().toValue();
}

// lu(X, [permuteL=false]): (P, L, U) with X = P L U, or (P L, U) with permuteL.
ConstantPtr luFn(Heap*, Args& a) {
  DenseMatrix m = squareMatrix("lu", a[0]), packed;
  ConstantPtr permArg = fnargs::optionalArg(a, 1);
  bool permuteL = permArg ? fnargs::boolParam("lu", "permuteL", permArg) : false;
  std::vector<size_t> pivots;
  int swaps;
  m.luDecompose(packed, pivots, swaps);
  size_t n = m.rows();
  DenseMatrix l(n, n), u(n, n), p(n, n);
  for (size_t i = 0; i < n; ++i) {
    p(pivots[i], i) = 1;
    for (size_t j = 0; j < n; ++j) {
      if (j < i) l(i, j) = packed(i, j);
      else u(i, j) = packed(i, j);
    }
    l(i, i) = 1;
  }
  if (permuteL) return tuple({(p * l).toValue(), u.toValue()});
  return tuple({p.toValue(), l.toValue(), u.toValue()});
}

// qr(X, [mode="full"]): (Q, R); "economic" gives the thin Q and R, "r" only R.
ConstantPtr qrFn(Heap*, Args& a) {
  if (!a[0]->isMatrix()) throwArgument("qr", "qr expects a matrix.");
  DenseMatrix m = DenseMatrix::fromValue("qr", a[0]), q, r;
  ConstantPtr modeArg = fnargs::optionalArg(a, 1);
  std::string mode = modeArg ? fnargs::stringParam("qr", "mode", modeArg) : "full";
  if (mode != "full" && mode != "economic" && mode != "r") throwArgument("qr", "mode must be \"full\", \"economic\" or \"r\".");
  SizedThreads threads(Routine::qr, m);
  std::move(m).qr(q, r, mode != "economic");
  if (mode == "r") return std::move(r).toValue();
  return tuple({std::move(q).toValue(), std::move(r).toValue()});
}

// Refuses a matrix with an infinite or NaN element, on which the iterative
// decompositions have no answer: given the matrix, or the largest magnitude of its
// elements (a NaN when one is).
[[noreturn]] void notFinite(const char* name) {
  throwArgument(name, std::string(name) + ": the matrix must hold finite values only.");
}
void requireFinite(const char* name, const DenseMatrix& m) {
  if (!m.allFinite()) notFinite(name);
}
void requireFinite(const char* name, double largest) {
  if (!std::isfinite(largest)) notFinite(name);
}

// svd(X, [fullMatrices=true], [computeUV=true]): (U, s, Vh) with X = U diag(s) Vh,
// or s alone.
ConstantPtr svdFn(Heap*, Args& a) {
  if (!a[0]->isMatrix()) throwArgument("svd", "svd expects a matrix.");
  double largest;
  DenseMatrix m = DenseMatrix::fromValue("svd", a[0], &largest), u, vt;
  ConstantPtr fullArg = fnargs::optionalArg(a, 1), uvArg = fnargs::optionalArg(a, 2);
  bool full = fullArg ? fnargs::boolParam("svd", "fullMatrices", fullArg) : true;
  bool uv = uvArg ? fnargs::boolParam("svd", "computeUV", uvArg) : true;
  requireFinite("svd", largest);
  bool shared = uv && shared_decompositions::worthSharing(Routine::singularValues, m.rows(), m.cols());
  SizedThreads threads(Routine::singularValues, m);
  if (!uv) return doubleVector(m.singularValues());
  std::vector<double> s;
  if (!shared || !shared_decompositions::singularValues(m, u, s, vt, full)) std::move(m).svdTransposedV(u, s, vt, full);
  return tuple({std::move(u).toValue(), doubleVector(s), std::move(vt).toValue()});
}

// The real eigenvalues and eigenvectors of m (symmetric: ascending; otherwise in
// the order LAPACK's Hessenberg QR finds them), `largest` the largest magnitude of its
// elements, all finite. Complex eigenvalues are refused.
void realEigen(const char* name, DenseMatrix m, double largest, std::vector<double>& values, DenseMatrix& vectors) {
  DenseMatrix::Symmetry symmetry = m.symmetry();
  if (symmetry != DenseMatrix::Symmetry::none) {
    // The shared decomposition takes BLAS's threads step by step itself; the largest
    // element of an exact mirror is that of its lower triangle.
    std::optional<double> lowerLargest;
    if (symmetry == DenseMatrix::Symmetry::exact) lowerLargest = largest;
    if (shared_decompositions::worthSharing(Routine::symmetricEigen, m.rows(), m.cols()) &&
        shared_decompositions::symmetricEigen(m, lowerLargest, values, vectors))
      return;
    SizedThreads threads(Routine::symmetricEigen, m);
    std::move(m).symmetricEigen(values, vectors);
    return;
  }
  std::vector<double> imaginary;
  if (!m.generalEigen(values, imaginary, vectors)) throwArgument(name, "The eigenvalue iteration did not converge.");
  for (double v : imaginary)
    if (v != 0) throwArgument(name, "The matrix has complex eigenvalues, which are not supported.");
}

// eig(X): {values, vectors} with X v = value v for each column v of vectors.
ConstantPtr eigFn(Heap*, Args& a) {
  double largest;
  DenseMatrix m = squareMatrix("eig", a[0], &largest), vectors;
  requireFinite("eig", largest);
  std::vector<double> values;
  realEigen("eig", std::move(m), largest, values, vectors);
  return ResultDict().add("values", doubleVector(values)).add("vectors", std::move(vectors).toValue()).result();
}

// schur(X): (T, Z) with X = Z T Z^T, T quasi upper triangular, Z orthogonal.
ConstantPtr schurFn(Heap*, Args& a) {
  DenseMatrix m = squareMatrix("schur", a[0]), t, z;
  requireFinite("schur", m);
  if (!m.realSchur(t, z)) throwArgument("schur", "The Schur iteration did not converge.");
  return tuple({t.toValue(), z.toValue()});
}

// gramSchmidt(X, [normalize=true]): the columns of X made orthogonal (orthonormal),
// left to right; a column that depends on those before it is refused.
ConstantPtr gramSchmidtFn(Heap*, Args& a) {
  DenseMatrix m = DenseMatrix::fromValue("gramSchmidt", a[0]);
  ConstantPtr normArg = fnargs::optionalArg(a, 1);
  bool normalize = normArg ? fnargs::boolParam("gramSchmidt", "normalize", normArg) : true;
  size_t rows = m.rows(), cols = m.cols();
  std::vector<double> sq(cols, 0.0);
  for (size_t j = 0; j < cols; ++j) {
    double original = 0;
    for (size_t i = 0; i < rows; ++i) original += m(i, j) * m(i, j);
    for (size_t k = 0; k < j; ++k) {
      double d = 0;
      for (size_t i = 0; i < rows; ++i) d += m(i, k) * m(i, j);
      for (size_t i = 0; i < rows; ++i) m(i, j) -= d / sq[k] * m(i, k);
    }
    for (size_t i = 0; i < rows; ++i) sq[j] += m(i, j) * m(i, j);
    if (!(sq[j] > 1e-24 * std::max(original, 1e-300)) || sq[j] == 0)
      throwArgument("gramSchmidt", "The columns are linearly dependent.");
  }
  if (normalize)
    for (size_t j = 0; j < cols; ++j)
      for (size_t i = 0; i < rows; ++i) m(i, j) /= std::sqrt(sq[j]);
  return likeInput(a[0], std::move(m));
}

// ---- norms ----------------------------------------------------------------------------------------
// The p-norm of values (inf: largest magnitude, -inf: smallest, 0: count of non-zeros).
double pNorm(std::span<const double> v, double p) {
  if (v.empty()) return 0;
  if (std::isinf(p)) {
    double best = p > 0 ? 0 : std::numeric_limits<double>::infinity();
    for (double x : v) best = p > 0 ? std::max(best, std::fabs(x)) : std::min(best, std::fabs(x));
    return best;
  }
  if (p == 0) return static_cast<double>(std::count_if(v.begin(), v.end(), [](double x) { return x != 0; }));
  double s = 0;
  for (double x : v) s += std::pow(std::fabs(x), p);
  return std::pow(s, 1 / p);
}

// The ord argument: a number, or a text "inf", "-inf", "fro", "nuc".
double ordParam(const char* name, const ConstantPtr& arg, bool& frobenius, bool& nuclear) {
  frobenius = nuclear = false;
  if (arg->isScalar() && (arg->getType() == DT_STRING || arg->getType() == DT_SYMBOL)) {
    std::string s = arg->getString();
    if (s == "fro") return frobenius = true, 2;
    if (s == "nuc") return nuclear = true, 1;
    if (s == "inf") return std::numeric_limits<double>::infinity();
    if (s == "-inf") return -std::numeric_limits<double>::infinity();
    throwArgument(name, "ord must be a number, \"inf\", \"-inf\", \"fro\" or \"nuc\".");
  }
  return fnargs::doubleParam(name, "ord", arg);
}

// vectorNorm(X, [ord=2], [axis]): the p-norm of all elements, or of each column
// (axis 0) or row (axis 1) of a matrix.
ConstantPtr vectorNormFn(Heap*, Args& a) {
  bool fro, nuc;
  ConstantPtr ordArg = fnargs::optionalArg(a, 1), axisArg = fnargs::optionalArg(a, 2);
  double p = ordArg ? ordParam("vectorNorm", ordArg, fro, nuc) : 2;
  if (ordArg && (fro || nuc)) throwArgument("vectorNorm", "ord must be a number, \"inf\" or \"-inf\".");
  if (!axisArg) return Util::createDouble(pNorm(validValues("vectorNorm", a[0]), p));
  long long axis = fnargs::integerParam("vectorNorm", "axis", axisArg);
  if (axis != 0 && axis != 1) throwArgument("vectorNorm", "axis must be 0 or 1.");
  DenseMatrix m = DenseMatrix::fromValue("vectorNorm", a[0]);
  size_t count = axis == 0 ? m.cols() : m.rows();
  std::vector<double> out(count);
  for (size_t k = 0; k < count; ++k) {
    std::vector<double> v;
    for (size_t i = 0; i < (axis == 0 ? m.rows() : m.cols()); ++i) v.push_back(axis == 0 ? m(i, k) : m(k, i));
    out[k] = pNorm(v, p);
  }
  return doubleVector(out);
}

// norm(X, [ord]): a vector's p-norm (2 by default); a matrix's Frobenius norm by
// default, or the matrix norm ord names: 1 / -1 largest / smallest column sum, inf /
// -inf row sum, 2 / -2 largest / smallest singular value, "nuc" their sum.
ConstantPtr normFn(Heap*, Args& a) {
  bool fro = false, nuc = false;
  ConstantPtr ordArg = fnargs::optionalArg(a, 1);
  double p = ordArg ? ordParam("norm", ordArg, fro, nuc) : 2;
  if (!a[0]->isMatrix()) {
    if (fro || nuc) throwArgument("norm", "\"fro\" and \"nuc\" are norms of matrices.");
    return Util::createDouble(pNorm(validValues("norm", a[0]), p));
  }
  DenseMatrix m = DenseMatrix::fromValue("norm", a[0]);
  if (!ordArg || fro) return Util::createDouble(pNorm(m.data(), 2));
  if (nuc || std::fabs(p) == 2) {
    requireFinite("norm", m);
    SizedThreads threads(Routine::singularValues, m);
    std::vector<double> s = m.singularValues();
    if (s.empty()) return Util::createDouble(0);
    if (nuc) return Util::createDouble(pNorm(s, 1));
    return Util::createDouble(p > 0 ? s.front() : s.back());
  }
  bool byColumn = std::fabs(p) == 1;
  if (!byColumn && !std::isinf(p)) throwArgument("norm", "ord of a matrix norm must be 1, -1, 2, -2, inf, -inf, \"fro\" or \"nuc\".");
  size_t count = byColumn ? m.cols() : m.rows();
  std::vector<double> sums(count, 0.0);
  for (size_t r = 0; r < m.rows(); ++r)
    for (size_t c = 0; c < m.cols(); ++c) sums[byColumn ? c : r] += std::fabs(m(r, c));
  if (sums.empty()) return Util::createDouble(0);
  return Util::createDouble(p > 0 ? *std::max_element(sums.begin(), sums.end()) : *std::min_element(sums.begin(), sums.end()));
}

const FunctionRegistrar registrars[] = {
    {"cholesky", choleskyFn, 1, 2, {"obj", "lower"}},
    {"concatMatrix", concatMatrixFn, 1, 2, {"X", "horizontal"}},
    {"det", detFn, 1, 1, {"obj"}},
    {"diag", diagFn, 1, 1, {"X"}},
    {"dot", dotFn, 2, 2, {"X", "Y"}},
    {"eig", eigFn, 1, 1, {"A"}},
    {"eye", eyeFn, 1, 1, {"n"}},
    {"flip", flipFn, 1, 2, {"obj", "axis"}},
    {"gram", gramFn, 1, 1, {"X"}},
    {"gramSchmidt", gramSchmidtFn, 1, 2, {"X", "normalize"}},
    {"inverse", inverseFn, 1, 1, {"obj"}},
    {"lu", luFn, 1, 2, {"obj", "permuteL"}},
    {"norm", normFn, 1, 2, {"X", "ord"}},
    {"qr", qrFn, 1, 2, {"obj", "mode"}},
    {"repmat", repmatFn, 3, 3, {"X", "rowRep", "colRep"}},
    {"reshape", reshapeFn, 1, 2, {"obj", "dim"}},
    {"schur", schurFn, 1, 1, {"obj"}},
    {"solve", solveFn, 2, 2, {"A", "B"}},
    {"svd", svdFn, 1, 3, {"obj", "fullMatrices", "computeUV"}},
    {"tril", triangleFn<true>, 1, 2, {"X", "k"}},
    {"triu", triangleFn<false>, 1, 2, {"X", "k"}},
    {"vectorNorm", vectorNormFn, 1, 3, {"x", "ord", "axis"}},
};

}  // namespace vlm::linalg_functions
