/*
 * Carries numbers between script values and the double vectors of numerical routines.
 * ScriptFunction lets such a routine call a user's function on a number or a point: each
 * evaluation goes through invoke, has the shape of its result checked, and gets NaN for nulls. The
 * argument readers are stricter: denseValues refuses null and infinite values, while boundsArg
 * reads a null as an open side. Failed checks end in fail, and the code after them relies on its
 * not returning.
 */
#include "engine/functions/support/numeric_support.h"

#include <cmath>
#include <limits>

#include "engine/script/code_nodes.h"
#include "engine/util/util.h"

namespace vlm::numeric {

void fail(const std::string& function, const std::string& message) {
  fnargs::throwArgument(function, function + ": " + message);
}

// functionArg checks fn while the members are initialized, so no object exists around anything but
// a function. The heap is kept as a plain pointer and must stay alive as long as calls are made.
ScriptFunction::ScriptFunction(const std::string& function, const std::string& param, Heap* heap, const ConstantPtr& fn)
    : function_(function), param_(param), heap_(heap), fn_(functionArg(function, param, fn)) {}

ConstantPtr ScriptFunction::invoke(const ConstantPtr& argument) {
  // Counted before the call, so a call that fails counts as well.
  ++calls_;
  ConstantPtr args[1] = {argument};
  // The cast holds because the constructor accepted only a DT_FUNCTIONDEF scalar.
  ConstantPtr r = script::callFunction(heap_, static_cast<const FunctionDef*>(fn_.get()), args, 1);
  if (!r) fail(function_, param_ + " must return a value.");
  return r;
}

double ScriptFunction::operator()(double x) {
  ConstantPtr r = invoke(Util::createDouble(x));
  // DT_VOID passes beside the numeric types so that an untyped null result becomes NaN below
  // instead of an error.
  if (!r->isScalar() || !(fnargs::isNumericType(r->getType()) || r->getType() == DT_VOID))
    fail(function_, param_ + " must return a numeric scalar.");
  if (r->isNull()) return std::numeric_limits<double>::quiet_NaN();
  return r->getDouble();
}

double ScriptFunction::operator()(const Point& x) {
  ConstantPtr r = invoke(breadth::doubleVector(x));
  // A one-element vector is read as its number, so [9] counts as 9; this suits functions that
  // answer a one-element point element by element.
  if (r->isVector() && r->size() == 1) r = r->get(0);
  if (!r->isScalar() || !(fnargs::isNumericType(r->getType()) || r->getType() == DT_VOID))
    fail(function_, param_ + " must return a numeric scalar.");
  if (r->isNull()) return std::numeric_limits<double>::quiet_NaN();
  return r->getDouble();
}

// The expected length is size, not x.size(), so the result may have more or fewer elements than
// the point. A plain number is accepted only where size is 1.
Point ScriptFunction::vector(const Point& x, size_t size) {
  ConstantPtr r = invoke(breadth::doubleVector(x));
  if (r->isScalar() || !r->isArray() || static_cast<size_t>(r->size()) != size) {
    if (!(size == 1 && r->isScalar()))
      fail(function_, param_ + " must return a numeric vector of " + std::to_string(size) + " elements.");
  }
  Point out = breadth::allValues(function_, r);
  // isNullValue is true for NaN too, which is simply written again.
  for (double& v : out)
    if (isNullValue(v)) v = std::numeric_limits<double>::quiet_NaN();
  return out;
}

// Unlike vector, this takes a result of whatever length, and the caller learns the count from the
// returned Point. A matrix is refused, as its shape would be lost in the flat list.
Point ScriptFunction::values(const Point& x) {
  ConstantPtr r = invoke(breadth::doubleVector(x));
  if (!r->isScalar() && (!r->isArray() || r->isMatrix())) fail(function_, param_ + " must return a number or a numeric vector.");
  Point out = breadth::allValues(function_, r);
  for (double& v : out)
    if (isNullValue(v)) v = std::numeric_limits<double>::quiet_NaN();
  return out;
}

std::vector<Point> ScriptFunction::matrix(const Point& x, size_t size) {
  ConstantPtr r = invoke(breadth::doubleVector(x));
  // For size 1 a number or a one-element array stands for the 1 by 1 matrix.
  bool ok = (r->isMatrix() && static_cast<size_t>(r->rows()) == size && static_cast<size_t>(r->columns()) == size) ||
            (size == 1 && (r->isScalar() || (r->isArray() && r->size() == 1)));
  if (!ok) fail(function_, param_ + " must return a " + std::to_string(size) + " by " + std::to_string(size) + " matrix.");
  Point all = breadth::allValues(function_, r);
  std::vector<Point> rows(size, Point(size));
  for (size_t c = 0; c < size; ++c)
    for (size_t i = 0; i < size; ++i) {
      // The values come column by column, while the result is indexed by row first: for size 2,
      // {1, 2, 3, 4} gives the rows {1, 3} and {2, 4}.
      double v = all[c * size + i];
      rows[i][c] = isNullValue(v) ? std::numeric_limits<double>::quiet_NaN() : v;
    }
  return rows;
}

// Evaluates all elements of x in one script call, so the call count rises by one however long x
// is. The function must work element by element; a plain number is accepted as the answer to a
// single element.
Point ScriptFunction::map(const Point& x) {
  ConstantPtr r = invoke(breadth::doubleVector(x));
  if (r->isScalar() && x.size() == 1) return {r->isNull() ? std::numeric_limits<double>::quiet_NaN() : r->getDouble()};
  if (!r->isArray() || static_cast<size_t>(r->size()) != x.size())
    fail(function_, param_ + " must return one value for each element of its argument.");
  Point out = breadth::allValues(function_, r);
  for (double& v : out)
    if (isNullValue(v)) v = std::numeric_limits<double>::quiet_NaN();
  return out;
}

bool isFunction(const ConstantPtr& value) { return value && value->isScalar() && value->getType() == DT_FUNCTIONDEF; }

ConstantPtr functionArg(const std::string& function, const std::string& param, const ConstantPtr& value) {
  if (!isFunction(value)) fail(function, param + " must be a function.");
  return value;
}

// A single number is accepted as one value. Elements are checked before the count, so a null in a
// vector that is also too short is reported as the null.
Point denseValues(const std::string& function, const std::string& param, const ConstantPtr& value, size_t minimum) {
  if (!value || !(value->isScalar() || value->isArray()) || !fnargs::isNumericType(value->getType()))
    fail(function, param + " must be a numeric vector.");
  Point out = breadth::allValues(function, value);
  for (double v : out)
    if (isNullValue(v) || !std::isfinite(v)) fail(function, param + " must not contain null or infinite values.");
  if (out.size() < minimum)
    fail(function, param + " must hold at least " + (minimum == 1 ? std::string("one value.") : std::to_string(minimum) + " values."));
  return out;
}

Point startPoint(const std::string& function, const std::string& param, const ConstantPtr& value) {
  // A minimum of 1 refuses only the empty vector.
  return denseValues(function, param, value, 1);
}

// One open side is enough for false, since boundsArg stores a null bound as an infinity. Bounds
// without coordinates give true.
bool Bounds::finite() const {
  for (size_t i = 0; i < lower.size(); ++i)
    if (!std::isfinite(lower[i]) || !std::isfinite(upper[i])) return false;
  return true;
}

namespace bounds_detail {
double boundValue(const std::string& function, const std::string& param, const ConstantPtr& v, INDEX i, double missing) {
  // The null test precedes the type test, so an untyped null still means an open side. A NaN bound
  // is treated the same way below.
  if (v->isNull(i)) return missing;
  if (!fnargs::isNumericType(v->getType())) fail(function, param + " must hold numbers.");
  double d = v->getDouble(i);
  return std::isnan(d) ? missing : d;
}
}  // namespace bounds_detail

// Accepts a matrix with one row per coordinate, a DT_ANY vector of pairs, or one plain pair for a
// single coordinate. With n = 0 the number of coordinates is not checked.
Bounds boundsArg(const std::string& function, const std::string& param, const ConstantPtr& value, size_t n) {
  const double inf = std::numeric_limits<double>::infinity();
  Bounds b;
  auto addPair = [&](const ConstantPtr& p) {
    if (!p || p->isScalar() || !p->isArray() || p->size() != 2)
      fail(function, param + " must give a lower and an upper bound for each coordinate.");
    b.lower.push_back(bounds_detail::boundValue(function, param, p, 0, -inf));
    b.upper.push_back(bounds_detail::boundValue(function, param, p, 1, inf));
  };
  if (!value || value->isScalar()) fail(function, param + " must give a lower and an upper bound for each coordinate.");
  if (value->isMatrix()) {
    if (value->columns() != 2) fail(function, param + " must be a matrix of 2 columns (lower, upper).");
    for (INDEX r = 0; r < value->rows(); ++r) {
      b.lower.push_back(bounds_detail::boundValue(function, param, value, r, -inf));
      // Elements are numbered down the columns, so the upper bounds follow all the lower ones:
      // with 3 rows, row 1 has its lower bound at 1 and its upper at 4.
      b.upper.push_back(bounds_detail::boundValue(function, param, value, value->rows() + r, inf));
    }
  } else if (value->getType() == DT_ANY) {
    for (INDEX i = 0; i < value->size(); ++i) addPair(value->get(i));
  } else {
    addPair(value);
  }
  if (n != 0 && b.lower.size() != n)
    fail(function, param + " must give bounds for each of the " + std::to_string(n) + " coordinates.");
  // Nulls are infinities by now, so (null, 5) passes as -inf to 5. Equal bounds pass too and fix
  // the coordinate.
  for (size_t i = 0; i < b.lower.size(); ++i)
    if (b.lower[i] > b.upper[i]) fail(function, param + ": a lower bound exceeds its upper bound.");
  return b;
}

// A matrix gives one Point per row, a DT_ANY vector one per element, and other values a single
// Point. Elements of a DT_ANY vector may differ in length; this is not checked here.
std::vector<Point> rowsArg(const std::string& function, const std::string& param, const ConstantPtr& value) {
  std::vector<Point> rows;
  if (value->isMatrix()) {
    Point all = denseValues(function, param, value);
    size_t r = static_cast<size_t>(value->rows()), c = static_cast<size_t>(value->columns());
    rows.assign(r, Point(c));
    // Turns column order into rows: in a 2 by 3 matrix, all[5] = all[2 * 2 + 1] goes to
    // rows[1][2].
    for (size_t j = 0; j < c; ++j)
      for (size_t i = 0; i < r; ++i) rows[i][j] = all[j * r + i];
  } else if (value->isVector() && value->getType() == DT_ANY) {
    for (INDEX i = 0; i < value->size(); ++i) rows.push_back(denseValues(function, param, value->get(i)));
  } else {
    rows.push_back(denseValues(function, param, value));
  }
  return rows;
}

// The length of a drives the loop, so b must be at least as long; empty vectors give 0.
double dot(const Point& a, const Point& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double maxAbs(const Point& a) {
  double m = 0;
  // std::max keeps m when compared with NaN, so NaN elements are passed over: {1, NaN, -3} gives
  // 3, and NaN alone gives 0.
  for (double v : a) m = std::max(m, std::fabs(v));
  return m;
}

// Returns a + s * b as a new Point and leaves a unchanged; b must be at least as long as a.
Point axpy(const Point& a, double s, const Point& b) {
  Point out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] + s * b[i];
  return out;
}

}  // namespace vlm::numeric
