// A dense matrix of doubles, stored column by column like the engine's matrices and
// LAPACK, with the products and factorizations behind the linear algebra, regression
// and model builtins. The work is done by BLAS and LAPACK (OpenBLAS); this header
// keeps their headers out of the many files that include it.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"
#include "engine_support/memory_budget.h"

namespace vlm {

namespace dense_detail {
// The allocator of a matrix's elements: storage counted against the engine's memory
// limit that a later matrix of about the same size takes again with its pages in place,
// as memory_budget::UnsetAllocator; a buffer that a matrix hands over to an engine
// vector (DenseMatrix::toValue on a matrix about to be discarded) is left to the vector
// when the matrix lets it go.
struct ElementAllocator : memory_budget::UnsetAllocator<double> {
  template <class U>
  struct rebind {
    using other = ElementAllocator;
  };
  // The buffer this thread is handing over, which deallocate leaves alone.
  static inline thread_local const void* handedOver = nullptr;
  void deallocate(double* p, size_t n) noexcept {
    if (p != handedOver) memory_budget::UnsetAllocator<double>::deallocate(p, n);
  }
};
}  // namespace dense_detail

class DenseMatrix {
 public:
  // The elements, column by column.
  using Elements = std::vector<double, dense_detail::ElementAllocator>;

  DenseMatrix() = default;
  DenseMatrix(size_t rows, size_t cols, double fill = 0) : rows_(rows), cols_(cols), data_(rows * cols, fill) {}
  // Takes `elements` (rows * cols of them, column by column).
  DenseMatrix(size_t rows, size_t cols, Elements&& elements);
  static DenseMatrix identity(size_t n);
  // A rows x cols matrix whose elements the caller writes in full, left unset.
  static DenseMatrix unset(size_t rows, size_t cols);
  // An engine matrix, or a vector as one column; nulls are refused naming `function`.
  // With `largest`, the largest magnitude of the elements, found while they are copied.
  static DenseMatrix fromValue(const std::string& function, const ConstantPtr& value, double* largest = nullptr);
  // A DOUBLE engine matrix, a NaN written as the null. From a matrix about to be
  // discarded (a temporary or std::move), the engine matrix takes over its elements'
  // storage instead of a copy of them.
  ConstantPtr toValue() const&;
  ConstantPtr toValue() &&;

  size_t rows() const { return rows_; }
  size_t cols() const { return cols_; }
  double& operator()(size_t r, size_t c) { return data_[c * rows_ + r]; }
  double operator()(size_t r, size_t c) const { return data_[c * rows_ + r]; }
  // The elements column by column.
  const Elements& data() const { return data_; }
  double* column(size_t c) { return data_.data() + c * rows_; }
  const double* column(size_t c) const { return data_.data() + c * rows_; }
  // The elements of row r.
  std::vector<double> row(size_t r) const;
  bool allFinite() const;
  // The largest magnitude of the elements (0 for an empty matrix).
  double largestMagnitude() const;
  // A DOUBLE vector of the elements, column by column.
  ConstantPtr toVector() const;

  DenseMatrix transposed() const;
  DenseMatrix operator*(const DenseMatrix& other) const;
  // This matrix's transpose times `other`, without forming the transpose.
  DenseMatrix transposeTimes(const DenseMatrix& other) const;
  // A^T A of this matrix A, or A^T diag(w) A with non-negative row weights w.
  DenseMatrix gram() const;
  DenseMatrix gram(const std::vector<double>& rowWeights) const;
  // Whether each element equals its mirror across the diagonal exactly, within
  // `tolerance` times the largest magnitude (at least one), or neither (not square).
  enum class Symmetry { none, withinTolerance, exact };
  Symmetry symmetry(double tolerance = 1e-10) const;
  bool isSymmetric(double tolerance = 1e-10) const { return symmetry(tolerance) != Symmetry::none; }

  // The factorizations below work on a copy of the matrix; called on a matrix about to
  // be discarded (a temporary or std::move), they work in its storage instead.

  // PA = LU with L unit lower and U upper (packed into `lu`), `pivots` the row of A
  // at each row of PA. Returns false when the matrix is singular: a pivot vanishes
  // next to the largest element (relative 1e-14).
  bool luDecompose(DenseMatrix& lu, std::vector<size_t>& pivots, int& swaps) const;
  // 0 for a singular matrix.
  double determinant() const;
  // The inverse, or false when singular.
  bool inverse(DenseMatrix& out) const&;
  bool inverse(DenseMatrix& out) &&;
  // The same, given the largest magnitude of this matrix's elements.
  bool inverse(DenseMatrix& out, double largest) &&;
  // X with A X = B, or false when A is singular.
  bool solve(const DenseMatrix& b, DenseMatrix& out) const&;
  bool solve(const DenseMatrix& b, DenseMatrix& out) &&;
  bool solve(const DenseMatrix& b, DenseMatrix& out, double largest) &&;
  // The lower L with A = L L^T, or false unless A is symmetric positive definite.
  bool choleskyLower(DenseMatrix& lower) const&;
  bool choleskyLower(DenseMatrix& lower) &&;
  // A = Q R with Q orthogonal and R upper triangular: full, Q is rows x rows and R
  // rows x cols; otherwise the thin form, Q rows x k and R k x cols, k = min(rows, cols).
  void qr(DenseMatrix& q, DenseMatrix& r, bool full = true) const&;
  void qr(DenseMatrix& q, DenseMatrix& r, bool full = true) &&;
  // A = U diag(s) V^T, singular values descending; thin (U rows x k, V cols x k,
  // k = min(rows, cols)) or full (U and V square). Needs finite elements.
  void svd(DenseMatrix& u, std::vector<double>& s, DenseMatrix& v, bool full = false) const;
  // The same with V^T (k x cols, or cols x cols when full) in place of V.
  void svdTransposedV(DenseMatrix& u, std::vector<double>& s, DenseMatrix& vt, bool full = false) const&;
  void svdTransposedV(DenseMatrix& u, std::vector<double>& s, DenseMatrix& vt, bool full = false) &&;
  std::vector<double> singularValues() const;
  // Eigenvalues (ascending) and eigenvectors (columns) of a symmetric matrix, read
  // from its lower triangle.
  void symmetricEigen(std::vector<double>& values, DenseMatrix& vectors) const&;
  void symmetricEigen(std::vector<double>& values, DenseMatrix& vectors) &&;
  // Eigenvalues (real and imaginary parts) and right eigenvectors (columns, unit
  // length) of a general square matrix; false when the iteration does not converge.
  // The vectors are meaningful for the real eigenvalues only.
  bool generalEigen(std::vector<double>& real, std::vector<double>& imaginary, DenseMatrix& vectors) const;
  // Real Schur form A = Z T Z^T; false when it does not converge. Complex eigenvalue
  // pairs stay as 2x2 blocks on T's diagonal.
  bool realSchur(DenseMatrix& t, DenseMatrix& z) const;
  // The X minimising |A X - B| (column by column) by a QR factorization of A, and
  // optionally (A^T A)^-1. False unless A has at least as many rows as columns and
  // each column has a part (relative 1e-10 of its length) outside the span of the
  // columns before it.
  bool leastSquares(const DenseMatrix& b, DenseMatrix& x, DenseMatrix* gramInverse = nullptr) const&;
  bool leastSquares(const DenseMatrix& b, DenseMatrix& x, DenseMatrix* gramInverse = nullptr) &&;

 private:
  size_t rows_ = 0, cols_ = 0;
  Elements data_;
};

// The product of a (aRows x aCols) and b (aCols x bCols), engine matrices or vectors
// read column by column, computed between the engine buffers without intermediate
// copies: a DOUBLE matrix, or a DOUBLE vector when `asVector`. Nulls are refused
// naming `function`.
ConstantPtr multiplyValues(const std::string& function, const ConstantPtr& a, size_t aRows, size_t aCols,
                           const ConstantPtr& b, size_t bCols, bool asVector);

// A least-squares fit of y on the columns of X: the coefficients, the residuals
// y - X beta, their (weighted) sum of squares and (X^T W X)^-1.
struct LeastSquaresFit {
  std::vector<double> beta, residual;
  double ssr = 0;
  DenseMatrix gramInverse;
};

// The fit minimising sum w_i (y_i - x_i beta)^2 (all weights 1 without `weights`);
// false as DenseMatrix::leastSquares.
bool fitLeastSquares(const DenseMatrix& x, const std::vector<double>& y, LeastSquaresFit& fit,
                     const std::vector<double>* weights = nullptr);

}  // namespace vlm
