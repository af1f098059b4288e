// The minimisation machinery shared by the optimisation builtins: an objective with
// an analytic or finite-difference gradient, a strong-Wolfe line search, and the
// bounded limited-memory BFGS and Nelder-Mead searches (on NLopt).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/functions/support/numeric_support.h"

namespace vlm::numeric {

// f and its gradient. Without a gradient function the gradient is taken by central
// differences (one-sided next to a bound); `step` overrides the relative step.
class Objective {
 public:
  Objective(const std::string& function, Heap* heap, const ConstantPtr& f, const ConstantPtr& gradient, double step);
  // An objective computed in C++ (gradient by differences).
  Objective(const std::string& function, std::function<double(const Point&)> native);
  // f(x); NaN (a null result) reads as +inf so that minimisers move away from it.
  double value(const Point& x);
  Point gradient(const Point& x, double fx, const Bounds* bounds = nullptr);
  long long calls() const { return f_ ? f_->calls() : nativeCalls_; }
  long long gradientCalls() const { return g_ ? g_->calls() : 0; }
  bool hasGradient() const { return g_.has_value(); }
  const std::string& name() const { return function_; }
  ScriptFunction* gradientFunction() { return g_ ? &*g_ : nullptr; }
  double step() const { return step_; }

 private:
  std::string function_;
  std::optional<ScriptFunction> f_;
  std::function<double(const Point&)> native_;
  long long nativeCalls_ = 0;
  std::optional<ScriptFunction> g_;
  double step_;
};

struct LineSearchResult {
  bool ok = false;
  double alpha = 0, f = 0;
  Point g;
};

// A step length along the descent direction p from x (value f0, gradient g0) that
// meets the strong Wolfe conditions, with a backtracking fallback. Bounded effort.
LineSearchResult wolfeLineSearch(Objective& obj, const Point& x, const Point& p, double f0, const Point& g0,
                                 double alpha0 = 1.0);

struct MinimizeResult {
  Point x, g;
  double f = 0;
  long long iterations = 0;
  int warnFlag = 0;  // 0 converged, 1 iteration or evaluation limit, 2 no further progress
};

struct LbfgsbOptions {
  int memory = 10;
  double factr = 1e7, pgtol = 1e-5;
  long long maxIter = 15000, maxFun = 15000;
  int maxLineSearch = 20;
};

// Minimises within box bounds by NLopt's limited-memory BFGS: converged when the
// projected gradient is at most pgtol or the relative fall of f below factr * eps;
// maxIter bounds its evaluations of f with the gradient, maxFun all calls of f.
MinimizeResult minimizeBounded(Objective& obj, Point x, const Bounds& bounds, const LbfgsbOptions& opt);

struct EvolutionOptions {
  long long maxIter = 1000, popSize = 15;
  double tol = 0.01, atol = 0, mutationLow = 0.5, mutationHigh = 1, recombination = 0.7;
  std::uint64_t seed = 0;
  bool polish = true;
  Point x0;  // empty, or a member of the first population
};

// Differential evolution (best1bin with dithering) within finite bounds; polished by
// minimizeBounded when asked.
MinimizeResult differentialEvolutionSearch(Objective& obj, const Bounds& bounds, const EvolutionOptions& opt);

// Nelder-Mead simplex (NLopt's), stopped when a step moves no coordinate by more than
// xtol and changes f by less than ftol.
MinimizeResult nelderMead(Objective& obj, Point x0, double xtol, double ftol, long long maxIter, long long maxFun);

}  // namespace vlm::numeric
