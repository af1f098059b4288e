// Functions of two operands that look at where each operand is null: the element-wise
// maxIgnoreNull and minIgnoreNull, the aggregates over the positions where both
// operands are non-null (contextCount, contextSum, contextSum2, crossStat), and demean
// and the great-circle distance.
#include <cmath>
#include <memory>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/tuple_support.h"
#include "engine/ops/elem_type.h"

namespace vlm::pairwise_null_functions {

using namespace fnargs;

namespace pairwise_detail {

// The common length of two operands (scalars broadcast): -1 when both are scalars.
INDEX commonLength(const std::string& name, const ConstantPtr& x, const ConstantPtr& y) {
  if (!x->isScalar() && !y->isScalar() && x->size() != y->size())
    throwArgument(name, "The arguments of " + name + " must have the same length.");
  return x->isScalar() ? (y->isScalar() ? -1 : y->size()) : x->size();
}

template <bool Max, class T>
ConstantPtr extremeIgnoringNull(int type, const ConstantPtr& x, const ConstantPtr& y, INDEX n) {
  TypedArray<T> a(x), b(y);
  INDEX count = n < 0 ? 1 : n;
  VectorPtr out = newVector(type, count);
  T* dst = dataOf<T>(out);
  bool xs = a.size() == 1 && x->isScalar(), ys = b.size() == 1 && y->isScalar();
  for (INDEX i = 0; i < count; ++i) {
    T u = a.data()[xs ? 0 : i], v = b.data()[ys ? 0 : i];
    if (isNullValue(u)) dst[i] = v;
    else if (isNullValue(v)) dst[i] = u;
    else dst[i] = (Max ? u < v : v < u) ? v : u;
  }
  if (n < 0) return out->get(0);
  return shapedLike(x->isScalar() ? y : x, out);
}

}  // namespace pairwise_detail

// maxIgnoreNull(X, Y), minIgnoreNull(X, Y): the larger (smaller) of each pair of
// elements, the non-null one where one is null, null where both are. Numbers meet in
// the wider numeric type; temporal values must be of one type.
template <bool Max>
ConstantPtr extremeIgnoreNullFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Max ? "maxIgnoreNull" : "minIgnoreNull";
  int tx = numericInput(name, a[0], true), ty = numericInput(name, a[1], true);
  if (a[0]->getType() == DT_VOID) tx = ty;
  if (a[1]->getType() == DT_VOID) ty = tx;
  int type;
  if (tx == ty) type = tx;
  else if (ops::isNumericType(tx) && ops::isNumericType(ty)) type = ops::widerNumeric(tx, ty);
  else throw IncompatibleTypeException(std::string(name) + " can't compare " + getDataTypeName(tx) + " and " + getDataTypeName(ty) + " values.");
  INDEX n = pairwise_detail::commonLength(name, a[0], a[1]);
  return withStorage(type, name, [&](auto tag) {
    return pairwise_detail::extremeIgnoringNull<Max, decltype(tag)>(type, a[0], a[1], n);
  });
}

namespace pairwise_detail {

// Sums over the positions where both X and Y are non-null.
struct ContextSums {
  INDEX count = 0;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  __int128 exactSx = 0;  // sum of X when X is integral
};

ContextSums contextSums(const std::string& name, const ConstantPtr& x, const ConstantPtr& y) {
  numericInput(name, x);
  numericInput(name, y);
  if (x->isMatrix() || y->isMatrix() || x->isScalar() || y->isScalar())
    throwArgument(name, name + " expects two vectors.");
  commonLength(name, x, y);
  TypedArray<double> a(x), b(y);
  ContextSums s;
  bool integral = ops::isIntegralType(x->getType()) || x->getType() == DT_BOOL;
  std::unique_ptr<TypedArray<long long>> exact;
  if (integral) exact = std::make_unique<TypedArray<long long>>(x);
  for (INDEX i = 0; i < a.size(); ++i) {
    double u = a.data()[i], v = b.data()[i];
    if (isNullValue(u) || isNullValue(v)) continue;
    ++s.count;
    s.sx += u, s.sy += v, s.sxx += u * u, s.syy += v * v, s.sxy += u * v;
    if (exact) s.exactSx += exact->data()[i];
  }
  return s;
}

ConstantPtr sumOrNull(INDEX count, double sum) { return doubleScalar(count ? kernels::finiteOrNull(sum) : DOUBLE_NULL); }

}  // namespace pairwise_detail

using pairwise_detail::contextSums;
using pairwise_detail::sumOrNull;

ConstantPtr contextCountFn(Heap*, std::vector<ConstantPtr>& a) {
  return intScalar(static_cast<int>(contextSums("contextCount", a[0], a[1]).count));
}

// The sum of X where Y is non-null too: LONG for integral X, else DOUBLE.
ConstantPtr contextSumFn(Heap*, std::vector<ConstantPtr>& a) {
  auto s = contextSums("contextSum", a[0], a[1]);
  bool integral = ops::isIntegralType(a[0]->getType()) || a[0]->getType() == DT_BOOL;
  if (integral) return longScalar(s.count ? kernels::longOrNull(s.exactSx) : LONG_NULL);
  return sumOrNull(s.count, s.sx);
}

ConstantPtr contextSum2Fn(Heap*, std::vector<ConstantPtr>& a) {
  auto s = contextSums("contextSum2", a[0], a[1]);
  return sumOrNull(s.count, s.sxx);
}

// crossStat(X, Y): (count, sum X, sum Y, sum X², sum Y², sum XY) over the complete pairs.
ConstantPtr crossStatFn(Heap*, std::vector<ConstantPtr>& a) {
  auto s = contextSums("crossStat", a[0], a[1]);
  return tuple_support::tupleOf({intScalar(static_cast<int>(s.count)), sumOrNull(s.count, s.sx), sumOrNull(s.count, s.sy),
                                 sumOrNull(s.count, s.sxx), sumOrNull(s.count, s.syy), sumOrNull(s.count, s.sxy)});
}

// demean(X): X minus the mean of its non-null values (of each column of a matrix).
ConstantPtr demeanFn(Heap*, std::vector<ConstantPtr>& a) {
  numericInput("demean", a[0]);
  if (a[0]->isScalar()) throwArgument("demean", "demean expects a vector or matrix.");
  TypedArray<double> in(a[0]);
  return transformColumns<double>(a[0], in, DT_DOUBLE, [](const double* x, INDEX n, double* out) {
    double mean = kernels::meanOf(x, n);
    for (INDEX i = 0; i < n; ++i) out[i] = isNullValue(x[i]) || isNullValue(mean) ? DOUBLE_NULL : x[i] - mean;
  });
}

namespace pairwise_detail {
constexpr double kEarthRadiusMetres = 6371000.0;
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

double haversineMetres(double lon1, double lat1, double lon2, double lat2) {
  if (isNullValue(lon1) || isNullValue(lat1) || isNullValue(lon2) || isNullValue(lat2)) return DOUBLE_NULL;
  if (std::fabs(lat1) > 90 || std::fabs(lat2) > 90 || std::fabs(lon1) > 180 || std::fabs(lon2) > 180) return DOUBLE_NULL;
  double p1 = lat1 * kRadiansPerDegree, p2 = lat2 * kRadiansPerDegree;
  double dp = p2 - p1, dl = (lon2 - lon1) * kRadiansPerDegree;
  double h = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2 * kEarthRadiusMetres * std::asin(std::sqrt(std::min(1.0, h)));
}
}  // namespace pairwise_detail

// distance(lon1, lat1, lon2, lat2): great-circle (haversine) distance in metres between
// points given in degrees, element by element (scalars broadcast).
ConstantPtr distanceFn(Heap*, std::vector<ConstantPtr>& a) {
  INDEX n = -1;
  for (const auto& v : a) {
    numericInput("distance", v);
    if (v->isScalar()) continue;
    if (n >= 0 && v->size() != n) throwArgument("distance", "The arguments of distance must have the same length.");
    n = v->size();
  }
  TypedArray<double> lon1(a[0]), lat1(a[1]), lon2(a[2]), lat2(a[3]);
  INDEX count = n < 0 ? 1 : n;
  VectorPtr out = newVector(DT_DOUBLE, count);
  double* dst = dataOf<double>(out);
  auto at = [&](const TypedArray<double>& v, INDEX i) { return v.size() == count ? v.data()[i] : v.data()[0]; };
  for (INDEX i = 0; i < count; ++i)
    dst[i] = pairwise_detail::haversineMetres(at(lon1, i), at(lat1, i), at(lon2, i), at(lat2, i));
  return n < 0 ? out->get(0) : ConstantPtr(out);
}

const FunctionRegistrar registrars[] = {
    {"maxIgnoreNull", extremeIgnoreNullFn<true>, 2, 2, {"X", "Y"}},
    {"minIgnoreNull", extremeIgnoreNullFn<false>, 2, 2, {"X", "Y"}},
    {"contextCount", contextCountFn, 2, 2, {"X", "Y"}, FunctionFlags::aggregateFn(2)},
    {"contextSum", contextSumFn, 2, 2, {"X", "Y"}, FunctionFlags::aggregateFn(2)},
    {"contextSum2", contextSum2Fn, 2, 2, {"X", "Y"}, FunctionFlags::aggregateFn(2)},
    {"crossStat", crossStatFn, 2, 2, {"X", "Y"}},
    {"demean", demeanFn, 1, 1, {"X"}, FunctionFlags::sequentialFn()},
    {"distance", distanceFn, 4, 4, {"lon1", "lat1", "lon2", "lat2"}},
};

}  // namespace vlm::pairwise_null_functions
