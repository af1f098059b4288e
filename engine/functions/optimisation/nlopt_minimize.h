// Local minimisation on NLopt: the Nelder-Mead simplex, limited-memory BFGS within
// box bounds and SLSQP with equality and inequality constraints, driven by
// an Objective (a script function or one computed in C++). NLopt's headers stay in
// nlopt_minimize.cpp.
#pragma once

#include <functional>

#include "engine/functions/optimisation/minimize_support.h"

namespace vlm::numeric {

enum class LocalAlgorithm { NelderMead, Lbfgs, Slsqp };

// The values of a group of constraints at x.
using ConstraintFn = std::function<Point(const Point&)>;

struct LocalSearch {
  LocalAlgorithm algorithm = LocalAlgorithm::NelderMead;
  const Bounds* bounds = nullptr;  // none: unbounded
  // Stops when a step moves every coordinate by less than xtolAbs (or xtolRel times
  // its magnitude), or changes the value by less than ftolAbs (or ftolRel times it).
  double xtolAbs = 0, xtolRel = 0, ftolAbs = 0, ftolRel = 0;
  // Stops, converged, where the gradient (projected onto the bounds) is at most this
  // in every coordinate; 0 for no such test.
  double gradientTolerance = 0;
  // At most this many evaluations of the objective by the algorithm (with its gradient
  // where the algorithm takes one) and this many calls of the objective in all
  // (finite differences included); 0 for no limit.
  long long maxEvaluations = 0, maxCalls = 0;
  Point initialStep;  // the derivative-free algorithms' first steps (empty: NLopt's)
  int memory = 0;     // L-BFGS corrections kept (0: NLopt's default)
  // Constraints of SLSQP: every value of `equalities` must be 0 and of `inequalities`
  // at least 0; their gradients are taken by central differences.
  ConstraintFn equalities, inequalities;
  size_t equalityCount = 0, inequalityCount = 0;
  double constraintTolerance = 1e-8;
};

// Minimises from x0 (moved into the bounds). The result's iterations are the
// algorithm's evaluations of the objective; warnFlag is 0 when a tolerance was met,
// 1 when an evaluation limit stopped the search and 2 when the algorithm could not go
// on (roundoff, an infeasible start it could not leave, a non-finite value).
MinimizeResult localMinimize(Objective& obj, Point x0, const LocalSearch& search);

}  // namespace vlm::numeric
