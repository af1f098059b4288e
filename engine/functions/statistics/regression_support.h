// The pieces of the regression builtins that other model families reuse: regressor
// columns of any accepted form, complete-row regression problems and the elastic-net
// coordinate descent.
#pragma once

#include <string>
#include <vector>

#include "engine/functions/linalg/dense_matrix.h"
#include "engine/values/constant.h"

namespace vlm::regression_functions {

// The regressors of X (a vector, a matrix, a tuple of vectors or a table) as columns
// of doubles, nulls kept.
std::vector<std::vector<double>> regressorColumns(const char* name, const ConstantPtr& x);

// A regression problem: the complete rows of Y, X (and W), with an intercept column
// first when asked.
struct Problem {
  DenseMatrix x;
  std::vector<double> y, w;
  bool intercept = true;
  size_t factors() const { return x.cols(); }
};

Problem buildProblem(const char* name, const ConstantPtr& yArg, const ConstantPtr& xArg, const ConstantPtr& wArg,
                     bool intercept);

// Coefficients (intercept first when the problem has one) minimizing
// 1/(2n)|y - Xw|^2 + alpha * l1Ratio * |w|_1 + alpha * (1 - l1Ratio) / 2 * |w|^2, by
// coordinate descent from zero or from the coefficients `start` (a warm start along a
// path of alphas).
std::vector<double> elasticNetFit(const char* name, const Problem& p, double alpha, double l1Ratio, long long maxIter,
                                  double tol, const std::vector<double>* start = nullptr);

}  // namespace vlm::regression_functions
