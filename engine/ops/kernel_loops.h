// Element loops and element functions of the operator kernels. Included only by the
// few kernel translation units that instantiate them.
//
// Null handling is branch-free where the operation allows it (compute, then select
// null where an operand is null), so that the loops vectorise; division and the
// decimal operations branch. The loops are compiled at a higher optimisation level
// without floating-point trap semantics: the engine never relies on FP exceptions, and
// without that flag compilers keep a branch around every floating comparison.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/ops/elem_type.h"
#include "engine/ops/kernel_clones.h"
#include "engine/values/decimal_math.h"

#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")

namespace vlm::ops::kernel {

using uint128 = unsigned __int128;

template <class T>
constexpr T nullValue() noexcept {
  if constexpr (std::is_same_v<T, uint128>)
    return 0;  // UUID, IPADDR, INT128: sixteen zero bytes
  else if constexpr (std::is_same_v<T, std::string_view>)
    return std::string_view();
  else
    return nullValueOf<T>();
}

// out[i] = f(a[i], b[i]), with a scalar operand read once.
template <class A, class B, class R, class F>
inline void applyLoop(const A* __restrict a, bool aScalar, const B* __restrict b, bool bScalar, R* __restrict out, INDEX n,
                      F f) {
  if (!aScalar && !bScalar) {
    for (INDEX i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
  } else if (aScalar && !bScalar) {
    const A x = a[0];
    for (INDEX i = 0; i < n; ++i) out[i] = f(x, b[i]);
  } else if (!aScalar) {
    const B y = b[0];
    for (INDEX i = 0; i < n; ++i) out[i] = f(a[i], y);
  } else {
    const R v = f(a[0], b[0]);
    for (INDEX i = 0; i < n; ++i) out[i] = v;
  }
}

// The loop for element functions that cannot fail, compiled twice, for AVX2 and for
// the baseline, and chosen by the processor at load time: comparisons of floating
// values only vectorise with AVX2, and every loop gains from its width. An exception
// cannot leave a function compiled this way, so failing functions take applyChecked.
template <class A, class B, class R, class F>
VLM_KERNEL_CLONES void apply(const A* __restrict a, bool aScalar, const B* __restrict b, bool bScalar, R* __restrict out,
                             INDEX n, F f) {
  static_assert(noexcept(f(a[0], b[0])), "element functions that may throw run through applyChecked");
  applyLoop(a, aScalar, b, bScalar, out, n, f);
}

// The loop for element functions that may throw (decimal overflow).
template <class A, class B, class R, class F>
void applyChecked(const A* __restrict a, bool aScalar, const B* __restrict b, bool bScalar, R* __restrict out, INDEX n,
                  F f) {
  applyLoop(a, aScalar, b, bScalar, out, n, f);
}

template <class T>
inline bool eitherNull(T a, T b) noexcept {
  return (a == nullValue<T>()) | (b == nullValue<T>());
}

// Wrapping integer arithmetic (no undefined behaviour on overflow).
template <class T>
inline T wrap(std::make_unsigned_t<T> v) noexcept {
  return static_cast<T>(v);
}
template <class T>
using U = std::make_unsigned_t<T>;

// ---- numeric and temporal arithmetic ------------------------------------------------
// The element operations are defined here, inside the optimisation region: a
// function compiled with other options (std::plus ...) is not inlined into the loops.
struct Plus {
  template <class T>
  T operator()(T a, T b) const noexcept { return a + b; }
};
struct Minus {
  template <class T>
  T operator()(T a, T b) const noexcept { return a - b; }
};
struct Times {
  template <class T>
  T operator()(T a, T b) const noexcept { return a * b; }
};

// Addition, subtraction and multiplication: integers wrap on overflow.
template <class T, class Op>
struct Wrapping {
  T operator()(T a, T b) const noexcept {
    T s;
    if constexpr (std::is_integral_v<T>)
      s = wrap<T>(Op()(static_cast<U<T>>(a), static_cast<U<T>>(b)));
    else
      s = Op()(a, b);
    return eitherNull(a, b) ? nullValue<T>() : s;
  }
};
template <class T>
using Add = Wrapping<T, Plus>;
template <class T>
using Sub = Wrapping<T, Minus>;
template <class T>
using Mul = Wrapping<T, Times>;

// Division: integral operands give the quotient rounded toward negative infinity;
// floating operands divide exactly (3.0 / 2 is 1.5, as script users expect of `/`).
// A zero divisor gives null.
template <class T>
struct FloorDivide {
  T operator()(T a, T b) const noexcept {
    if constexpr (std::is_integral_v<T>) {
      if (eitherNull(a, b) || b == 0) return nullValue<T>();
      T q = a / b;  // a is never the minimum (that is the null), so this cannot overflow
      return (a % b != 0 && ((a < 0) != (b < 0))) ? static_cast<T>(q - 1) : q;
    } else {
      T q = a / b;
      return (eitherNull(a, b) | (b == 0)) ? nullValue<T>() : q;
    }
  }
};

// Floor remainder: takes the sign of the divisor, as Python's %; zero divisor gives null.
template <class T>
struct FloorMod {
  T operator()(T a, T b) const noexcept {
    if (eitherNull(a, b) || b == 0) return nullValue<T>();
    T r;
    if constexpr (!std::is_floating_point_v<T>)
      r = a % b;
    else
      r = std::fmod(a, b);
    return (r != 0 && ((r < 0) != (b < 0))) ? static_cast<T>(r + b) : r;
  }
};

// Floor division (kRemainder false) or floor remainder (true) of integers by one divisor
// that is neither null nor zero, through a double quotient: the integer division
// instruction takes tens of cycles an element and never vectorises, a double division
// a few and four at a time. For a dividend and divisor below 2^53 in magnitude the
// truncated double quotient is the truncated integer quotient: its rounding error, at
// most |a/b| 2^-53 < 1/|b|, cannot carry it across an integer, which a quotient that
// is not whole lies at least 1/|b| from. Values of up to 32 bits always qualify; a
// LONG dividend beyond takes the integer division (byDouble() says whether the
// divisor qualifies). The second operand is the divisor again and goes unread.
template <class T, bool kRemainder>
struct FloorByDivisor {
  static_assert(std::is_integral_v<T>);
  // The type the quotient is taken in: 32 bits for the narrow types, so that the
  // double-to-integer conversion vectorises.
  using Q = std::conditional_t<sizeof(T) <= 4, int32_t, int64_t>;
  static constexpr int64_t kExact = int64_t{1} << 53;

  T divisor;
  double d = static_cast<double>(divisor);

  static bool byDouble(T divisor) noexcept {
    return divisor != 0 && divisor != nullValue<T>() && divisor > -kExact && divisor < kExact;
  }

  T operator()(T a, T) const noexcept {
    const bool null = a == nullValue<T>();
    const Q x = null ? Q{0} : static_cast<Q>(a);  // the null would not fit a quotient
    Q q;
    if constexpr (sizeof(T) <= 4) {
      q = static_cast<Q>(static_cast<double>(x) / d);
    } else {
      const bool exact = static_cast<uint64_t>(x) + kExact < 2 * static_cast<uint64_t>(kExact);
      q = exact ? static_cast<Q>(static_cast<double>(x) / d) : x / static_cast<Q>(divisor);
    }
    // |q * divisor| <= |x|: no overflow. The truncated remainder takes the dividend's
    // sign; the floor moves it to the divisor's.
    Q r = x - q * static_cast<Q>(divisor);
    const bool below = (r != 0) & ((r < 0) != (divisor < 0));
    q -= below;
    r += below ? static_cast<Q>(divisor) : Q{0};
    return null ? nullValue<T>() : static_cast<T>(kRemainder ? r : q);
  }
};

struct Ratio {
  double operator()(double a, double b) const noexcept {
    double q = a / b;
    return (eitherNull(a, b) | (b == 0)) ? nullValue<double>() : q;
  }
};

// A power that is not a finite number (0 to a negative power, a negative base to a
// fractional power, overflow) is null, as the engine keeps no NaN or infinity.
struct Power {
  double operator()(double a, double b) const noexcept {
    if (eitherNull(a, b)) return nullValue<double>();
    double r = std::pow(a, b);
    return std::isfinite(r) ? r : nullValue<double>();
  }
};

// ---- decimal arithmetic with overflow checks ------------------------------------------
template <class T>
struct DecimalAdd {
  bool subtract;
  T operator()(T a, T b) const {
    if (eitherNull(a, b)) return nullValue<T>();
    T s;
    bool overflow = subtract ? __builtin_sub_overflow(a, b, &s) : __builtin_add_overflow(a, b, &s);
    if (overflow || s == nullValue<T>()) decimal::throwOverflow();
    return s;
  }
};

// The product carries the sum of the operand scales; it is rounded to the result scale.
template <class T>
struct DecimalMul {
  int productScale;
  int resultScale;
  T operator()(T a, T b) const {
    if (eitherNull(a, b)) return nullValue<T>();
    int128 p;
    if (__builtin_mul_overflow(static_cast<int128>(a), static_cast<int128>(b), &p)) decimal::throwOverflow();
    return decimal::rescale<T>(p, productScale, resultScale);
  }
};

template <class T>
struct DecimalFloorDivide {
  T operator()(T a, T b) const noexcept {
    if (eitherNull(a, b) || b == 0) return nullValue<T>();
    int128 x = a, y = b;
    int128 q = x / y;
    if (x % y != 0 && ((x < 0) != (y < 0))) --q;
    return static_cast<T>(q);
  }
};

// ---- comparisons: a null is the smallest value of its type -----------------------------
// A floating NaN counts as null, as everywhere in the engine. The floating null
// sentinel is the most negative finite value and -infinity is smaller, so for floating
// types the rule is spelled out instead of relying on the raw order.
template <class T>
inline bool isNullElement(T v) noexcept {
  if constexpr (std::is_floating_point_v<T>)
    return (v == nullValue<T>()) | (v != v);
  else
    return v == nullValue<T>();
}

template <class T>
struct Equal {
  char operator()(T a, T b) const noexcept {
    if constexpr (std::is_floating_point_v<T>) {
      bool an = isNullElement(a), bn = isNullElement(b);
      return (an & bn) | ((!an) & (!bn) & (a == b));
    } else {
      return a == b;
    }
  }
};
template <class T>
struct NotEqual {
  char operator()(T a, T b) const noexcept { return !Equal<T>()(a, b); }
};
template <class T>
struct Less {
  char operator()(T a, T b) const noexcept {
    if constexpr (std::is_floating_point_v<T>) {
      bool an = isNullElement(a), bn = isNullElement(b);
      return (!bn) & (an | (a < b));
    } else {
      return a < b;
    }
  }
};
template <class T>
struct LessEqual {
  char operator()(T a, T b) const noexcept {
    if constexpr (std::is_floating_point_v<T>) {
      bool an = isNullElement(a), bn = isNullElement(b);
      return an | ((!bn) & (a <= b));
    } else {
      return a <= b;
    }
  }
};
template <class T>
struct Greater {
  char operator()(T a, T b) const noexcept { return Less<T>()(b, a); }
};
template <class T>
struct GreaterEqual {
  char operator()(T a, T b) const noexcept { return LessEqual<T>()(b, a); }
};

// Floating elements x compared with a scalar c above the null (neither null, NaN nor
// -infinity): every null or NaN element is then below c, so the rule above is the
// plain IEEE comparison, plus "a NaN is below" for < and <=. One comparison per
// element instead of the null tests of both sides.
template <class T>
struct LessThanScalar {
  char operator()(T x, T c) const noexcept { return (x < c) | (x != x); }
};
template <class T>
struct LessEqualScalar {
  char operator()(T x, T c) const noexcept { return (x <= c) | (x != x); }
};
template <class T>
struct GreaterThanScalar {
  char operator()(T x, T c) const noexcept { return x > c; }
};
template <class T>
struct GreaterEqualScalar {
  char operator()(T x, T c) const noexcept { return x >= c; }
};
template <class T>
struct EqualScalar {
  char operator()(T x, T c) const noexcept { return x == c; }
};
template <class T>
struct NotEqualScalar {
  char operator()(T x, T c) const noexcept { return x != c; }
};

// ---- logic and bits -----------------------------------------------------------------------
struct LogicalAnd {
  char operator()(char a, char b) const noexcept { return eitherNull(a, b) ? CHAR_NULL : static_cast<char>(a & b); }
};
struct LogicalOr {
  char operator()(char a, char b) const noexcept { return eitherNull(a, b) ? CHAR_NULL : static_cast<char>(a | b); }
};
template <class T>
struct BitAnd {
  T operator()(T a, T b) const noexcept { return eitherNull(a, b) ? nullValue<T>() : static_cast<T>(a & b); }
};
template <class T>
struct BitOr {
  T operator()(T a, T b) const noexcept { return eitherNull(a, b) ? nullValue<T>() : static_cast<T>(a | b); }
};
template <class T>
struct BitXor {
  T operator()(T a, T b) const noexcept { return eitherNull(a, b) ? nullValue<T>() : static_cast<T>(a ^ b); }
};

// Shifts by a count of another integral type; see binary_plan.h for the edge rules.
template <class T, class C>
struct ShiftLeft {
  T operator()(T a, C count) const noexcept {
    if (a == nullValue<T>() || count == nullValue<C>() || count < 0) return nullValue<T>();
    if (count >= static_cast<C>(sizeof(T) * 8)) return 0;
    return wrap<T>(static_cast<U<T>>(a) << count);
  }
};
template <class T, class C>
struct ShiftRight {
  T operator()(T a, C count) const noexcept {
    if (a == nullValue<T>() || count == nullValue<C>() || count < 0) return nullValue<T>();
    if (count >= static_cast<C>(sizeof(T) * 8)) return a < 0 ? -1 : 0;
    return static_cast<T>(a >> count);
  }
};

// ---- element-wise choice -----------------------------------------------------------
// out[i] = c[i] ? y[i] : x[i], a select the compiler turns into vector blends, with a
// scalar y or x read once. BOOL elements are 0, 1 or the null; anything but 0 and 1
// gives `null`.
template <class T>
VLM_KERNEL_CLONES void blend(const char* __restrict c, const T* __restrict y, bool ys, const T* __restrict x, bool xs,
                             T null, T* __restrict out, INDEX n) {
  auto pick = [null](char k, T a, T b) {
    T r = k == 1 ? a : b;
    return static_cast<unsigned char>(k) > 1 ? null : r;
  };
  if (!ys && !xs) {
    for (INDEX i = 0; i < n; ++i) out[i] = pick(c[i], y[i], x[i]);
  } else if (ys && !xs) {
    const T a = y[0];
    for (INDEX i = 0; i < n; ++i) out[i] = pick(c[i], a, x[i]);
  } else if (!ys) {
    const T b = x[0];
    for (INDEX i = 0; i < n; ++i) out[i] = pick(c[i], y[i], b);
  } else {
    const T a = y[0], b = x[0];
    for (INDEX i = 0; i < n; ++i) out[i] = pick(c[i], a, b);
  }
}

}  // namespace vlm::ops::kernel

#pragma GCC pop_options
