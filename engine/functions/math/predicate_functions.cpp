// Builtin predicates and null helpers: what kind of value something is (isNothing,
// isVoid, isNumeric, isOrderedDict), order checks (isSorted, isMonotonic...),
// duplicates, NaN and infinity checks, and the functions that choose between values
// by null (ifValid, nullIf, coalesce, nanInfFill, nullCompare).
#include <cmath>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/row_keys.h"
#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"

namespace vlm::predicate_functions {

using namespace fnargs;

ConstantPtr boolScalar(bool v) { return Util::createBool(v ? 1 : 0); }

// Calls the builtin `name` (another family's function) with `args`.
ConstantPtr callBuiltin(Heap* heap, const char* name, std::vector<ConstantPtr> args) {
  FunctionDefPtr f = FunctionRegistry::instance().find(name);
  if (!f) throw RuntimeException(std::string("The builtin ") + name + " is missing.");
  return f->call(heap, args);
}

ConstantPtr isNothingFn(Heap*, std::vector<ConstantPtr>& a) {
  return boolScalar(a[0]->getType() == DT_VOID && a[0]->isNothing());
}

ConstantPtr isVoidFn(Heap*, std::vector<ConstantPtr>& a) { return boolScalar(a[0]->isScalar() && a[0]->getType() == DT_VOID); }

// isNumeric(X): whether X's type is a number type (integral, floating or decimal).
ConstantPtr isNumericFn(Heap*, std::vector<ConstantPtr>& a) {
  DATA_CATEGORY cat = a[0]->getCategory();
  return boolScalar(cat == INTEGRAL || cat == FLOATING || cat == DENARY);
}

ConstantPtr isOrderedDictFn(Heap*, std::vector<ConstantPtr>& a) {
  return boolScalar(a[0]->isDictionary() && static_cast<Dictionary*>(a[0].get())->isOrdered());
}

// hasNull(X): whether any element of a scalar, vector, matrix, table (any column) or
// dictionary (any value) is null.
ConstantPtr hasNullFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (x->isTable()) {
    auto* t = static_cast<Table*>(x.get());
    for (INDEX c = 0; c < t->columns(); ++c)
      if (t->getColumn(c)->hasNull()) return boolScalar(true);
    return boolScalar(false);
  }
  if (x->isDictionary()) return boolScalar(x->values()->hasNull());
  if (x->isSet()) return boolScalar(x->keys()->hasNull());
  return boolScalar(x->hasNull());
}

// ---- order ---------------------------------------------------------------------------------

// Whether X never decreases (or never increases); nulls sort first.
ConstantPtr isSortedFn(Heap*, std::vector<ConstantPtr>& a) {
  ConstantPtr ascArg = optionalArg(a, 1);
  bool ascending = ascArg ? boolParam("isSorted", "ascending", ascArg) : true;
  if (a[0]->isScalar()) return boolScalar(true);
  if (!a[0]->isVector()) throwArgument("isSorted", "isSorted expects a vector.");
  return boolScalar(static_cast<Vector*>(a[0].get())->isSorted(ascending, false));
}

// As pandas' is_monotonic_increasing / decreasing: never decreasing (increasing), and
// false when X holds a null.
ConstantPtr monotonic(const char* name, const ConstantPtr& x, bool increasing) {
  if (x->isScalar()) return boolScalar(!x->isNull());
  if (!x->isVector()) throwArgument(name, std::string(name) + " expects a vector.");
  auto* v = static_cast<Vector*>(x.get());
  if (v->hasNull()) return boolScalar(false);
  return boolScalar(v->isSorted(increasing, false));
}

ConstantPtr isMonotonicIncreasingFn(Heap*, std::vector<ConstantPtr>& a) {
  return monotonic("isMonotonicIncreasing", a[0], true);
}
ConstantPtr isMonotonicDecreasingFn(Heap*, std::vector<ConstantPtr>& a) {
  return monotonic("isMonotonicDecreasing", a[0], false);
}
ConstantPtr isMonotonicFn(Heap*, std::vector<ConstantPtr>& a) { return monotonic("isMonotonic", a[0], true); }

// isDuplicated(X, [keep=FIRST]): whether each element (each row of a table or tuple of
// vectors) repeats an earlier one: keep FIRST (0) marks all but the first occurrence,
// LAST (1) all but the last, NONE (2) every occurrence of a repeated value.
ConstantPtr isDuplicatedFn(Heap*, std::vector<ConstantPtr>& a) {
  int keep = 0;
  if (ConstantPtr keepArg = optionalArg(a, 1)) {
    if (keepArg->isScalar() && keepArg->getCategory() == LITERAL) {
      std::string k = Util::upper(keepArg->getString());
      keep = k == "FIRST" ? 0 : k == "LAST" ? 1 : k == "NONE" ? 2 : -1;
    } else {
      keep = static_cast<int>(integerParam("isDuplicated", "keep", keepArg));
    }
    if (keep < 0 || keep > 2) throwArgument("isDuplicated", "isDuplicated: keep must be FIRST (0), LAST (1) or NONE (2).");
  }
  std::vector<ConstantPtr> columns = row_keys::columnsOf("isDuplicated", a[0]);
  INDEX n = columns[0]->size();
  std::vector<int> ids;
  INDEX groups = row_keys::numberRows("isDuplicated", columns, n, ids);
  VectorPtr out = newVector(DT_BOOL, n);
  char* dst = dataOf<char>(out);
  std::vector<INDEX> seen(groups, 0), total(groups, 0);
  for (INDEX i = 0; i < n; ++i) ++total[ids[i]];
  for (INDEX i = 0; i < n; ++i) {
    INDEX order = seen[ids[i]]++;
    dst[i] = keep == 0 ? order > 0 : keep == 1 ? order < total[ids[i]] - 1 : total[ids[i]] > 1;
  }
  out->setNullFlag(false);
  return out;
}

// ---- NaN and infinity --------------------------------------------------------------------------

// Runs f(double value, bool isNullSentinel) over the elements of a numeric X.
template <class F>
void forEachNumber(const char* name, const ConstantPtr& x, F f) {
  numericInput(name, x);
  withStorage(x->getType() == DT_VOID ? DT_DOUBLE : x->getType(), name, [&](auto tag) {
    using T = decltype(tag);
    TypedArray<T> in(x);
    for (INDEX i = 0; i < in.size(); ++i) {
      T v = in.data()[i];
      if constexpr (std::is_floating_point_v<T>) f(i, static_cast<double>(v), v == nullValueOf<T>());
      else f(i, 0.0, v == nullValueOf<T>());
    }
    return 0;
  });
}

bool isNanOrInf(double v) { return std::isnan(v) || std::isinf(v); }

bool includeNullArg(const char* name, const std::vector<ConstantPtr>& a) {
  ConstantPtr arg = optionalArg(a, 1);
  return arg ? boolParam(name, "includeNull", arg) : false;
}

// isNanInf(X, [includeNull=false]): BOOL per element: NaN or an infinity (or, with
// includeNull, the null).
ConstantPtr isNanInfFn(Heap*, std::vector<ConstantPtr>& a) {
  bool includeNull = includeNullArg("isNanInf", a);
  VectorPtr out = newVector(DT_BOOL, a[0]->size());
  char* dst = dataOf<char>(out);
  forEachNumber("isNanInf", a[0], [&](INDEX i, double v, bool null) { dst[i] = isNanOrInf(v) || (includeNull && null); });
  out->setNullFlag(false);
  return shapedLike(a[0], out);
}

// countNanInf(X, [includeNull=false]): how many elements isNanInf marks (INT).
ConstantPtr countNanInfFn(Heap*, std::vector<ConstantPtr>& a) {
  bool includeNull = includeNullArg("countNanInf", a);
  int count = 0;
  forEachNumber("countNanInf", a[0], [&](INDEX, double v, bool null) { count += isNanOrInf(v) || (includeNull && null); });
  return intScalar(count);
}

// nanInfFill(X, Y): NaN and infinities replaced by the number Y (other types unchanged).
ConstantPtr nanInfFillFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  double fill = doubleParam("nanInfFill", "Y", a[1]);
  numericInput("nanInfFill", x);
  int type = x->getType();
  if (type != DT_FLOAT && type != DT_DOUBLE) return x;
  if (type == DT_FLOAT) {
    TypedArray<float> in(x);
    return transformColumns<float>(x, in, DT_FLOAT, [&](const float* src, INDEX n, float* dst) {
      for (INDEX i = 0; i < n; ++i) dst[i] = isNanOrInf(src[i]) ? static_cast<float>(fill) : src[i];
    });
  }
  TypedArray<double> in(x);
  return transformColumns<double>(x, in, DT_DOUBLE, [&](const double* src, INDEX n, double* dst) {
    for (INDEX i = 0; i < n; ++i) dst[i] = isNanOrInf(src[i]) ? fill : src[i];
  });
}

// ---- choosing by null -----------------------------------------------------------------------------

// ifValid(X, Y): X where it is not null, else Y (a scalar, or a vector as long as X).
ConstantPtr ifValidFn(Heap* heap, std::vector<ConstantPtr>& a) {
  return callBuiltin(heap, "iif", {callBuiltin(heap, "isValid", {a[0]}), a[0], a[1]});
}

// nullIf(X, Y): null where X equals Y, else X.
ConstantPtr nullIfFn(Heap* heap, std::vector<ConstantPtr>& a) {
  ConstantPtr equal = OperatorImp::equal(a[0], a[1]);
  ConstantPtr null = Util::createNullValue(a[0]->getType(), a[0]->getExtraParamForType());
  return callBuiltin(heap, "iif", {equal, null, a[0]});
}

// coalesce(X1, X2, ...): element by element, the first argument that is not null.
ConstantPtr coalesceFn(Heap* heap, std::vector<ConstantPtr>& a) {
  if (a.size() < 2) throwArgument("coalesce", "coalesce expects at least two arguments.");
  ConstantPtr result = a[0];
  for (size_t k = 1; k < a.size(); ++k) {
    if (!result->isScalar() && !a[k]->isScalar() && a[k]->size() != result->size())
      throwArgument("coalesce", "coalesce: the vector arguments must have one length.");
    result = callBuiltin(heap, "iif", {callBuiltin(heap, "isValid", {result}), result, a[k]});
  }
  return result;
}

// nullCompare(func, X, Y): the comparison func(X, Y), but null wherever X or Y is null
// (a comparison in SQL's three-valued logic).
ConstantPtr nullCompareFn(Heap* heap, std::vector<ConstantPtr>& a) {
  if (a[0]->getType() != DT_FUNCTIONDEF) throwArgument("nullCompare", "nullCompare expects a comparison function first.");
  std::vector<ConstantPtr> args{a[1], a[2]};
  ConstantPtr cmp = a[0].as<FunctionDef>()->call(heap, args);
  if (cmp->getType() != DT_BOOL || !(cmp->isScalar() || cmp->isArray()))
    throwArgument("nullCompare", "nullCompare: the function must give BOOL values.");
  if (cmp->isScalar()) {
    if (a[1]->isScalar() && a[2]->isScalar() && (a[1]->isNull() || a[2]->isNull())) return Util::createNullValue(DT_BOOL);
    if (a[1]->isScalar() && a[2]->isScalar()) return cmp;
  }
  VectorPtr out = newVector(DT_BOOL, cmp->size());
  char* dst = dataOf<char>(out);
  if (cmp->size() > 0) cmp->getBool(0, cmp->size(), dst);
  std::vector<char> nullX(cmp->size()), nullY(cmp->size());
  auto nulls = [&](const ConstantPtr& v, std::vector<char>& buf) {
    if (v->isScalar()) std::fill(buf.begin(), buf.end(), v->isNull() ? 1 : 0);
    else if (!buf.empty() && !v->isNull(0, v->size(), buf.data()))
      for (INDEX i = 0; i < v->size(); ++i) buf[i] = v->isNull(i);
  };
  nulls(a[1], nullX);
  nulls(a[2], nullY);
  for (INDEX i = 0; i < cmp->size(); ++i)
    if (nullX[i] || nullY[i]) dst[i] = CHAR_NULL;
  return cmp->isScalar() ? out->get(0) : shapedLike(cmp, out);
}

// ---- approximate equality ---------------------------------------------------------------------------

// Whether two numbers are equal within `tolerance` relative to the larger magnitude
// (and at least 1 when absolute); two nulls are equal, a null and a number are not.
bool closeEnough(double x, double y, bool xNull, bool yNull, double tolerance, bool relativeOnly) {
  if (xNull || yNull) return xNull && yNull;
  if (x == y) return true;
  double scale = std::max(std::fabs(x), std::fabs(y));
  return std::fabs(x - y) <= tolerance * (relativeOnly ? scale : std::max(scale, 1.0));
}

struct NumberPairs {
  TypedArray<double> x, y;
  INDEX n;
  bool xScalar, yScalar;
  NumberPairs(const char* name, const ConstantPtr& a, const ConstantPtr& b) : x((numericInput(name, a), a)), y((numericInput(name, b), b)) {
    xScalar = a->isScalar();
    yScalar = b->isScalar();
    if (!xScalar && !yScalar && a->size() != b->size()) throwArgument(name, std::string(name) + ": X and Y must have the same length.");
    n = xScalar ? y.size() : x.size();
  }
  double xAt(INDEX i) const { return x.data()[xScalar ? 0 : i]; }
  double yAt(INDEX i) const { return y.data()[yScalar ? 0 : i]; }
};

double toleranceArg(const char* name, const char* param, const std::vector<ConstantPtr>& a, size_t index, double fallback) {
  ConstantPtr arg = optionalArg(a, index);
  double t = arg ? doubleParam(name, param, arg) : fallback;
  if (!(t >= 0)) throwArgument(name, std::string(name) + ": " + param + " must not be negative.");
  return t;
}

// eqFloat(X, Y, [precision=1e-9]): BOOL per element: |X - Y| <= precision * max(|X|, |Y|, 1).
ConstantPtr eqFloatFn(Heap*, std::vector<ConstantPtr>& a) {
  double precision = toleranceArg("eqFloat", "precision", a, 2, 1e-9);
  NumberPairs p("eqFloat", a[0], a[1]);
  VectorPtr out = newVector(DT_BOOL, p.n);
  char* dst = dataOf<char>(out);
  for (INDEX i = 0; i < p.n; ++i) {
    double x = p.xAt(i), y = p.yAt(i);
    dst[i] = closeEnough(x, y, isNullValue(x), isNullValue(y), precision, false);
  }
  out->setNullFlag(false);
  return a[0]->isScalar() && a[1]->isScalar() ? out->get(0) : ConstantPtr(out);
}

// eqPercent(X, Y, [toleranceLevel=0.0001]): whether every element of X is within
// toleranceLevel (a fraction: 0.0001 is 0.01%) of the larger of it and Y's element.
ConstantPtr eqPercentFn(Heap*, std::vector<ConstantPtr>& a) {
  double tolerance = toleranceArg("eqPercent", "toleranceLevel", a, 2, 0.0001);
  NumberPairs p("eqPercent", a[0], a[1]);
  for (INDEX i = 0; i < p.n; ++i) {
    double x = p.xAt(i), y = p.yAt(i);
    if (!closeEnough(x, y, isNullValue(x), isNullValue(y), tolerance, true)) return boolScalar(false);
  }
  return boolScalar(true);
}

// eqObj(obj1, obj2, [precision]): whether two values are the same: same form and
// shape, and equal elements (numbers of any types by value, |a - b| <= precision when
// given; nulls equal nulls); other values compare as the engine compares them.
ConstantPtr eqObjFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &x = a[0], &y = a[1];
  ConstantPtr precisionArg = optionalArg(a, 2);
  double precision = precisionArg ? toleranceArg("eqObj", "precision", a, 2, 0) : 0;
  if (x->getForm() != y->getForm() || x->size() != y->size() || x->rows() != y->rows()) return boolScalar(false);
  bool numeric = (x->isScalar() || x->isArray()) && isNumericType(x->getType()) && isNumericType(y->getType());
  if (!numeric) return boolScalar(x->equal(y));
  NumberPairs p("eqObj", x, y);
  for (INDEX i = 0; i < p.n; ++i) {
    double u = p.xAt(i), v = p.yAt(i);
    bool un = isNullValue(u), vn = isNullValue(v);
    bool same = un || vn ? un && vn : precisionArg ? std::fabs(u - v) <= precision : u == v;
    if (!same) return boolScalar(false);
  }
  return boolScalar(true);
}

const FunctionRegistrar registrars[] = {
    {"coalesce", coalesceFn, 2, INT32_MAX, {"X1", "X2", "args"}},
    {"countNanInf", countNanInfFn, 1, 2, {"X", "includeNull"}},
    {"eqFloat", eqFloatFn, 2, 3, {"X", "Y", "precision"}},
    {"eqObj", eqObjFn, 2, 3, {"obj1", "obj2", "precision"}},
    {"eqPercent", eqPercentFn, 2, 3, {"X", "Y", "toleranceLevel"}},
    {"hasNull", hasNullFn, 1, 1, {"obj"}},
    {"ifValid", ifValidFn, 2, 2, {"X", "Y"}},
    {"isDuplicated", isDuplicatedFn, 1, 2, {"X", "keep"}},
    {"isMonotonic", isMonotonicFn, 1, 1, {"X"}},
    {"isMonotonicDecreasing", isMonotonicDecreasingFn, 1, 1, {"X"}},
    {"isMonotonicIncreasing", isMonotonicIncreasingFn, 1, 1, {"X"}},
    {"isNanInf", isNanInfFn, 1, 2, {"X", "includeNull"}},
    {"isNothing", isNothingFn, 1, 1, {"obj"}},
    {"isNumeric", isNumericFn, 1, 1, {"X"}},
    {"isOrderedDict", isOrderedDictFn, 1, 1, {"X"}},
    {"isSorted", isSortedFn, 1, 2, {"X", "ascending"}},
    {"isVoid", isVoidFn, 1, 1, {"X"}},
    {"nanInfFill", nanInfFillFn, 2, 2, {"X", "Y"}},
    {"nullCompare", nullCompareFn, 3, 3, {"func", "X", "Y"}},
    {"nullIf", nullIfFn, 2, 2, {"X", "Y"}},
};

}  // namespace vlm::predicate_functions
