// Interpolation builtins: interpolate (filling the nulls of a series as pandas
// does), polynomial interpolation through points (neville, dividedDifference,
// kroghInterpolate, kroghInterpolateFit) and piecewise-linear interpolation
// (linearInterpolateFit).
#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/functions/interpolation/interpolation_support.h"
#include "engine/functions/ml/ml_support.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"

namespace vlm::interpolation_functions {

using namespace numeric;
using breadth::givenArg;
using breadth::ResultDict;
using Args = std::vector<ConstantPtr>;

// ---- polynomial interpolation -----------------------------------------------------------

// A polynomial through more points is numerically meaningless, and the quadratic cost
// of its evaluation would make large inputs run for hours.
constexpr size_t kMaxPolynomialPoints = 2000;

void checkPolynomial(const std::string& name, size_t points, const ConstantPtr& at, bool quadraticPerValue) {
  if (points > kMaxPolynomialPoints)
    fail(name, "at most " + std::to_string(kMaxPolynomialPoints) + " points can define an interpolating polynomial.");
  double values = at ? static_cast<double>(at->size()) : 0;
  if (quadraticPerValue && static_cast<double>(points) * static_cast<double>(points) * values > 2e9)
    fail(name, "too many points to evaluate at for this many nodes.");
}

// Newton coefficients of the polynomial through (x, y); equal consecutive abscissae
// stand for derivatives (Hermite data: y holds f, f', f'', ... at a repeated x).
Point kroghCoefficients(const std::string& name, const Point& x, const Point& y) {
  size_t n = x.size();
  Point c(n, 0.0), vk(n, 0.0);
  c[0] = y[0];
  for (size_t k = 1; k < n; ++k) {
    size_t s = 0;
    while (s <= k && x[k - s] == x[k]) ++s;
    --s;
    vk[0] = y[k] / std::tgamma(static_cast<double>(s) + 1);
    for (size_t i = 0; i + s < k; ++i) {
      if (x[i] == x[k]) fail(name, "equal values of X must be next to each other.");
      vk[i + 1] = s == 0 ? (c[i] - vk[i]) / (x[i] - x[k]) : (vk[i + 1] - vk[i]) / (x[i] - x[k]);
    }
    c[k] = vk[k - s];
  }
  return c;
}

// The derivatives 0..der of the Newton-form polynomial (nodes x, coefficients c) at t.
Point kroghDerivatives(const Point& x, const Point& c, double t, size_t der) {
  size_t n = x.size();
  Point pi(n + 1, 0.0), w(n + 1, 0.0), cn(std::max(der + 1, n + 1), 0.0);
  pi[0] = 1;
  double p = c[0];
  for (size_t k = 1; k < n; ++k) {
    w[k - 1] = t - x[k - 1];
    pi[k] = w[k - 1] * pi[k - 1];
    p += pi[k] * c[k];
  }
  for (size_t k = 0; k < n; ++k) cn[k] = c[k];
  cn[0] = p;
  for (size_t k = 1; k < n; ++k) {
    for (size_t i = 1; i < n - k + 1; ++i) {
      pi[i] = w[k + i - 1] * pi[i - 1] + pi[i];
      cn[k] += pi[i] * cn[k + i];
    }
    cn[k] *= std::tgamma(static_cast<double>(k) + 1);
  }
  for (size_t k = n; k < cn.size(); ++k) cn[k] = 0;
  cn.resize(der + 1);
  return cn;
}

// The Newton-form polynomial at t by Horner's scheme.
double newtonValue(const Point& x, const Point& c, double t) {
  double p = c.back();
  for (size_t k = c.size() - 1; k-- > 0;) p = p * (t - x[k]) + c[k];
  return p;
}

ConstantPtr kroghEvaluate(const std::string& name, const Point& x, const Point& c, const ConstantPtr& at, size_t der) {
  checkPolynomial(name, x.size(), at, der > 0);
  if (der == 0) return mapPoints(name, at, [&](double t) { return newtonValue(x, c, t); });
  return mapPoints(name, at, [&](double t) { return kroghDerivatives(x, c, t, der)[der]; });
}

size_t derivativeOrder(const char* name, const Args& a, size_t index) {
  ConstantPtr v = givenArg(a, index);
  return v ? static_cast<size_t>(breadth::countParam(name, "der", v, 0)) : 0;
}

// kroghInterpolate(X, Y, newX, [der=0])
ConstantPtr kroghInterpolate(Heap*, Args& a) {
  const char* name = "kroghInterpolate";
  PointSet p = pointSet(name, a[0], a[1]);
  if (p.x.empty()) fail(name, "X must hold at least one point.");
  checkPolynomial(name, p.x.size(), nullptr, false);
  return kroghEvaluate(name, p.x, kroghCoefficients(name, p.x, p.y), a[2], derivativeOrder(name, a, 3));
}

ConstantPtr kroghPredict(const ConstantPtr& model, const ConstantPtr& at) {
  Point x = ml::doublesField("predict", model, "X"), c = ml::doublesField("predict", model, "coefficients");
  if (x.empty() || x.size() != c.size()) fail("predict", "model is not a valid kroghInterpolate model.");
  return kroghEvaluate("predict", x, c, at, 0);
}

// kroghInterpolateFit(X, Y): the interpolating polynomial as a model for predict.
ConstantPtr kroghInterpolateFit(Heap*, Args& a) {
  const char* name = "kroghInterpolateFit";
  PointSet p = pointSet(name, a[0], a[1]);
  if (p.x.empty()) fail(name, "X must hold at least one point.");
  checkPolynomial(name, p.x.size(), nullptr, false);
  Point c = kroghCoefficients(name, p.x, p.y);
  ResultDict d = ml::newModel("kroghInterpolate");
  d.add("X", breadth::doubleVector(p.x));
  d.add("coefficients", breadth::doubleVector(c));
  return d.result();
}

// neville(X, Y, newX): the value at newX of the polynomial through (X, Y).
ConstantPtr neville(Heap*, Args& a) {
  const char* name = "neville";
  PointSet p = pointSet(name, a[0], a[1]);
  if (p.x.empty()) fail(name, "X must hold at least one point.");
  requireDistinct(name, p.x);
  checkPolynomial(name, p.x.size(), a[2], true);
  size_t n = p.x.size();
  return mapPoints(name, a[2], [&](double t) {
    Point q(p.y);
    for (size_t m = 1; m < n; ++m)
      for (size_t i = 0; i + m < n; ++i)
        q[i] = ((t - p.x[i + m]) * q[i] + (p.x[i] - t) * q[i + 1]) / (p.x[i] - p.x[i + m]);
    return q[0];
  });
}

// dividedDifference(X, Y): the Newton coefficients f[x0], f[x0, x1], ...
ConstantPtr dividedDifference(Heap*, Args& a) {
  const char* name = "dividedDifference";
  PointSet p = pointSet(name, a[0], a[1]);
  requireDistinct(name, p.x);
  checkPolynomial(name, p.x.size(), nullptr, false);
  Point c(p.y);
  for (size_t m = 1; m < c.size(); ++m)
    for (size_t i = c.size() - 1; i >= m; --i) c[i] = (c[i] - c[i - 1]) / (p.x[i] - p.x[i - m]);
  return breadth::doubleVector(c);
}

// ---- piecewise linear ---------------------------------------------------------------------

// The linear interpolant of sorted points at t: `fill` outside [x0, xn] unless
// `extrapolate`, which continues the end segments.
double linearAt(const Point& x, const Point& y, double t, bool extrapolate, double fill) {
  size_t n = x.size();
  if (n == 1) return t == x[0] ? y[0] : (extrapolate ? y[0] : fill);
  if ((t < x[0] || t > x[n - 1]) && !extrapolate) return fill;
  size_t j = static_cast<size_t>(std::upper_bound(x.begin(), x.end(), t) - x.begin());
  j = std::min(std::max<size_t>(j, 1), n - 1);
  double x0 = x[j - 1], x1 = x[j];
  if (x1 == x0) return y[j];
  return y[j - 1] + (y[j] - y[j - 1]) * (t - x0) / (x1 - x0);
}

ConstantPtr linearPredict(const ConstantPtr& model, const ConstantPtr& at) {
  Point x = ml::doublesField("predict", model, "sortedX"), y = ml::doublesField("predict", model, "sortedY");
  ConstantPtr fillValue = ml::field("predict", model, "fillValue");
  if (x.empty() || x.size() != y.size() || !fillValue->isScalar()) fail("predict", "model is not a valid linearInterpolate model.");
  bool extrapolate = fillValue->getType() == DT_STRING;
  double fill = extrapolate || fillValue->isNull() ? DOUBLE_NULL : fillValue->getDouble();
  return mapPoints("predict", at, [&](double t) { return linearAt(x, y, t, extrapolate, fill); });
}

// linearInterpolateFit(X, Y, [fillValue], [sorted=false]): the piecewise-linear
// interpolant as a model for predict. Outside the range of X it gives fillValue (default null), or continues
// the end segments when fillValue is "extrapolate".
ConstantPtr linearInterpolateFit(Heap*, Args& a) {
  const char* name = "linearInterpolateFit";
  PointSet p = pointSet(name, a[0], a[1]);
  if (p.x.empty()) fail(name, "X must hold at least one point.");
  bool extrapolate = false;
  double fill = DOUBLE_NULL;
  if (ConstantPtr f = givenArg(a, 2)) {
    if (f->isScalar() && (f->getType() == DT_STRING || f->getType() == DT_SYMBOL)) {
      if (f->getString() != "extrapolate") fail(name, "fillValue must be a number or \"extrapolate\".");
      extrapolate = true;
    } else {
      fill = fnargs::doubleParam(name, "fillValue", f);
    }
  }
  bool sorted = givenArg(a, 3) ? fnargs::boolParam(name, "sorted", a[3]) : false;
  if (!sorted) sortPoints(p);
  else if (!std::is_sorted(p.x.begin(), p.x.end())) fail(name, "X is not sorted although sorted is true.");
  ResultDict d = ml::newModel("linearInterpolate");
  d.add("sortedX", breadth::doubleVector(p.x));
  d.add("sortedY", breadth::doubleVector(p.y));
  d.add("fillValue", extrapolate ? Util::createString("extrapolate") : Util::createDouble(fill));
  return d.result();
}

// ---- interpolate: filling the nulls of a series ------------------------------------------

namespace fill_detail {
enum class Direction { FORWARD, BACKWARD, BOTH };

// Positions (0-based, as pandas' default index) filled by each method.
Point fillValues(const std::string& method, const std::vector<double>& v, const std::vector<size_t>& valid) {
  size_t n = v.size();
  Point out(v);
  Point vx, vy;
  for (size_t i : valid) vx.push_back(static_cast<double>(i)), vy.push_back(v[i]);
  Point kc;
  if (method == "krogh") {
    checkPolynomial("interpolate", vx.size(), nullptr, false);
    kc = kroghCoefficients("interpolate", vx, vy);
  }
  size_t next = 0;  // the first valid position after i
  for (size_t i = 0; i < n; ++i) {
    while (next < valid.size() && valid[next] <= i) ++next;
    if (!isNullValue(v[i])) continue;
    bool hasPrev = next > 0, hasNext = next < valid.size();
    double t = static_cast<double>(i);
    if (method == "linear") {
      out[i] = !hasPrev ? vy.front() : !hasNext ? vy.back() : linearAt(vx, vy, t, false, DOUBLE_NULL);
    } else if (method == "pad") {
      out[i] = hasPrev ? vy[next - 1] : DOUBLE_NULL;
    } else if (method == "nearest") {
      // Ties go to the earlier point, as scipy's interp1d; outside the points stays null.
      if (hasPrev && hasNext) out[i] = (t - vx[next - 1] <= vx[next] - t) ? vy[next - 1] : vy[next];
    } else {
      out[i] = newtonValue(vx, kc, t);
    }
  }
  return out;
}
}  // namespace fill_detail

// interpolate(X, [method="linear"], [limit], [inclusive=true], [limitDirection="forward"], [limitArea])
ConstantPtr interpolate(Heap*, Args& a) {
  using fill_detail::Direction;
  const char* name = "interpolate";
  const ConstantPtr& x = a[0];
  if (!x->isVector() || !fnargs::isNumericType(fnargs::numericInput(name, x)))
    fail(name, "X must be a numeric vector.");
  std::string method = givenArg(a, 1) ? fnargs::stringParam(name, "method", a[1]) : "linear";
  if (method != "linear" && method != "pad" && method != "nearest" && method != "krogh")
    fail(name, "method must be \"linear\", \"pad\", \"nearest\" or \"krogh\".");
  long long limit = givenArg(a, 2) ? breadth::countParam(name, "limit", a[2], 1) : 0;
  bool inclusive = givenArg(a, 3) ? fnargs::boolParam(name, "inclusive", a[3]) : true;
  std::string dirText = givenArg(a, 4) ? fnargs::stringParam(name, "limitDirection", a[4]) : "forward";
  Direction dir;
  if (dirText == "forward") dir = Direction::FORWARD;
  else if (dirText == "backward") dir = Direction::BACKWARD;
  else if (dirText == "both") dir = Direction::BOTH;
  else fail(name, "limitDirection must be \"forward\", \"backward\" or \"both\".");
  std::string area = givenArg(a, 5) ? fnargs::stringParam(name, "limitArea", a[5]) : "";
  if (!area.empty() && area != "inside" && area != "outside") fail(name, "limitArea must be \"inside\" or \"outside\".");
  if (method == "pad" && dir != Direction::FORWARD) fail(name, "method \"pad\" fills forward only: limitDirection must be \"forward\".");

  std::vector<double> v = breadth::allValues(name, x);
  size_t n = v.size();
  std::vector<size_t> valid;
  for (size_t i = 0; i < n; ++i)
    if (!isNullValue(v[i])) valid.push_back(i);
  if (valid.empty() || valid.size() == n) return breadth::doubleVector(v);
  Point out = fill_detail::fillValues(method, v, valid);
  // Null positions that stay null: outside the filling direction, beyond the limit,
  // or outside the asked area.
  size_t first = valid.front(), last = valid.back();
  for (size_t s = 0; s < n;) {
    if (!isNullValue(v[s])) {
      ++s;
      continue;
    }
    size_t e = s;
    while (e + 1 < n && isNullValue(v[e + 1])) ++e;
    bool leading = e < first, trailing = s > last;
    for (size_t i = s; i <= e; ++i) {
      bool keep = (leading && dir == Direction::FORWARD) || (trailing && dir == Direction::BACKWARD);
      if (limit > 0) {
        // A run with no value before it is beyond any forward limit, one with no value
        // after it beyond any backward limit.
        bool beyondForward = leading || static_cast<long long>(i - s + 1) > limit;
        bool beyondBackward = trailing || static_cast<long long>(e - i + 1) > limit;
        keep = keep || (dir == Direction::FORWARD && beyondForward) || (dir == Direction::BACKWARD && beyondBackward) ||
               (dir == Direction::BOTH && beyondForward && beyondBackward);
        if (!inclusive && static_cast<long long>(e - s + 1) > limit) keep = true;
      }
      if (area == "inside" && (leading || trailing)) keep = true;
      if (area == "outside" && !leading && !trailing) keep = true;
      if (keep) out[i] = DOUBLE_NULL;
    }
    s = e + 1;
  }
  return breadth::doubleVector(out);
}

const FunctionRegistrar reg[] = {
    {"interpolate", interpolate, 1, 6, {"X", "method", "limit", "inclusive", "limitDirection", "limitArea"},
     FunctionFlags::sequentialFn()},
    {"kroghInterpolate", kroghInterpolate, 3, 4, {"X", "Y", "newX", "der"}},
    {"kroghInterpolateFit", kroghInterpolateFit, 2, 2, {"X", "Y"}},
    {"neville", neville, 3, 3, {"X", "Y", "newX"}},
    {"dividedDifference", dividedDifference, 2, 2, {"X", "Y"}},
    {"linearInterpolateFit", linearInterpolateFit, 2, 4, {"X", "Y", "fillValue", "sorted"}},
};
const ml::PredictorRegistrar predictors[] = {{"kroghInterpolate", kroghPredict}, {"linearInterpolate", linearPredict}};

}  // namespace vlm::interpolation_functions
