// A primal-dual interior-point method for small dense cone programs
//   minimise x'Px/2 + q'x  subject to  G x + s = h,  s in K,  A x = b
// where K is a nonnegative orthant followed by second-order cones
// {(t, u): t >= ||u||}. Linear, quadratic, second-order-cone and quadratically
// constrained programs are all of this form. The method is the standard one with
// Nesterov-Todd scaling and Mehrotra's predictor-corrector: each iteration solves the
// full KKT system by LU, so it suits problems of up to a few hundred variables and
// constraints.
#pragma once

#include <vector>

#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/support/numeric_support.h"

namespace vlm::numeric {

struct ConeProgram {
  DenseMatrix P;  // n x n symmetric positive semidefinite; empty for a linear objective
  Point q;        // n: the number of variables
  DenseMatrix G;  // m x n (may have no rows)
  Point h;
  size_t nonneg = 0;           // the first `nonneg` rows of G are in the orthant
  std::vector<size_t> cones;   // then second-order cones of these sizes (each >= 1)
  DenseMatrix A;  // p x n equalities (may have no rows)
  Point b;
};

struct ConeResult {
  enum Status { SOLVED = 0, ITERATION_LIMIT = 1, PRIMAL_INFEASIBLE = 2, DUAL_INFEASIBLE = 3, SINGULAR = 4 };
  Status status = ITERATION_LIMIT;
  Point x, y, z, s;  // primal, equality multipliers, cone multipliers, slacks
  double objective = 0;
  long long iterations = 0;
};

ConeResult solveConeProgram(const ConeProgram& program, int maxIterations = 100);
const char* coneStatusMessage(ConeResult::Status status);

}  // namespace vlm::numeric
