// Builtin element-wise logic and bounds: all, any, xor, the shifts lshift and rshift
// (the operator layer's << and >>), clip and clip! (numpy's clip), and mask.
#include <cmath>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/values/vector.h"

namespace vlm::element_logic_functions {

using namespace fnargs;

// all(X) / any(X): whether every / some non-null element is true (non-zero); a matrix
// gives one result per column. all of no value is true, any of no value false.
template <bool All>
ConstantPtr allAnyFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = All ? "all" : "any";
  const ConstantPtr& x = a[0];
  numericInput(name, x);
  TypedArray<double> in(x);
  INDEX cols = x->isMatrix() ? x->columns() : 1, rows = cols > 0 ? in.size() / cols : 0;
  VectorPtr out = newVector(DT_BOOL, cols);
  char* dst = dataOf<char>(out);
  for (INDEX c = 0; c < cols; ++c) {
    bool result = All;
    for (INDEX i = 0; i < rows; ++i) {
      double v = in.data()[static_cast<long long>(c) * rows + i];
      if (isNullValue(v)) continue;
      if (All && v == 0) result = false;
      if (!All && v != 0) result = true;
    }
    dst[c] = result;
  }
  out->setNullFlag(false);
  return x->isMatrix() ? ConstantPtr(out) : out->get(0);
}

// xor(X, Y): BOOL per element: exactly one of X and Y is true; null gives null.
ConstantPtr xorFn(Heap*, std::vector<ConstantPtr>& a) {
  numericInput("xor", a[0]);
  numericInput("xor", a[1]);
  if (!a[0]->isScalar() && !a[1]->isScalar() && a[0]->size() != a[1]->size())
    throwArgument("xor", "xor: X and Y must have the same length.");
  TypedArray<double> x(a[0]), y(a[1]);
  const ConstantPtr& shape = a[0]->isScalar() ? a[1] : a[0];
  INDEX n = shape->isScalar() ? 1 : shape->size();
  VectorPtr out = newVector(DT_BOOL, n);
  char* dst = dataOf<char>(out);
  for (INDEX i = 0; i < n; ++i) {
    double u = x.data()[a[0]->isScalar() ? 0 : i], v = y.data()[a[1]->isScalar() ? 0 : i];
    dst[i] = isNullValue(u) || isNullValue(v) ? CHAR_NULL : (u != 0) != (v != 0);
  }
  return shapedLike(shape, out);
}

ConstantPtr lshiftFn(Heap*, std::vector<ConstantPtr>& a) { return OperatorImp::shiftLeft(a[0], a[1]); }
ConstantPtr rshiftFn(Heap*, std::vector<ConstantPtr>& a) { return OperatorImp::shiftRight(a[0], a[1]); }

// mask(X, Y): X with null where Y is true (Y a BOOL scalar or of X's shape).
ConstantPtr maskFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const ConstantPtr &x = a[0], &y = a[1];
  if ((!x->isScalar() && !x->isArray()) || x->getType() == DT_ANY || isArrayType(x->getType()))
    throwArgument("mask", "mask: X must be a scalar, a typed vector or a matrix.");
  if (y->getType() != DT_BOOL) throwArgument("mask", "mask: Y must be BOOL.");
  if (!y->isScalar() && y->size() != x->size()) throwArgument("mask", "mask: Y must be a scalar or as long as X.");
  if (y->isScalar()) {
    if (y->isNull() || !y->getBool()) return x;
    ConstantPtr out = x->getValue();
    if (x->isScalar()) return Util::createNullValue(x->getType(), x->getExtraParamForType());
    static_cast<Vector*>(out.get())->fill(0, out->size(), Util::createNullValue(x->getType(), x->getExtraParamForType()));
    return out;
  }
  std::vector<ConstantPtr> args{y, Util::createNullValue(x->getType(), x->getExtraParamForType()), x};
  return FunctionRegistry::instance().find("iif")->call(heap, args);
}

// ---- clip -------------------------------------------------------------------------------------

// The bounds of clip: a scalar or a vector as long as X; a null bound leaves its side open.
struct Bound {
  TypedArray<double> values;
  bool scalar;
  explicit Bound(const char* name, const ConstantPtr& v, INDEX n) : values((numericInput(name, v), v)), scalar(v->isScalar()) {
    if (!scalar && v->size() != n) throwArgument(name, std::string(name) + ": the bounds must be scalars or as long as X.");
  }
  double at(INDEX i) const { return values.data()[scalar ? 0 : i]; }
};

// X clipped to [Y, Z] as a flat vector (a matrix's elements column by column): in X's
// type, or DOUBLE when X is integral and a bound has a fraction (as numpy promotes).
ConstantPtr clippedElements(const char* name, const ConstantPtr& x, const ConstantPtr& lowArg, const ConstantPtr& highArg) {
  int type = numericInput(name, x);
  Bound low(name, lowArg, x->size()), high(name, highArg, x->size());
  bool fractional = false;
  for (const Bound* b : {&low, &high})
    for (INDEX i = 0; i < b->values.size(); ++i)
      fractional = fractional || (!isNullValue(b->values.data()[i]) && b->values.data()[i] != std::floor(b->values.data()[i]));
  int resultType = (type == DT_FLOAT || type == DT_DOUBLE || !fractional) ? type : DT_DOUBLE;
  TypedArray<double> in(x);
  VectorPtr doubles = newVector(DT_DOUBLE, in.size());
  double* dst = dataOf<double>(doubles);
  for (INDEX i = 0; i < in.size(); ++i) {
    double v = in.data()[i], lo = low.at(i), hi = high.at(i);
    if (!isNullValue(v)) {
      if (!isNullValue(lo) && v < lo) v = lo;
      if (!isNullValue(hi) && v > hi) v = hi;
    }
    dst[i] = v;
  }
  return resultType == DT_DOUBLE ? ConstantPtr(doubles) : OperatorImp::cast(doubles, Util::createInt(resultType));
}

// clip(X, Y, Z): X with values below Y raised to Y and above Z lowered to Z.
ConstantPtr clipFn(Heap*, std::vector<ConstantPtr>& a) {
  ConstantPtr flat = clippedElements("clip", a[0], a[1], a[2]);
  return shapedLike(a[0], flat.as<Vector>());
}

// clip!(X, Y, Z): the same, in place; the bounds must keep X's type.
ConstantPtr clipInPlaceFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!x->isArray()) throwArgument("clip!", "clip! expects a vector or matrix.");
  if (x->isStatic()) throwArgument("clip!", "clip! can't change a constant vector.");
  ConstantPtr flat = clippedElements("clip!", x, a[1], a[2]);
  if (flat->getType() != x->getType())
    throwArgument("clip!", "clip!: bounds with a fraction can't be written into a " + getDataTypeName(x->getType()) + " vector.");
  static_cast<Vector*>(x.get())->fill(0, x->size(), flat);
  return x;
}

const FunctionRegistrar registrars[] = {
    {"all", allAnyFn<true>, 1, 1, {"X"}, FunctionFlags::aggregateFn(1)},
    {"any", allAnyFn<false>, 1, 1, {"X"}, FunctionFlags::aggregateFn(1)},
    {"clip", clipFn, 3, 3, {"X", "Y", "Z"}},
    {"clip!", clipInPlaceFn, 3, 3, {"X", "Y", "Z"}, FunctionFlags::valueMutatingFn({0})},
    {"lshift", lshiftFn, 2, 2, {"X", "bits"}},
    {"mask", maskFn, 2, 2, {"X", "Y"}},
    {"rshift", rshiftFn, 2, 2, {"X", "bits"}},
    {"xor", xorFn, 2, 2, {"X", "Y"}},
};

}  // namespace vlm::element_logic_functions
