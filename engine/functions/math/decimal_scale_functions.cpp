// Digits after the point: truncate (cut toward zero at a number of decimal places) and
// decimalMultiply (an exact decimal product rounded to a chosen scale).
#include <cmath>

#include "engine/functions/support/decimal_reductions.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/ops/elem_type.h"
#include "engine/storage/partitioned/database_functions.h"
#include "engine/values/decimal_math.h"

namespace vlm::decimal_scale_functions {

using namespace fnargs;

namespace decimal_scale_detail {

// Unscaled decimals at `scale` as a new value of `type`, shaped like `shape`.
ConstantPtr decimalResult(int type, int scale, std::vector<int128>& values, const ConstantPtr& shape) {
  for (int128& v : values) {
    if (v == DECIMAL128_NULL) continue;
    if (type == DT_DECIMAL32) decimal::narrow<int>(v);
    else if (type == DT_DECIMAL64) decimal::narrow<long long>(v);
  }
  INDEX n = static_cast<INDEX>(values.size());
  VectorPtr out = Util::createVector(type, n, n, true, scale);
  if (!out || (n > 0 && !out->setDecimal128(0, n, scale, values.data())))
    throw RuntimeException("Failed to make a " + getDataTypeName(type) + " vector of " + std::to_string(n) + " elements.");
  return shape->isScalar() ? out->get(0) : shapedLike(shape, out);
}

// A magnitude of up to 256 bits as four 64-bit limbs, least significant first.
struct Wide {
  unsigned long long limb[4] = {0, 0, 0, 0};

  static Wide product(unsigned __int128 a, unsigned __int128 b) {
    const unsigned long long x[2] = {static_cast<unsigned long long>(a), static_cast<unsigned long long>(a >> 64)};
    const unsigned long long y[2] = {static_cast<unsigned long long>(b), static_cast<unsigned long long>(b >> 64)};
    Wide r;
    for (int i = 0; i < 2; ++i) {
      unsigned __int128 carry = 0;
      for (int j = 0; j < 2; ++j) {
        unsigned __int128 t = static_cast<unsigned __int128>(x[i]) * y[j] + r.limb[i + j] + carry;
        r.limb[i + j] = static_cast<unsigned long long>(t);
        carry = t >> 64;
      }
      r.limb[i + 2] = static_cast<unsigned long long>(carry);
    }
    return r;
  }
  // Divides by d and returns the remainder.
  unsigned long long divide(unsigned long long d) {
    unsigned __int128 rem = 0;
    for (int i = 3; i >= 0; --i) {
      unsigned __int128 cur = (rem << 64) | limb[i];
      limb[i] = static_cast<unsigned long long>(cur / d);
      rem = cur % d;
    }
    return static_cast<unsigned long long>(rem);
  }
  // Multiplies by m; false when the product needs more than 256 bits.
  bool multiply(unsigned long long m) {
    unsigned __int128 carry = 0;
    for (auto& l : limb) {
      unsigned __int128 t = static_cast<unsigned __int128>(l) * m + carry;
      l = static_cast<unsigned long long>(t);
      carry = t >> 64;
    }
    return carry == 0;
  }
  // The value as a positive int128, or false when it does not fit.
  bool toInt128(int128& out) const {
    if (limb[2] || limb[3] || (limb[1] >> 63)) return false;
    out = static_cast<int128>((static_cast<unsigned __int128>(limb[1]) << 64) | limb[0]);
    return true;
  }
};

constexpr unsigned long long kTenPow19 = 10000000000000000000ULL;

// a · b, both unscaled, moved from scale `from` to scale `to` (rounding half away
// from zero); throws "Decimal math overflow." when the result exceeds 128 bits.
int128 multiplyRescaled(int128 a, int128 b, int from, int to) {
  bool negative = (a < 0) != (b < 0);
  auto magnitude = [](int128 v) { return v < 0 ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v); };
  Wide p = Wide::product(magnitude(a), magnitude(b));
  if (to > from) {
    for (int k = to - from; k > 0; k -= 19)
      if (!p.multiply(k >= 19 ? kTenPow19 : static_cast<unsigned long long>(decimal::pow10(k)))) decimal::throwOverflow();
  } else if (to < from) {
    // Drop all digits but the first one to go, which decides the rounding.
    for (int k = from - to - 1; k > 0; k -= 19) p.divide(k >= 19 ? kTenPow19 : static_cast<unsigned long long>(decimal::pow10(k)));
    unsigned long long digit = p.divide(10);
    if (digit >= 5) {
      unsigned __int128 carry = 1;
      for (auto& l : p.limb) {
        unsigned __int128 t = static_cast<unsigned __int128>(l) + carry;
        l = static_cast<unsigned long long>(t);
        carry = t >> 64;
      }
    }
  }
  int128 out;
  if (!p.toInt128(out)) decimal::throwOverflow();
  return negative ? -out : out;
}

// The decimal type a decimal or integral argument of decimalMultiply counts as.
int decimalTypeOf(const ConstantPtr& v) {
  int t = v->getType();
  if (isDecimalType(t)) return t;
  if (ops::isIntegralType(t) || t == DT_BOOL) return ops::decimalTypeFor(t);
  if (t == DT_VOID) return DT_DECIMAL32;
  throwArgument("decimalMultiply", "decimalMultiply: X and Y must be decimal or integral values.");
}

}  // namespace decimal_scale_detail

// decimalMultiply(X, Y, scale): X · Y exactly, rounded half away from zero to `scale`
// digits, as the wider of the two decimal types (integers count as scale-0 decimals).
ConstantPtr decimalMultiplyFn(Heap*, std::vector<ConstantPtr>& a) {
  using namespace decimal_scale_detail;
  const ConstantPtr &x = a[0], &y = a[1];
  for (const auto& v : {x, y})
    if (!(v->isScalar() || v->isArray())) throwArgument("decimalMultiply", "decimalMultiply expects scalars, vectors or matrices.");
  int tx = decimalTypeOf(x), ty = decimalTypeOf(y);
  int type = std::max(tx, ty);
  long long scale = integerParam("decimalMultiply", "scale", a[2]);
  if (scale < 0 || scale > maxDecimalScale(type))
    throwArgument("decimalMultiply", "decimalMultiply: scale must be in 0.." + std::to_string(maxDecimalScale(type)) + " for " + getDataTypeName(type) + ".");
  if (!x->isScalar() && !y->isScalar() && x->size() != y->size())
    throwArgument("decimalMultiply", "The arguments of decimalMultiply must have the same length.");
  int sx = isDecimalType(x->getType()) ? x->getScale() : 0, sy = isDecimalType(y->getType()) ? y->getScale() : 0;
  std::vector<int128> xs = unscaledDecimals(x, sx), ys = unscaledDecimals(y, sy);
  size_t n = x->isScalar() ? ys.size() : xs.size();
  std::vector<int128> out(n);
  for (size_t i = 0; i < n; ++i) {
    int128 u = xs[x->isScalar() ? 0 : i], v = ys[y->isScalar() ? 0 : i];
    out[i] = u == DECIMAL128_NULL || v == DECIMAL128_NULL ? DECIMAL128_NULL
                                                          : multiplyRescaled(u, v, sx + sy, static_cast<int>(scale));
  }
  return decimalResult(type, static_cast<int>(scale), out, x->isScalar() ? y : x);
}

// truncate(X, decimalPlaces): X cut toward zero after `decimalPlaces` digits (before
// the point when negative). Integers and decimals keep their type, floating values
// give DOUBLE.
ConstantPtr truncateFn(Heap* heap, std::vector<ConstantPtr>& a) {
  // truncate(dbPath, tableName), two texts, empties a database table.
  if (a[0]->isScalar() && a[0]->getCategory() == LITERAL && a[1]->isScalar() && a[1]->getCategory() == LITERAL)
    return storage::truncateTable(heap, a);
  const ConstantPtr& x = a[0];
  long long places = integerParam("truncate", "decimalPlaces", a[1]);
  if (places < -38 || places > 38) throwArgument("truncate", "truncate: decimalPlaces must be in -38..38.");
  int type = x->getType();
  if (isDecimalType(type)) {
    if (!(x->isScalar() || x->isArray())) throwArgument("truncate", "truncate expects a scalar, vector or matrix.");
    int scale = x->getScale();
    std::vector<int128> values = unscaledDecimals(x, scale);
    if (places < scale) {
      int drop = static_cast<int>(scale - places);
      for (int128& v : values) {
        if (v == DECIMAL128_NULL) continue;
        v = drop > 38 ? 0 : v / decimal::pow10(drop) * decimal::pow10(drop);
      }
    }
    return decimal_scale_detail::decimalResult(type, scale, values, x);
  }
  numericInput("truncate", x);
  if (type == DT_VOID) return x;
  if (ops::isIntegralType(type) || type == DT_BOOL) {
    if (places >= 0 || type == DT_BOOL) return x->isScalar() ? x : x->getValue();
    // Every 64-bit integer is below 10^19: cutting at more digits leaves 0.
    long long unit = places < -18 ? 0 : static_cast<long long>(decimal::pow10(static_cast<int>(-places)));
    return withStorage(type, "truncate", [&](auto tag) -> ConstantPtr {
      using T = decltype(tag);
      TypedArray<T> in(x);
      VectorPtr out = newVector(type, in.size());
      T* dst = dataOf<T>(out);
      for (INDEX i = 0; i < in.size(); ++i)
        dst[i] = isNullValue(in.data()[i]) ? in.data()[i] : static_cast<T>(unit == 0 ? 0 : in.data()[i] / unit * unit);
      return shapedLike(x, out);
    });
  }
  TypedArray<double> in(x);
  const double factor = std::pow(10.0, static_cast<double>(places));
  VectorPtr out = newVector(DT_DOUBLE, in.size());
  double* dst = dataOf<double>(out);
  for (INDEX i = 0; i < in.size(); ++i) {
    double v = in.data()[i];
    if (isNullValue(v) || !std::isfinite(v)) {
      dst[i] = v;
      continue;
    }
    double scaled = v * factor;
    // A value such as 0.29 is stored a hair below itself; count it as its nearest
    // whole number of units when it lies within rounding error of it.
    double nearest = std::round(scaled);
    if (std::fabs(scaled - nearest) <= 1e-9 * std::max(1.0, std::fabs(scaled))) scaled = nearest;
    dst[i] = std::trunc(scaled) / factor;
  }
  return shapedLike(x, out);
}

const FunctionRegistrar registrars[] = {
    {"decimalMultiply", decimalMultiplyFn, 3, 3, {"X", "Y", "scale"}},
    {"truncate", truncateFn, 2, 2, {"X", "decimalPlaces"}},
};

}  // namespace vlm::decimal_scale_functions
