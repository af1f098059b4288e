// A dense two-phase simplex method for small linear programs
//   minimise c'x subject to Aub x <= bub, Aeq x = beq, lower <= x <= upper
// (bounds may be infinite), with Bland's rule against cycling and a bounded number
// of pivots.
#pragma once

#include <vector>

#include "engine/functions/support/numeric_support.h"

namespace vlm::numeric {

struct LinearProgram {
  Point c;
  std::vector<Point> aub, aeq;
  Point bub, beq, lower, upper;
};

struct LinearProgramResult {
  enum Status { OPTIMAL = 0, ITERATION_LIMIT = 1, INFEASIBLE = 2, UNBOUNDED = 3 };
  Status status = OPTIMAL;
  Point x;
  double f = 0;
  long long iterations = 0;
};

LinearProgramResult solveLinearProgram(const LinearProgram& lp, long long maxPivots = 100000);
const char* linearProgramMessage(LinearProgramResult::Status status);

}  // namespace vlm::numeric
