// Helpers of the numerical builtins (root finding, optimisation, calculus,
// interpolation): calling a script function on numbers, reading bounds and point
// sets, and small vector arithmetic.
#pragma once

#include <string>
#include <vector>

#include "engine/functions/support/breadth_support.h"

namespace vlm {
class Heap;
}

namespace vlm::numeric {

using Point = std::vector<double>;

// Raises the argument error "<function>: <message>".
[[noreturn]] void fail(const std::string& function, const std::string& message);

// A function value called with numbers: a DOUBLE scalar, or a DOUBLE vector for a
// point of several coordinates. Counts its calls and refuses more than `maxCalls`
// of them. A null result reads as NaN; a result that is not a number raises an error
// naming `function`.
class ScriptFunction {
 public:
  ScriptFunction(const std::string& function, const std::string& param, Heap* heap, const ConstantPtr& fn);
  double operator()(double x);
  double operator()(const Point& x);
  // The vector that the function returns for x (a gradient); `size` elements expected.
  Point vector(const Point& x, size_t size);
  // The numbers the function returns for x: a scalar or a vector of any length.
  Point values(const Point& x);
  // The square matrix the function returns for x (a Hessian).
  std::vector<Point> matrix(const Point& x, size_t size);
  // The function applied to a whole vector at once; one value per element expected.
  Point map(const Point& x);
  long long calls() const { return calls_; }

 private:
  ConstantPtr invoke(const ConstantPtr& argument);
  std::string function_;
  std::string param_;
  Heap* heap_;
  ConstantPtr fn_;
  long long calls_ = 0;
};

// Whether `value` is a function value.
bool isFunction(const ConstantPtr& value);
// The function argument `param`, else "<function>: <param> must be a function."
ConstantPtr functionArg(const std::string& function, const std::string& param, const ConstantPtr& value);

// A starting point: a numeric scalar or vector without nulls.
Point startPoint(const std::string& function, const std::string& param, const ConstantPtr& value);
// A numeric vector without nulls (at least `minimum` elements).
Point denseValues(const std::string& function, const std::string& param, const ConstantPtr& value, size_t minimum = 0);

// Lower and upper bounds of n coordinates: a matrix of n rows and 2 columns, a tuple
// of n pairs or two-element vectors, or (for n = 1) one pair. A null bound means
// none (-inf or +inf).
struct Bounds {
  Point lower, upper;
  bool finite() const;
};
Bounds boundsArg(const std::string& function, const std::string& param, const ConstantPtr& value, size_t n);

// An engine matrix or a tuple of rows read as rows of doubles, nulls refused.
std::vector<Point> rowsArg(const std::string& function, const std::string& param, const ConstantPtr& value);

double dot(const Point& a, const Point& b);
double maxAbs(const Point& a);
// a + s * b
Point axpy(const Point& a, double s, const Point& b);

}  // namespace vlm::numeric
