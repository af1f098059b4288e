// A dense matrix of doubles (row-major) with the factorizations behind the linear
// algebra and regression builtins: LU with partial pivoting, Cholesky, Householder
// QR, singular values (one-sided Jacobi) and eigenvalues (Jacobi for symmetric
// matrices, shifted QR on the Hessenberg form otherwise).
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm {

class DenseMatrix {
 public:
  DenseMatrix() = default;
  DenseMatrix(size_t rows, size_t cols, double fill = 0) : rows_(rows), cols_(cols), data_(rows * cols, fill) {}
  static DenseMatrix identity(size_t n);
  // An engine matrix, or a vector as one column; nulls are refused naming `function`.
  static DenseMatrix fromValue(const std::string& function, const ConstantPtr& value);
  // A DOUBLE engine matrix.
  ConstantPtr toValue() const;

  size_t rows() const { return rows_; }
  size_t cols() const { return cols_; }
  double& operator()(size_t r, size_t c) { return data_[r * cols_ + c]; }
  double operator()(size_t r, size_t c) const { return data_[r * cols_ + c]; }
  const std::vector<double>& data() const { return data_; }

  DenseMatrix transposed() const;
  DenseMatrix operator*(const DenseMatrix& other) const;
  bool isSymmetric(double tolerance = 1e-10) const;

  // PA = LU with L unit lower and U upper (packed into `lu`), `pivots` the row of A
  // at each row of PA. Returns false when the matrix is singular.
  bool luDecompose(DenseMatrix& lu, std::vector<size_t>& pivots, int& swaps) const;
  double determinant() const;
  // The inverse, or false when singular.
  bool inverse(DenseMatrix& out) const;
  // X with A X = B, or false when A is singular.
  bool solve(const DenseMatrix& b, DenseMatrix& out) const;
  // The lower L with A = L L^T, or false unless A is symmetric positive definite.
  bool choleskyLower(DenseMatrix& lower) const;
  // A = Q R with Q (rows x rows) orthogonal and R (rows x cols) upper triangular.
  void qr(DenseMatrix& q, DenseMatrix& r) const;
  // A = U diag(s) V^T, thin: U (rows x k), s (k), V (cols x k), k = min(rows, cols),
  // singular values descending.
  void svd(DenseMatrix& u, std::vector<double>& s, DenseMatrix& v) const;
  // A square orthogonal matrix whose first `known` columns are this matrix's
  // (orthonormal) first columns, the rest completing the basis.
  DenseMatrix completedBasis(size_t known) const;
  // Eigenvalues and eigenvectors (columns) of a symmetric matrix, ascending.
  void symmetricEigen(std::vector<double>& values, DenseMatrix& vectors) const;
  // Real Schur form A = Z T Z^T by the shifted QR algorithm; false when it does not
  // converge. Complex eigenvalue pairs stay as 2x2 blocks on T's diagonal.
  bool realSchur(DenseMatrix& t, DenseMatrix& z) const;

 private:
  size_t rows_ = 0, cols_ = 0;
  std::vector<double> data_;
};

}  // namespace vlm
